// The wire codec: every encoder's bytes as the protocol lays them out, every decoder's
// refusal of payloads too short for its fields, and the scan reply's optional trailer.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channel/wire_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the codec against byte strings put together by small helpers, so an expected layout is
// spelled out field by field rather than taken from the encoder under test. Encoder tests flatten
// a WireMessage and compare it whole; decoder tests feed built, cut or overwritten payloads and
// check the return code and the fields. A scan reply is a 16-byte head, 136 bytes per record, then
// optionally a count with 136-byte incomplete items, and in the named form a further count with
// 132 bytes per name. Most offsets and limits in the tests follow from those sizes.
Bytes Words(std::initializer_list<int32_t> words) {
  Bytes out(4 * words.size());
  size_t i = 0;
  for (int32_t w : words) IpcPutI32(out.data() + 4 * i++, w);
  return out;
}

// Takes the first operand by value, so calls can be nested and shared pieces reused without
// changing them.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Pass nul as false for fixed-width fields, where the caller's zero padding also ends the string.
Bytes Text(const std::string& s, bool nul = true) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

// Reads the message as it stands now, so it must run before the same WireMessage is encoded into
// again.
Bytes Flat(const WireMessage& m) {
  Bytes out(WireMessageLength(&m));
  EXPECT_EQ(WireMessageCopy(&m, out.data(), out.size()), 0);
  return out;
}

// Zeroing first makes the bytes after each name match the padding RecordBytes expects. The names
// are copied unchecked and must fit their fields with a terminator.
ScanResultRecord Record(const char* name, const char* detection, int32_t v6, int32_t v5) {
  ScanResultRecord r = {};
  strcpy(r.recordName, name);
  strcpy(r.detectionName, detection);
  r.value6 = v6;
  r.value5 = v5;
  return r;
}

// Two 64-byte name fields and two words: 64 + 64 + 8 = 136 bytes, with value6 ahead of value5.
Bytes RecordBytes(const ScanResultRecord& r) {
  Bytes out = Cat(Text(r.recordName, false), Bytes(64 - strlen(r.recordName), 0));
  out = Cat(out, Cat(Text(r.detectionName, false), Bytes(64 - strlen(r.detectionName), 0)));
  return Cat(out, Words({r.value6, r.value5}));
}

ScanIncompleteRecord Incomplete(int32_t error, const char* name) {
  ScanIncompleteRecord r = {};
  r.error = error;
  strcpy(r.innerName, name);
  return r;
}

// One word and a 132-byte name field, 136 bytes in all, the same size as a result record.
Bytes IncompleteBytes(const ScanIncompleteRecord& r) {
  return Cat(Words({r.error}), Cat(Text(r.innerName, false), Bytes(132 - strlen(r.innerName), 0)));
}

