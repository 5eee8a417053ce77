// The MMS decoder: entries and names of a multipart body, header validation, and hostile
// lengths and counts.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../engine_archives/archive_util.h"
#include "decoders/mms_decoder.h"
#include "format_builders.h"

using namespace archtest;
using fmttest::MmsEntry;
using fmttest::MmsPdu;
using fmttest::Text;
using fmttest::Uintvar;

namespace {

Walk Open(const std::string& pdu) { return WalkWith(MmsDecoderCreate, pdu); }

const std::string kTextPlain = "\x83";  // well-known 3
std::string Location(const std::string& name) { return "\x8E" + Text(name); }

TEST(MmsDecoder, EntriesNamedByContentLocation) {
  const std::string smil = "<smil>" + Text(300, 1) + "</smil>";
  const std::string image = Noise(5000, 2);
  Walk w = Open(MmsPdu({MmsEntry(Text("application/smil"), Location("start.smil"), smil),
                        MmsEntry("\x9E", Location("photo.jpg"), image),  // image/jpeg
                        MmsEntry(kTextPlain, "", "no location"),
                        // charset before the location: the scan stops at it
                        MmsEntry(std::string("\x03\x83\x81\xEA", 4), Location("hidden.txt"), "charset first")}));
  ASSERT_EQ(w.opened, 0);
  EXPECT_EQ(w.end, 0);
  ASSERT_EQ(w.entries.size(), 4u);
  EXPECT_EQ(w.entries[0].name, "start.smil");
  EXPECT_EQ(w.entries[0].data, smil);
  EXPECT_EQ(w.entries[1].name, "photo.jpg");
  EXPECT_EQ(w.entries[1].data, image);
  EXPECT_EQ(w.entries[2].name, "");
  EXPECT_EQ(w.entries[2].data, "no location");
  EXPECT_EQ(w.entries[3].name, "");
  EXPECT_EQ(w.entries[3].data, "charset first");
}

TEST(MmsDecoder, HeaderFieldsAreCheckedAndTheirValuesDropped) {
  const std::string entry = MmsEntry(kTextPlain, Location("a.txt"), "body");
  const std::string encoded = std::string("\x05\xEA", 2) + "abc" + std::string(1, '\0');  // value-length 5, utf-8
  const struct {
    std::string fields;
    int32_t opened;
  } cases[] = {
      {"", 0},
      {"\x89\x01\x81", 0},                                      // From: insert-address token
      {"\x89" + std::string(1, '\x06') + "\x80" + Text("me@x"), 0},  // From: address
      {"\x97" + Text("+123/TYPE=PLMN") + "\x97" + encoded + "\x81" + Text("bcc@x"), 0},
      {"\x96" + std::string(1, '\0'), 0},                        // Subject of value-length 0
      {"\x96" + std::string("\x01\xEA", 2), 0},                 // charset only
      {std::string("\x85\x04\x5F\x00\x00\x01\x8E\x02\x10\x00\x8F\x81\x8A\x80", 14), 0},
      {"\x85" + std::string(1, '\x1E') + std::string(30, '\x01'), 0},  // a 30-byte long-integer
      {"\x85" + std::string(1, '\x1F'), -1},
      {"\x88\x05\x81\x03\x01\x02\x03", 0},                       // Expiry, relative
      {"\x8F\x83", -1},                                          // priority out of range
      {"\x8A\x84", -1},                                          // class out of range
      {"\x8A" + Text("personal"), 0},
      {"\x99\x00", -1},                                          // no such field
      {"\x80\x00", -1},
      {"\x8E\x05\x01\x02\x03\x04\x05", -1},                      // Message-Size over 4 bytes
      {"\x96" + std::string("\x1F\x90\x01", 3), -1},             // a text over 2048 bytes
      {"\x98" + std::string(2049, 'x') + std::string(1, '\0'), -1},
      {"\x98" + std::string(2048, 'x') + std::string(1, '\0'), 0},
  };
  for (const auto& c : cases) {
    Walk w = Open(MmsPdu({entry}, ~0ull, c.fields));
    EXPECT_EQ(w.opened, c.opened) << testing::PrintToString(c.fields);
    if (w.opened == 0) {
      ASSERT_EQ(w.entries.size(), 1u);
      EXPECT_EQ(w.entries[0].data, "body");
    }
  }
  // The header ends only in its Content-Type; a type past the well-known range fails.
  std::string noType = "\x8C\x84\x98" + Text("T") + "\x8D\x92";
  EXPECT_EQ(Open(noType).opened, -1);
  EXPECT_EQ(Open("\x8C\x84\x84\xCC\x01" + entry).opened, -1);
  EXPECT_EQ(Open("\x8C\x84\x84\xCB\x01" + entry).opened, 0);
  EXPECT_EQ(Open("\x7F\x84\xB3\x01" + entry).opened, -1);
}

TEST(MmsDecoder, CountsAndLengthsThatDoNotFitEndTheWalk) {
  const std::string a = MmsEntry(kTextPlain, Location("a"), "first entry");
  const std::string b = MmsEntry(kTextPlain, Location("b"), "second entry");
  // More entries announced than present: the walk ends after the last good one.
  Walk w = Open(MmsPdu({a, b}, 0xFFFFFFFFull));
  ASSERT_EQ(w.opened, 0);
  EXPECT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.end, 0);
  // Fewer announced: only those.
  EXPECT_EQ(Open(MmsPdu({a, b}, 1)).entries.size(), 1u);
  // Headers length that points back into the entry (it would reread the same bytes).
  std::string back = Uintvar(0xFFFFFFF0u) + Uintvar(4) + kTextPlain + "abcd";
  w = Open(MmsPdu({a, back, b}, 0xFFFFFFFFull));
  EXPECT_EQ(w.entries.size(), 1u);
  // Headers length shorter than the media type read.
  std::string shortHeaders = Uintvar(0) + Uintvar(4) + Text("text/plain") + "abcd";
  EXPECT_EQ(Open(MmsPdu({shortHeaders})).entries.size(), 0u);
  // Data past the end, a uintvar over 32 bits, a type of 76.
  EXPECT_EQ(Open(MmsPdu({Uintvar(1) + Uintvar(100) + kTextPlain + "abc"})).entries.size(), 0u);
  EXPECT_EQ(Open(MmsPdu({std::string("\x90\x80\x80\x80\x00", 5) + Uintvar(1) + kTextPlain + "a"})).entries.size(), 0u);
  EXPECT_EQ(Open(MmsPdu({MmsEntry("\xCC", "", "abc")})).entries.size(), 0u);
}

