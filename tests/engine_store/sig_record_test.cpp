// Signature record items: the walk stays inside the body; the info fits its 64-byte fields.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "store/sig_record.h"
#include "store_fixtures.h"

namespace {

// Copies the body into a buffer of exactly its size, so that any read past it is caught.
struct ExactBody {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t length;
  // An empty body still gets a one-byte allocation while length stays 0, so the code under test
  // receives a real pointer with a length that permits no read at all.
  explicit ExactBody(const Bytes& b) : bytes(new uint8_t[b.size() ? b.size() : 1]), length((uint32_t)b.size()) {
    if (!b.empty()) memcpy(bytes.get(), b.data(), b.size());
  }
};

// Runs the whole walk, First and then Next until one returns 0, and gives the item types in body
// order. The copy must outlive the loop because the walk reads from it at each step.
std::vector<uint16_t> Types(const Bytes& body) {
  ExactBody exact(body);
  std::vector<uint16_t> types;
  SigTlv walk;
  SigTlvItem item;
  for (int more = SigTlv::First(&walk, exact.bytes.get(), exact.length, &item); more; more = SigTlv::Next(&walk, &item)) {
    // Header offset, 4 header bytes and data must end within the body. The sum is made in 64 bits
    // so that a huge offset cannot wrap round and pass.
    EXPECT_LE((uint64_t)item.offset + 4 + item.length, exact.length);
    types.push_back(item.type);
  }
  return types;
}

TEST(SigTlv, WalkEndsAtTheRealEndOfEachItem) {
  Bytes padded;  // items of 1, 5 and 4 data bytes, each padded to 4
  AppendItem(padded, 2, {'a'});
  AppendItem(padded, 5, {1, 2, 3, 4, 5});
  AppendItem(padded, 6, {1, 0, 0, 0});
  Bytes endMark = padded;
  // The first item takes 4 + 1 + 3 padding = 8 bytes, so these bytes land on the next header, as
  // length 0xFFFF and type 9. The items of types 5 and 6 still follow and must not be reported.
  endMark.insert(endMark.begin() + 8, {0xFF, 0xFF, 9, 0});  // after the first item
  Bytes unpaddedLast;  // last item of 1 byte without its padding: the body ends right after it
  AppendItem(unpaddedLast, 2, {'a'});
  // The next aligned position would be 8, past this 5-byte body, yet the item itself is whole and
  // must be reported.
  unpaddedLast.resize(5);
  Bytes paddingLeavesTooLittle;  // 3 bytes after the padding: not a header
  AppendItem(paddingLeavesTooLittle, 2, {'a', 'b'});
  paddingLeavesTooLittle.insert(paddingLeavesTooLittle.end(), {1, 0, 6});
  Bytes lengthPastEnd;
  AppendItem(lengthPastEnd, 2, {'a'});
  // Only the length field is false: the item starts at 8 and claims to end at 8 + 4 + 200 = 212,
  // in a body of 16 bytes.
  AppendItem(lengthPastEnd, 3, {1, 2, 3, 4}, 200);
  Bytes exactFit;  // an item whose data ends exactly at the body end
  // 4 + 8 = 12 is also the body size, so a bound check that demands a spare byte would lose this
  // item.
  AppendItem(exactFit, 3, {1, 2, 3, 4, 5, 6, 7, 8});
  const struct {
    const char* what;
    Bytes body;
    std::vector<uint16_t> types;
  } cases[] = {
      {"padded items", padded, {2, 5, 6}},
      {"0xFFFF ends the list", endMark, {2}},
      {"unpadded last item", unpaddedLast, {2}},
      {"three stray bytes", paddingLeavesTooLittle, {2}},
      {"length past the end", lengthPastEnd, {2}},
      {"exact fit", exactFit, {3}},
      {"empty body", {}, {}},
      {"half a header", {4, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.types, Types(c.body)) << c.what;
}

TEST(SigTlv, FindTakesTheFirstOfAType) {
  Bytes body;
  AppendItem(body, 5, {1, 0});
  AppendItem(body, 2, {'x'});
  AppendItem(body, 5, {2, 0});
  ExactBody exact(body);
  SigTlvItem item;
  ASSERT_EQ(1, SigTlv::Find(exact.bytes.get(), exact.length, 5, &item));
  // The second item of type 5 starts at 16, so offset 0 proves which of the two was found.
  EXPECT_EQ(0u, item.offset);
  EXPECT_EQ(0, SigTlv::Find(exact.bytes.get(), exact.length, 7, &item));
}

TEST(SigRecordInfo, NamesAreCutToFitA64ByteField) {
  const struct {
    size_t length;
    size_t kept;
  } cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 63}, {200, 63}};
  for (const auto& c : cases) {
    Bytes body;
    std::string name(c.length, 'n');
    // Length 0 adds no item at all, which covers a record without a name.
    if (c.length) AppendItem(body, 2, Bytes(name.begin(), name.end()));
    ExactBody exact(body);
    SigRecordInfo info;
    // The fill shows that GetInfo sets the fields itself: leftover 0x55 bytes would lengthen the
    // name or spoil the zero checks below.
    memset(&info, 0x55, sizeof(info));
    SigRecord::GetInfo(exact.bytes.get(), exact.length, &info);
    EXPECT_EQ(c.kept, strlen(info.name)) << c.length;
    EXPECT_EQ(0, info.name[sizeof(info.name) - 1]) << c.length;
    EXPECT_EQ(0u, info.valueFirst);
  }
}

TEST(SigRecordInfo, MalformedItemsAreLeftOut) {
  struct Case {
    const char* what;
    Bytes body;
    uint32_t second, first, categories;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    // Values are little-endian, so 0x34, 0x12 reads as 0x1234. Type 5 feeds valueSecond and type 6
    // feeds valueFirst, not the other way round.
    AppendItem(b, 5, {0x34, 0x12});
    AppendItem(b, 6, {0x78, 0x56});
    AppendItem(b, 1, {2, 7, 62});
    cases.push_back({"well formed", b, 0x1234, 0x5678, 2});
  }
  {
    Bytes b;
    AppendItem(b, 5, {0x34});
    AppendItem(b, 6, {});
    cases.push_back({"values shorter than 2 bytes", b, 0, 0, 0});
  }
  {
    Bytes b;
    AppendItem(b, 5, {0x34});
    // Stopping at the first item of type 5 would give 0 here; the search has to go on past the
    // short one.
    AppendItem(b, 5, {0x01, 0x00});
    cases.push_back({"a short value gives way to a good one", b, 1, 0, 0});
  }
  {
    Bytes b;
    // The count says 5 but two bytes follow. The list is dropped whole, not shortened to 2.
    AppendItem(b, 1, {5, 7, 62});
    cases.push_back({"category count beyond the item", b, 0, 0, 0});
  }
  {
    Bytes b;
    AppendItem(b, 1, {});
    cases.push_back({"empty category item", b, 0, 0, 0});
  }
  {
    // Here the count agrees with the data, so the list is kept but limited to 64 entries.
    Bytes cats{200};
    for (int i = 0; i < 200; ++i) cats.push_back((uint8_t)(i % 64));
    Bytes b;
    AppendItem(b, 1, cats);
    cases.push_back({"category count cut to 64", b, 0, 0, 64});
  }
  for (const auto& c : cases) {
    ExactBody exact(c.body);
    SigRecordInfo info;
    SigRecord::GetInfo(exact.bytes.get(), exact.length, &info);
    EXPECT_EQ(c.second, info.valueSecond) << c.what;
    EXPECT_EQ(c.first, info.valueFirst) << c.what;
    EXPECT_EQ(c.categories, info.categoryCount) << c.what;
  }
}

TEST(SigRecordPattern, ItemMustHoldItsPattern) {
  const struct {
    const char* what;
    Bytes data;
    int ok;
  } cases[] = {
      {"two-byte pattern", PatternData(0, 0, "mz"), 1},
      {"one-byte pattern has no key", PatternData(0, 0, "m"), 0},
      {"no pattern", PatternData(0, 0, ""), 0},
      {"P beyond the item", [] {
         Bytes d = PatternData(0, 0, "abc");
         // The pattern starts at byte 9, after two 4-byte numbers and the count byte. A count of 4
         // needs 13 bytes and the item has 12.
         d[8] = 4;
         return d;
       }(), 0},
      {"no room for the header", Bytes{0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SigTlvItem item{7, (uint16_t)c.data.size(), 0, c.data.data()};
    SigPatternItem p;
    EXPECT_EQ(c.ok ? 0 : -1, SigRecord::ParsePattern(&item, &p)) << c.what;
  }
}

TEST(SigRecordWriter, WritesTheLayoutTheWalkReads) {
  ZdContext ctx{0};
  SigRecordWriter w;
  SigRecordWriter::Init(&ctx, &w);
  const uint8_t cats[] = {7, 62};
  ASSERT_EQ(0, SigRecordWriter::AddCategories(&w, cats, 2));
  ASSERT_EQ(0, SigRecordWriter::AddName(&w, "Test.Name"));
  ASSERT_EQ(0, SigRecordWriter::AddValue(&w, 5, 0x0102));
  // Passed in upper case and expected below in lower case, so the writer does the folding.
  ASSERT_EQ(0, SigRecordWriter::AddPattern(&w, 0x10, 0x20, (const uint8_t*)"MZ", 2));
  const Bytes expected = {
      3, 0, 1, 0, 2, 7, 62, 0,                                  // categories, padded
      9, 0, 2, 0, 'T', 'e', 's', 't', '.', 'N', 'a', 'm', 'e', 0, 0, 0,  // name
      2, 0, 5, 0, 2, 1, 0, 0,                                   // value
      11, 0, 7, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 2, 'm', 'z', 0,  // pattern, lower case
  };
  // The length includes the padding after the last item: 8 + 16 + 8 + 16 = 48 bytes.
  EXPECT_EQ(expected, Bytes(w.bytes, w.bytes + w.length));
  // The writer refuses the same one-byte pattern that ParsePattern rejects.
  EXPECT_EQ(-1, SigRecordWriter::AddPattern(&w, 0, 0, (const uint8_t*)"M", 1));
  SigRecordWriter::Free(&w);
}

}  // namespace