TEST(WireCodecTest, EveryEncoderLaysOutItsMessageAsTheProtocolSays) {
  WireMessage m;
  // The key travels in a fixed 68-byte field after the request code, so the value starts at byte 4
  // + 68 = 72 however short the key is.
  Bytes keyField(68, 0);
  memcpy(keyField.data(), "UpdateURL", 9);
  char slots[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE] = {};
  strcpy(slots[0], "Maker");
  strcpy(slots[7], "42");
  // Eight slots of 32 bytes make 256; slot 7 starts at 7 x 32 = 224. Filling the first and last
  // shows that the slots keep their places.
  Bytes infoSlots(256, 0);
  memcpy(infoSlots.data(), "Maker", 5);
  memcpy(infoSlots.data() + 7 * 32, "42", 2);
  const uint8_t data[3] = {'x', 'y', 'z'};
  const ScanResultRecord records[2] = {Record("TEST-FILE", "Test", 1, 2), Record("B", "b", 3, 4)};
  const ScanIncompleteRecord items[1] = {Incomplete(0x0300000A, "a.zip/b.tar")};
  // All rows share one message. A braced list is evaluated left to right, so each encoder call
  // fills m and the Flat(m) in the row below reads it before the next encoder overwrites it; the
  // pairs must stay adjacent and in this order. Mind the two length conventions in the rows: the
  // scan file request announces 6 for "\a.txt", without its terminator, while the config reply
  // announces 2 for "1", with it.
  struct Case {
    const char* what;
    int rc;
    Bytes bytes;
  } cases[] = {
      {"engine info request", WireEncodeCode(&m, KRT_REQ_ENGINE_INFO), Words({11})},
      {"", 0, Flat(m)},
      {"scan stream request", WireEncodeScanStreamRequest(&m, 4096, 7), Words({1, 4096, 7})},
      {"", 0, Flat(m)},
      {"update request", WireEncodeUpdateRequest(&m, -1), Words({3, -1})},
      {"", 0, Flat(m)},
      {"get config", WireEncodeGetConfigRequest(&m, "UpdateURL"), Cat(Words({5}), Text("UpdateURL"))},
      {"", 0, Flat(m)},
      {"set config", WireEncodeSetConfigRequest(&m, "UpdateURL", "u"), Cat(Cat(Words({7}), keyField), Text("u"))},
      {"", 0, Flat(m)},
      {"scan file", WireEncodeScanFileRequest(&m, 1, 7, "\\a.txt"), Cat(Words({9, 1, 7, 6}), Text("\\a.txt"))},
      {"", 0, Flat(m)},
      {"set config reply", WireEncodeStatusReply(&m, 8, 0, 0), Words({8, 0, 0})},
      {"", 0, Flat(m)},
      {"scan failure", WireEncodeStatusWordReply(&m, 10, -1, 0x1002712, 0), Words({10, -1, 0x1002712, 0})},
      {"", 0, Flat(m)},
      {"clean scan", WireEncodeScanReply(&m, 2, nullptr, 0, nullptr, 0), Words({2, 0, 0, 0})},
      {"", 0, Flat(m)},
      {"two detections", WireEncodeScanReply(&m, 10, records, 2, nullptr, 0),
       Cat(Cat(Words({10, 0, 0, 2}), RecordBytes(records[0])), RecordBytes(records[1]))},
      {"", 0, Flat(m)},
      {"detection and trailer", WireEncodeScanReply(&m, 10, records, 1, items, 1),
       Cat(Cat(Cat(Words({10, 0, 0, 1}), RecordBytes(records[0])), Words({1})), IncompleteBytes(items[0]))},
      {"", 0, Flat(m)},
      {"config value", WireEncodeConfigReply(&m, "1"), Cat(Words({6, 0, 0, 2}), Text("1"))},
      {"", 0, Flat(m)},
      {"engine info", WireEncodeInfoReply(&m, 0, 0, slots), Cat(Words({12, 0, 0}), infoSlots)},
      {"", 0, Flat(m)},
      {"engine info failure: slots zero", WireEncodeInfoReply(&m, -1, 5, slots), Cat(Words({12, -1, 5}), Bytes(256, 0))},
      {"", 0, Flat(m)},
      {"set size", WireEncodeSetSizeCallback(&m, 40), Words({101, 40})},
      {"", 0, Flat(m)},
      {"write", WireEncodeWriteCallback(&m, 4, data, 3), Cat(Words({102, 4, 3}), Bytes(data, data + 3))},
      {"", 0, Flat(m)},
      {"read", WireEncodeReadCallback(&m, 8, 16), Words({103, 8, 16})},
      {"", 0, Flat(m)},
      {"progress", WireEncodeProgressCallback(&m, 5, 9), Words({105, 5, 9})},
      {"", 0, Flat(m)},
      {"read answer", WireEncodeAnswer(&m, 3, 0, data, 3), Cat(Words({3, 0}), Bytes(data, data + 3))},
      {"", 0, Flat(m)},
      {"stop answer", WireEncodeAnswer(&m, -5, 0x3000005, nullptr, 0), Words({-5, 0x3000005})},
      {"", 0, Flat(m)},
  };
  // Rows come in pairs: the expected bytes, then what the encoder produced.
  for (size_t i = 0; i + 1 < sizeof cases / sizeof cases[0]; i += 2) {
    // The even row holds the encoder's return code and the label; the odd row's own rc and empty
    // label are fillers.
    EXPECT_EQ(cases[i].rc, 0) << cases[i].what;
    EXPECT_EQ(cases[i + 1].bytes, cases[i].bytes) << cases[i].what;
  }
}

