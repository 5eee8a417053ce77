// What every entry stream of the four decoders carries: the name "source name|entry name"
// and the source's content type, whatever the container's own name.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../engine_archives/archive_util.h"
#include "decoders/cab_decoder.h"
#include "decoders/mime_decoder.h"
#include "decoders/mms_decoder.h"
#include "decoders/sis_decoder.h"
#include "format_builders.h"

using namespace archtest;

namespace {

// Holds its own copy of the name, since the stream it came from is released before the result is
// used.
struct Seen {
  std::string name;
  int32_t contentType;
};

// Opens the bytes with one decoder class, walks the container and records what each entry's stream
// reports. The container is released before the source stream, and the class last.
std::vector<Seen> EntryStreams(DecoderFactory factory, const std::string& bytes, const char* sourceName,
                               int32_t contentType) {
  static ZdContext ctx{};
  std::vector<Seen> out;
  DecoderClass* cls = factory(&ctx);
  EngineStream* s = MemStream::CreateFromBytes(&ctx, bytes.data(), bytes.size(), sourceName, contentType);
  Host host;
  // Starts out null because the check on Open does not stop the function; the test of
  // pair.container below then skips the walk after a failed open.
  DecoderPair pair{nullptr, nullptr};
  EXPECT_EQ(cls->Open(cls->self, s, "container name", &pair, &host.host), 0);
  if (pair.container) {
    EXPECT_STREQ(ContainerName(pair.container), "container name");
    // The walk goes on only while the result is 1, so an error ends it just as the last entry
    // does. The caller notices a short walk by comparing counts.
    for (int32_t k = ContainerFirst(pair.container); k == 1; k = ContainerNext(pair.container)) {
      EXPECT_EQ(ContainerEntryKind(pair.container), DECODER_ENTRY_STREAM);
      // These entries are plain streams, so asking for a nested container must give null, and the
      // stream must still open afterwards.
      EXPECT_EQ(ContainerOpenContainer(pair.container), nullptr);
      EngineStream* e = ContainerOpenStream(pair.container);
      // An entry that does not open is left out of the result, which makes the caller's count
      // check fail.
      if (!e) continue;
      out.push_back({StreamName(e), StreamAttribute(e, -1)});
      StreamRelease(e);
    }
    ContainerRelease(pair.container);
  }
  StreamRelease(s);
  cls->Release(cls->self);
  return out;
}

TEST(EntryStreams, NamedBySourceAndEntryWithTheSourcesContentType) {
  fmttest::SisRecord f;
  f.file = fmttest::SisFile{"!:\\f.txt", {"sis data"}, false};
  const struct {
    // One small input per decoder, with the entry names expected in container order. The part
    // before the bar is the source stream's name, not the "container name" handed to Open.
    const char* what;
    DecoderFactory factory;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"MIME", MimeDecoderCreate,
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; name=m.txt\n\nmime data\n--b--\n",
       {"src.eml|m.txt"}},
      {"MMS", MmsDecoderCreate, fmttest::MmsPdu({fmttest::MmsEntry("\x83", "\x8E" + fmttest::Text("p.txt"), "x")}),
       {"src.eml|p.txt"}},
      {"SIS", SisDecoderCreate, fmttest::Sis({f}, 1, true, true), {"src.eml|!:\\f.txt"}},
      {"CAB", CabDecoderCreate, fmttest::BuildCab({{"c.txt", "cab"}, {"d\\e.txt", "cab2"}}, 0),
       {"src.eml|c.txt", "src.eml|d\\e.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen = EntryStreams(c.factory, c.bytes, "src.eml", 5);
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(seen.size(), c.names.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].name, c.names[i]);
      EXPECT_EQ(seen[i].contentType, 5);
    }
  }
}

TEST(EntryStreams, TheTableOffersAllSevenClassesInOrder) {
  static ZdContext ctx{};
  DecoderRegistry* r = DecoderRegistry::Create(&ctx, DecoderFactoryTable);
  ASSERT_NE(r, nullptr);
  std::vector<std::string> names;
  // The list is a ring closed by head, so the walk ends on coming back to it, and head itself is
  // not asked for a class.
  for (DecoderRegistryNode* n = r->head.next; n != &r->head; n = n->next) names.push_back(n->cls->GetName(n->cls->self));
  // Vectors compare element by element, so a class that is added, dropped or moved in the table
  // fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"Zip Decoder", "SIS Decoder", "MIME Decoder", "CAB Decoder", "GZ Decoder",
                                             "TAR Decoder", "MMS Decoder"}));
  DecoderRegistry::Destroy(r);
}

// A host without paging memory gets every object refused.
TEST(EntryStreams, HostWithoutPagingMemoryIsRefused) {
  static ZdContext ctx{};
  const std::string mail = "Subject: x\n\nbody text\n";
  // Answers -1 to every request, whatever is asked for.
  DecoderHost none{nullptr, [](void*, int32_t, void*, int32_t) -> int32_t { return -1; }};
  for (DecoderFactory factory : {MimeDecoderCreate, MmsDecoderCreate, SisDecoderCreate, CabDecoderCreate}) {
    DecoderClass* cls = factory(&ctx);
    // Each factory needs input of its own format, or the second Open below could not succeed. The
    // cabinet is the final else, so a factory added to the loop without a branch here would be
    // given a cabinet.
    const std::string bytes = factory == MimeDecoderCreate ? mail
                              : factory == MmsDecoderCreate
                                  ? fmttest::MmsPdu({fmttest::MmsEntry("\x83", "", "x")})
                                  : factory == SisDecoderCreate ? fmttest::Sis({}, 1, true, true)
                                                                : fmttest::BuildCab({{"c.txt", "cab"}}, 0);
    EngineStream* s = MemStream::CreateFromBytes(&ctx, bytes.data(), bytes.size(), "o", 7);
    DecoderPair pair{nullptr, nullptr};
    EXPECT_EQ(cls->Open(cls->self, s, "o", &pair, &none), -1) << cls->GetName(cls->self);
    // A refused open must not leave a container behind for the caller to release.
    EXPECT_EQ(pair.container, nullptr);
    Host host;
    // The same class and stream are opened again with a working host. Success shows that the
    // refusal came from the host and not from the bytes, and that the failed attempt left both
    // usable.
    EXPECT_EQ(cls->Open(cls->self, s, "o", &pair, &host.host), 0) << cls->GetName(cls->self);
    if (pair.container) ContainerRelease(pair.container);
    StreamRelease(s);
    cls->Release(cls->self);
  }
}

}  // namespace
