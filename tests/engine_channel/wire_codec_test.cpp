// The wire codec: every encoder's bytes as the protocol lays them out, every decoder's
// refusal of payloads too short for its fields, and the scan reply's optional trailer.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "channel/wire_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<int32_t> words) {
  Bytes out(4 * words.size());
  size_t i = 0;
  for (int32_t w : words) IpcPutI32(out.data() + 4 * i++, w);
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Text(const std::string& s, bool nul = true) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

Bytes Flat(const WireMessage& m) {
  Bytes out(WireMessageLength(&m));
  EXPECT_EQ(WireMessageCopy(&m, out.data(), out.size()), 0);
  return out;
}

ScanResultRecord Record(const char* name, const char* detection, int32_t v6, int32_t v5) {
  ScanResultRecord r = {};
  strcpy(r.recordName, name);
  strcpy(r.detectionName, detection);
  r.value6 = v6;
  r.value5 = v5;
  return r;
}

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

Bytes IncompleteBytes(const ScanIncompleteRecord& r) {
  return Cat(Words({r.error}), Cat(Text(r.innerName, false), Bytes(132 - strlen(r.innerName), 0)));
}

TEST(WireCodecTest, EveryEncoderLaysOutItsMessageAsTheProtocolSays) {
  WireMessage m;
  Bytes keyField(68, 0);
  memcpy(keyField.data(), "UpdateURL", 9);
  char slots[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE] = {};
  strcpy(slots[0], "Maker");
  strcpy(slots[7], "42");
  Bytes infoSlots(256, 0);
  memcpy(infoSlots.data(), "Maker", 5);
  memcpy(infoSlots.data() + 7 * 32, "42", 2);
  const uint8_t data[3] = {'x', 'y', 'z'};
  const ScanResultRecord records[2] = {Record("EICAR", "Test", 1, 2), Record("B", "b", 3, 4)};
  const ScanIncompleteRecord items[1] = {Incomplete(0x0300000A, "a.zip/b.tar")};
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
    EXPECT_EQ(cases[i].rc, 0) << cases[i].what;
    EXPECT_EQ(cases[i + 1].bytes, cases[i].bytes) << cases[i].what;
  }
}

TEST(WireCodecTest, EncodersRefuseWhatTheLayoutCannotHold) {
  WireMessage m;
  EXPECT_EQ(WireEncodeSetConfigRequest(&m, std::string(68, 'k').c_str(), "v"), -1) << "key fills its field";
  EXPECT_EQ(WireEncodeSetConfigRequest(&m, std::string(67, 'k').c_str(), "v"), 0);
  EXPECT_EQ(WireEncodeWriteCallback(&m, 0, "x", -1), -1);
  std::vector<ScanResultRecord> many(7711);  // 16 + 7710 x 136 is exactly the frame limit
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), 7710, nullptr, 0), 0);
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), 7711, nullptr, 0), -1);
  std::vector<ScanIncompleteRecord> items(2);
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), 7709, items.data(), 1), -1) << "the trailer counts too";
  EXPECT_EQ(WIRE_SCAN_REPLY_ITEMS_MAX, 7709u);
  EXPECT_EQ(WireEncodeScanReply(&m, 2, many.data(), WIRE_SCAN_REPLY_ITEMS_MAX - 2, items.data(), 2), 0)
      << "records and items within the bound always fit";
}

TEST(WireCodecTest, DecodersRefusePayloadsTooShortForTheirFields) {
  const Bytes shortOnes[] = {Bytes{1, 0, 0}, Words({1, 4}), Words({3}), Words({9, 1, 7})};
  WireScanStreamRequest stream;
  int32_t mode = 0;
  WireScanFileRequest file;
  EXPECT_EQ(WireDecodeScanStreamRequest(shortOnes[0].data(), 3, &stream), -1);
  EXPECT_EQ(WireDecodeScanStreamRequest(shortOnes[1].data(), 8, &stream), -1);
  EXPECT_EQ(WireDecodeUpdateRequest(shortOnes[2].data(), 4, &mode), -1);
  EXPECT_EQ(WireDecodeScanFileRequest(shortOnes[3].data(), 12, &file), -1);

  Bytes set = Cat(Words({7}), Bytes(68, 'k'));
  WireSetConfigRequest sc;
  EXPECT_EQ(WireDecodeSetConfigRequest(set.data(), (uint32_t)set.size(), &sc), -1) << "key not ended in its field";
  set[4 + 67] = 0;
  set = Cat(set, Text("value"));
  ASSERT_EQ(WireDecodeSetConfigRequest(set.data(), (uint32_t)set.size(), &sc), 0);
  EXPECT_EQ(sc.key.length, 67u);
  EXPECT_EQ(sc.value.length, 5u);
  EXPECT_EQ(sc.value.carried, 6u);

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
  const Bytes answer = Cat(Words({2, 0}), Bytes{'a', 'b'});
  ASSERT_EQ(WireDecodeAnswer(answer.data(), (uint32_t)answer.size(), &a), 0);
  EXPECT_EQ(a.dataLength, 2u);

  WireConfigReply config;
  EXPECT_EQ(WireDecodeConfigReply(Words({6, 0, 0, 5}).data(), 16, &config), -1) << "value announced, not carried";
  WireInfoReply info;
  Bytes infoReply = Cat(Words({12, 0, 0}), Bytes(255, 0));
  EXPECT_EQ(WireDecodeInfoReply(infoReply.data(), (uint32_t)infoReply.size(), &info), -1) << "267 bytes";
}

TEST(WireCodecTest, ScanReplyTrailerRoundTripsAndDamagedOnesAreMalformed) {
  const ScanResultRecord records[1] = {Record("R", "d", 1, 2)};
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
  memset(unterminated.data() + 16 + 136 + 4 + 136 + 4, 'n', 132);
  ASSERT_EQ(WireDecodeScanReply(unterminated.data(), (uint32_t)unterminated.size(), &r), 0);
  WireIncompleteAt(&r, 1, &got);
  EXPECT_EQ(strlen(got.innerName), 131u);

  const size_t recordsEnd = 16 + 136;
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