TEST(WireCodecTest, EncodersRefuseWhatTheLayoutCannotHold) {
  WireMessage m;
  // The 68-byte field must also hold the terminator, so 67 characters is the longest key.
  EXPECT_EQ(WireEncodeSetConfigRequest(&m, std::string(68, 'k').c_str(), "v"), -1) << "key fills its field";
  EXPECT_EQ(WireEncodeSetConfigRequest(&m, std::string(67, 'k').c_str(), "v"), 0);
  EXPECT_EQ(WireEncodeWriteCallback(&m, 0, "x", -1), -1);
  std::vector<ScanResultRecord> many(7711);  // 16 + 7710 x 136 is exactly the frame limit
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), 7710, nullptr, 0), 0);
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), 7711, nullptr, 0), -1);
  std::vector<ScanIncompleteRecord> items(2);
  // 16 + 7709 x 136 = 1048440 would fit alone, but the trailer's 4 + 136 bytes bring it to
  // 1048580, 4 over the limit of 1048576.
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), 7709, items.data(), 1), -1) << "the trailer counts too";
  EXPECT_EQ(WIRE_SCAN_REPLY_ITEMS_MAX, 7709u);
  // Records and items are both 136 bytes, so only their sum matters: 16 + 4 + 7709 x 136 =
  // 1048444, inside the limit whatever the mix.
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), WIRE_SCAN_REPLY_ITEMS_MAX - 2, items.data(), 2), 0)
      << "records and items within the bound always fit";
}

TEST(WireCodecTest, DecodersRefusePayloadsTooShortForTheirFields) {
  // Each payload stops just short of its fixed fields: 3 bytes of a first word, 8 of 12, 4 of 8,
  // and 12 of 16.
  const Bytes shortOnes[] = {Bytes{1, 0, 0}, Words({1, 4}), Words({3}), Words({9, 1, 7})};
  WireScanStreamRequest stream;
  int32_t mode = 0;
  WireScanFileRequest file;
  EXPECT_EQ(WireDecodeScanStreamRequest(shortOnes[0].data(), 3, &stream), -1);
  EXPECT_EQ(WireDecodeScanStreamRequest(shortOnes[1].data(), 8, &stream), -1);
  EXPECT_EQ(WireDecodeUpdateRequest(shortOnes[2].data(), 4, &mode), -1);
  EXPECT_EQ(WireDecodeScanFileRequest(shortOnes[3].data(), 12, &file), -1);

  // 72 bytes, long enough for the code and the key field, but with no terminator inside the field.
  // Length alone must not be enough, or the key would run on into the value.
  Bytes set = Cat(Words({7}), Bytes(68, 'k'));
  WireSetConfigRequest sc;
  EXPECT_EQ(WireDecodeSetConfigRequest(set.data(), (uint32_t)set.size(), &sc), -1) << "key not ended in its field";
  // Byte 71 is the last of the key field, so ending the key there leaves the longest legal key, 67
  // characters.
  set[4 + 67] = 0;
  set = Cat(set, Text("value"));
  ASSERT_EQ(WireDecodeSetConfigRequest(set.data(), (uint32_t)set.size(), &sc), 0);
  EXPECT_EQ(sc.key.length, 67u);
  EXPECT_EQ(sc.value.length, 5u);
  // The carried count includes the terminator, which length leaves out.
  EXPECT_EQ(sc.value.carried, 6u);

  // The rows pin the least size per code: two words for 101, three for 102 and 105, one for 104,
  // and more than two for 103. The last two rows are a code that is no callback and a payload too
  // short to hold a code.
  struct CallbackCase {
    Bytes bytes;
    int rc;
  } callbacks[] = {
      {Words({101}), -1},       {Words({101, 4}), 0},    {Words({102, 0}), -1}, {Words({102, 0, 9}), 0},
      {Words({103, 0}), -1},    {Words({104}), 0},       {Words({105, 1}), -1}, {Words({105, 1, 2}), 0},
      {Words({2, 0, 0, 0}), -1}, {Bytes{103, 0}, -1},
  };
  for (const auto& c : callbacks) {
    WireCallback cb;
    EXPECT_EQ(WireDecodeCallback(c.bytes.data(), (uint32_t)c.bytes.size(), &cb), c.rc) << c.bytes.size();
  }
  WireAnswer a;
  EXPECT_EQ(WireDecodeAnswer(Words({0}).data(), 4, &a), -1);
  // An answer has no length field of its own: whatever follows the first two words is data, here
  // 10 - 8 = 2 bytes.
  const Bytes answer = Cat(Words({2, 0}), Bytes{'a', 'b'});
  ASSERT_EQ(WireDecodeAnswer(answer.data(), (uint32_t)answer.size(), &a), 0);
  EXPECT_EQ(a.dataLength, 2u);

  WireConfigReply config;
  // The temporary payload dies at the end of this statement, so only the return code may be looked
  // at, not pointers in config.
  EXPECT_EQ(WireDecodeConfigReply(Words({6, 0, 0, 5}).data(), 16, &config), -1) << "value announced, not carried";
  WireInfoReply info;
  // Three words and 256 slot bytes make 268; this payload is one byte short.
  Bytes infoReply = Cat(Words({12, 0, 0}), Bytes(255, 0));
  EXPECT_EQ(WireDecodeInfoReply(infoReply.data(), (uint32_t)infoReply.size(), &info), -1) << "267 bytes";
}