// Walked through the registry, after every other probe read the same stream.
TEST(MmsDecoder, OtherProbesOnTheSourceDoNotMoveTheReader) {
  const std::string a = Text(700, 8), b = Noise(3000, 9);
  Tree t = WalkAll(MmsPdu({MmsEntry(kTextPlain, Location("a.txt"), a), MmsEntry("\x9E", Location("b.jpg"), b)}));
  ASSERT_EQ(t.leaves.size(), 2u);
  EXPECT_EQ(t.leaves[0], a);
  EXPECT_EQ(t.leaves[1], b);
  EXPECT_EQ(t.names[0], "top|a.txt");
}

TEST(MmsDecoder, EachEntryStreamIsHandedOutOnce) {
  static ZdContext ctx{};
  const std::string pdu = MmsPdu({MmsEntry(kTextPlain, Location("a"), "abc")});
  DecoderClass* cls = MmsDecoderCreate(&ctx);
  ASSERT_NE(cls, nullptr);
  EngineStream* s = MemStream::CreateFromBytes(&ctx, pdu.data(), pdu.size(), "m.mms", 7);
  Host host;
  DecoderPair pair{nullptr, nullptr};
  ASSERT_EQ(cls->Open(cls->self, s, "m.mms", &pair, &host.host), 0);
  ASSERT_EQ(ContainerFirst(pair.container), 1);
  EngineStream* e = ContainerOpenStream(pair.container);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(StreamName(e), "m.mms|a");
  EXPECT_EQ(StreamAttribute(e, -1), 7);
  EXPECT_EQ(ContainerOpenStream(pair.container), nullptr);
  StreamRelease(e);
  EXPECT_EQ(ContainerNext(pair.container), 0);
  ContainerRelease(pair.container);
  StreamRelease(s);
  cls->Release(cls->self);
}

TEST(MmsDecoder, DamagedPdusNeverCrash) {
  const std::string pdu = MmsPdu({MmsEntry(Text("application/smil"), Location("s.smil"), Text(400, 3)),
                                  MmsEntry("\x9E", Location("p.jpg"), Noise(3000, 4))},
                                 ~0ull, "\x97" + Text("+1") + "\x96" + std::string("\x04\xEA", 2) + "ab" +
                                            std::string(1, '\0'));
  ASSERT_EQ(Open(pdu).opened, 0);
  for (const std::string& d : Damaged(pdu, 21, 400)) EXPECT_GE(Open(d).end, -1);
}

}  // namespace