TEST(WireCodecTest, ScanReplyTrailerRoundTripsAndDamagedOnesAreMalformed) {
  const ScanResultRecord records[1] = {Record("R", "d", 1, 2)};
  // The first item has an empty name, so reading item 1 correctly shows that items are found by
  // fixed size and not by name length.
  ScanIncompleteRecord items[2] = {Incomplete(0x0400001E, ""), Incomplete(0x0300000A, "a.zip/b.tar/e.com")};
  WireMessage m;
  ASSERT_EQ(WireEncodeScanReply(&m, 10, records, 1, items, 2), 0);
  Bytes bytes = Flat(m);
  WireScanReply r;
  ASSERT_EQ(WireDecodeScanReply(bytes.data(), (uint32_t)bytes.size(), &r), 0);
  ASSERT_EQ(r.count, 1u);
  ASSERT_EQ(r.incompleteCount, 2u);
  ScanIncompleteRecord got;
  WireIncompleteAt(&r, 1, &got);
  EXPECT_EQ(got.error, 0x0300000A);
  EXPECT_STREQ(got.innerName, "a.zip/b.tar/e.com");
  ScanResultRecord rec;
  WireScanRecordAt(&r, 0, &rec);
  EXPECT_STREQ(rec.recordName, "R");
  EXPECT_EQ(rec.value5, 2);

  // An unterminated name is cut at 131 bytes.
  Bytes unterminated = bytes;
  // The offset walks past head, record, item count, first item and the second item's error word to
  // 296. The 132 bytes written there end exactly at the reply's end, 428, so no zero follows the
  // name.
  memset(unterminated.data() + 16 + 136 + 4 + 136 + 4, 'n', 132);
  ASSERT_EQ(WireDecodeScanReply(unterminated.data(), (uint32_t)unterminated.size(), &r), 0);
  WireIncompleteAt(&r, 1, &got);
  EXPECT_EQ(strlen(got.innerName), 131u);

  // Byte 152, where the trailer's count begins if there is one. Ending exactly here is valid; 1 to
  // 3 bytes more are not a whole count.
  const size_t recordsEnd = 16 + 136;
  // The wrapping row claims 505290271 items; times 136 that is 68719476856, too big for 32 bits,
  // and no item bytes follow at all. The failure row shows that a reply with a nonzero status
  // needs 12 bytes, not the 16 of a successful one.
  struct Case {
    const char* what;
    Bytes bytes;
    int rc;
  } cases[] = {
      {"records only: no trailer", Bytes(bytes.begin(), bytes.begin() + recordsEnd), 0},
      {"trailer count cut", Bytes(bytes.begin(), bytes.begin() + recordsEnd + 3), -1},
      {"last item cut", Bytes(bytes.begin(), bytes.end() - 1), -1},
      {"count that wraps", Cat(Cat(Words({10, 0, 0, 1}), RecordBytes(records[0])), Words({0x1E1E1E1F})), -1},
      {"bytes after the trailer are ignored", Cat(bytes, Bytes{1, 2, 3}), 0},
      {"failure needs its three words only", Words({10, -1, 7}), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WireDecodeScanReply(c.bytes.data(), (uint32_t)c.bytes.size(), &r), c.rc) << c.what;
  // What old clients check: 16 + count x 136 <= length holds with the trailer.
  EXPECT_LE(16u + 136u * 1u, bytes.size());
}

}  // namespace

namespace {

// A name shorter than the field keeps a terminator from the zeroed struct. The copy is bounded, so
// a longer one fills the field and has none.
ScanResultInnerName Place(const std::string& name) {
  ScanResultInnerName n = {};
  memcpy(n.innerName, name.data(), std::min(name.size(), sizeof n.innerName));
  return n;
}

// The name may be at most 132 bytes; beyond that the unsigned subtraction would wrap to a huge
// padding length.
Bytes PlaceBytes(const std::string& name) { return Cat(Text(name, false), Bytes(132 - name.size(), 0)); }

// What a client built before the names section reads of a scan reply: the record count
// check, and the trailer when bytes follow (1 to 3 bytes or an overrun malformed, the
// rest ignored).
bool OldClientReads(const Bytes& p, uint32_t* count, uint32_t* items) {
  // Bytes 12 to 15 are read next, so the whole head must be there first.
  if (p.size() < 16) return false;
  *count = (uint32_t)(p[12] | p[13] << 8 | p[14] << 16 | (uint32_t)p[15] << 24);
  // The 64-bit factor keeps a large count from wrapping and passing the length check below.
  const uint64_t end = 16 + 136ull * *count;
  if (end > p.size()) return false;
  *items = 0;
  const uint64_t rest = p.size() - end;
  if (rest == 0) return true;
  if (rest < 4) return false;
  *items = (uint32_t)(p[end] | p[end + 1] << 8 | p[end + 2] << 16 | (uint32_t)p[end + 3] << 24);
  // Less than or equal, not equal: surplus bytes pass, and that is where the names section sits
  // for such a client.
  return 4 + 136ull * *items <= rest;
}

}  // namespace

TEST(WireCodecTest, ScanReplyNamesThePlaceOfEveryRecordByteForByte) {
  const ScanResultRecord records[2] = {Record("R", "d", 1, 2), Record("S", "e", 3, 0)};
  const ScanResultInnerName names[2] = {Place(""), Place("a.zip/e.com")};
  const ScanIncompleteRecord item = Incomplete(0x0300000A, "a.zip/deep");
  // The part shared by both cases with records: 16 + 2 x 136 = 288 bytes. Later offsets start from
  // its size.
  const Bytes head = Cat(Words({10, 0, 0, 2}), Cat(RecordBytes(records[0]), RecordBytes(records[1])));
  const Bytes namesSection = Cat(Words({2}), Cat(PlaceBytes(""), PlaceBytes("a.zip/e.com")));
  const Bytes itemBytes = Cat(Words({0x0300000A}), PlaceBytes("a.zip/deep"));
  WireMessage m;
  // The zero trailer count in the first case keeps old readers working. Without it they would take
  // the names' count, 2, for an item count and need 4 + 272 = 276 bytes where only 268 follow, so
  // they would refuse the reply.
  struct Case {
    const char* what;
    const ScanIncompleteRecord* items;
    uint32_t itemCount;
    const ScanResultRecord* records;
    uint32_t count;
    Bytes expected;
  } cases[] = {
      {"no items: the trailer count 0, then the names", nullptr, 0, records, 2,
       Cat(Cat(head, Words({0})), namesSection)},
      {"items, then the names", &item, 1, records, 2, Cat(Cat(Cat(head, Words({1})), itemBytes), namesSection)},
      {"no results: no names, no trailer", nullptr, 0, nullptr, 0, Words({10, 0, 0, 0})},
      {"no results with an item: the trailer only", &item, 1, nullptr, 0,
       Cat(Cat(Words({10, 0, 0, 0}), Words({1})), itemBytes)},
  };
  for (const Case& c : cases) {
    // The names are passed even when there are no records, which checks that the record count
    // alone decides whether the section is written.
    ASSERT_EQ(WireEncodeScanReplyNamed(&m, 10, c.records, c.count, c.items, c.itemCount, names), 0) << c.what;
    const Bytes bytes = Flat(m);
    EXPECT_EQ(bytes, c.expected) << c.what;
    WireScanReply r;
    ASSERT_EQ(WireDecodeScanReply(bytes.data(), (uint32_t)bytes.size(), &r), 0) << c.what;
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.incompleteCount, c.itemCount);
    ScanResultInnerName got;
    // Reads every place back by record index; the first is empty, so a record without a place is
    // covered too.
    for (uint32_t i = 0; i < c.count; ++i) {
      WireInnerNameAt(&r, i, &got);
      EXPECT_STREQ(got.innerName, names[i].innerName) << c.what << " record " << i;
    }
    // A client built before the names reads the same records and items.
    uint32_t oldCount = 0, oldItems = 0;
    ASSERT_TRUE(OldClientReads(bytes, &oldCount, &oldItems)) << c.what;
    EXPECT_EQ(oldCount, c.count);
    EXPECT_EQ(oldItems, c.itemCount);
  }

  // Names with a count other than the records', or cut short, are not taken: the records
  // then have no place, and the reply still decodes as before.
  const Bytes good = cases[0].expected;
  Bytes wrongCount = good;
  // Past the head and the 4-byte trailer count lies the names' count, which now says 3 for two
  // records.
  IpcPutI32(wrongCount.data() + head.size() + 4, 3);
  const Bytes cut(good.begin(), good.end() - 1);
  Bytes unterminated = good;
  // Skips the head, both counts and the first name to byte 428; the 132 bytes from there run to
  // the reply's last byte.
  memset(unterminated.data() + head.size() + 8 + 132, 'n', 132);
  WireScanReply r;
  ScanResultInnerName got;
  for (const Bytes* b : std::vector<const Bytes*>{&wrongCount, &cut}) {
    ASSERT_EQ(WireDecodeScanReply(b->data(), (uint32_t)b->size(), &r), 0);
    // A null innerNames marks a reply without usable names, and WireInnerNameAt then yields an
    // empty name, so callers need no check of their own.
    EXPECT_EQ(r.innerNames, nullptr);
    WireInnerNameAt(&r, 1, &got);
    EXPECT_STREQ(got.innerName, "");
  }
  ASSERT_EQ(WireDecodeScanReply(unterminated.data(), (uint32_t)unterminated.size(), &r), 0);
  WireInnerNameAt(&r, 1, &got);
  EXPECT_EQ(strlen(got.innerName), 131u) << "an unterminated name is cut at 131 bytes";

  // At the engine's bounds the named reply fits the frame; past the frame it is refused.
  std::vector<ScanResultRecord> many(3600);
  std::vector<ScanResultInnerName> places(3600);
  std::vector<ScanIncompleteRecord> items(512);
  EXPECT_EQ(WireEncodeScanReplyNamed(&m, 2, many.data(), 3600, items.data(), 512, places.data()), 0);
  // 16 + 3600 x 136, plus 4 + 512 x 136, plus 4 + 3600 x 132 gives 1034456, just under the frame's
  // 1048576.
  EXPECT_EQ(WireMessageLength(&m), 1034456u);
  many.resize(4000);
  places.resize(4000);
  // With 4000 records the same sum is 1141656, past the frame.
  EXPECT_EQ(WireEncodeScanReplyNamed(&m, 2, many.data(), 4000, items.data(), 512, places.data()), -1);
}
