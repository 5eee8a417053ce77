// The signature index and the pre-filter: what is refused, which windows are read, and which
// records become candidates in which order.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "store/sig_index.h"
#include "store_fixtures.h"

namespace {

// Builds small signature databases in memory, indexes them, and checks which record keys a matcher
// hands out for an object, in what order, and which parts of the object are read for it. Each
// object gets its own matcher: it is created for a category, given the object through Scan,
// MatchBuffer or the feed calls, asked for its candidates and destroyed. ObjectReader plays the
// object behind Scan and logs each request as a Window. The index is shared by all those matchers
// and is torn down before the database it was built from.
struct Window {
  uint64_t offset;
  uint32_t length;
  bool operator==(const Window& o) const { return offset == o.offset && length == o.length; }
};
// Lets a failed comparison print the windows as [offset+length].
std::ostream& operator<<(std::ostream& os, const Window& w) { return os << "[" << w.offset << "+" << w.length << "]"; }

// Stands in for the object while Scan runs. It borrows the bytes, so they have to stay alive until
// the scan is over.
struct ObjectReader {
  const Bytes* object;
  std::vector<Window> calls;
  int64_t shortAt = -1;  // a read that starts at this offset comes back one byte short

  // A static function, because Scan takes a plain function and a user pointer, which carries the
  // reader.
  static int32_t Read(void* user, uint64_t offset, void* buffer, uint32_t length) {
    ObjectReader* r = (ObjectReader*)user;
    // Logged before the range check, so that a request beyond the object shows up in the list too.
    r->calls.push_back({offset, length});
    // Offset is 64 bits wide, so the sum does not wrap for offsets near 4 GiB.
    if (offset + length > r->object->size()) return -1;
    memcpy(buffer, r->object->data() + offset, length);
    return (int64_t)offset == r->shortAt ? (int32_t)length - 1 : (int32_t)length;
  }
};

// Keeps one database and its index for a test. Build may be called again for each row of a table;
// it releases the previous pair first.
struct IndexFixture : ::testing::Test {
  ZdContext ctx{0};
  TestStream file;
  SdbHandle* db = nullptr;
  SigIndex* index = nullptr;
  ObjectReader reader{nullptr, {}, -1};

  SigIndex* Build(const std::vector<std::pair<uint32_t, Bytes>>& records) {
    // The index goes before its database, and the file is emptied only when no handle uses it any
    // more.
    SigIndex::Destroy(index);
    index = nullptr;
    SdbFree(db);
    file.data.clear();
    db = MakeDb(&ctx, file, records);
    EXPECT_NE(nullptr, db);
    if (!db) return nullptr;
    // Clears what making the database may have left, so that a code seen afterwards comes from the
    // index build.
    ctx.error = 0;
    index = SigIndex::Build(&ctx, db);
    return index;
  }
  // Keys of the candidates of one object, in the order the matcher hands them out.
  std::vector<uint32_t> Candidates(uint32_t category, const Bytes& object) {
    std::vector<uint32_t> keys;
    // A new reader for each object: after the call its list holds the windows of this scan alone.
    // Only that list may be used then, since the object can be a temporary that is gone.
    reader = ObjectReader{&object, {}, -1};
    SigMatcher* m = SigMatcher::Create(index, category);
    EXPECT_NE(nullptr, m);
    if (!m) return keys;
    EXPECT_EQ(0, SigMatcher::Scan(m, object.size(), ObjectReader::Read, &reader));
    const uint8_t* body;
    uint32_t length, key;
    for (int more = SigMatcher::FirstCandidate(m, &body, &length, &key); more == 1;
         more = SigMatcher::NextCandidate(m, &body, &length, &key)) {
      keys.push_back(key);
    }
    SigMatcher::Destroy(m);
    return keys;
  }
  // Lists the records of a category straight from the index, with no object and no matcher
  // involved.
  std::vector<uint32_t> Enumerate(uint32_t category) {
    std::vector<uint32_t> keys;
    SigCategoryEnum walk;
    EXPECT_EQ(0, SigIndex::CategoryEnumBegin(index, category, &walk));
    const uint8_t* body;
    uint32_t length, key;
    while (SigIndex::CategoryEnumNext(&walk, &body, &length, &key) == 1) keys.push_back(key);
    SigIndex::CategoryEnumEnd(&walk);
    return keys;
  }
  void TearDown() override {
    SigIndex::Destroy(index);
    SdbFree(db);
  }
};

// Dots fill the object and put is copied to offset at. The caller must see to it that put fits, as
// nothing checks it here.
Bytes Object(size_t size, size_t at = 0, const std::string& put = "") {
  Bytes o(size, '.');
  if (!put.empty()) memcpy(o.data() + at, put.data(), put.size());
  return o;
}

// A record without patterns in category 7: a candidate for every object of that category.
const Bytes kPlain = Body({{7}, "plain", {}});

TEST_F(IndexFixture, RefusedRecordsFailTheWholeIndex) {
  RecordSpec nine{{7}, "nine", {}};
  // "p0" to "p8" are two bytes long, the shortest length allowed, so the number of patterns is the
  // only thing wrong.
  for (int i = 0; i < 9; ++i) nine.patterns.push_back({0, 0, "p" + std::to_string(i)});
  RecordSpec eight = nine;
  eight.patterns.pop_back();
  Bytes noCategories;
  AppendItem(noCategories, 2, {'x'});
  Bytes countBeyondItem;
  // Claims three categories, but just one byte follows the count.
  AppendItem(countBeyondItem, 1, {3, 7});
  Bytes shortPatternItem = Body({{7}, "", {}});
  // The data takes 4 + 4 + 1 + 3 = 12 bytes, while the item declares 11.
  AppendItem(shortPatternItem, 7, PatternData(0, 0, "abc"), 11);  // L < 9 + P
  const struct {
    const char* what;
    Bytes body;
    uint32_t err;  // 0: indexed
  } cases[] = {
      {"eight patterns", Body(eight), 0},
      {"nine patterns", Body(nine), ZD_E_SIG_PATTERNS},
      {"no category item", noCategories, ZD_E_SIG_NO_CATEGORY},
      {"category count 0", Body({{}, "zero", {}}), ZD_E_SIG_NO_CATEGORY},
      {"count beyond the item", countBeyondItem, ZD_E_SIG_NO_CATEGORY},
      {"category 64", Body({{7, 64}, "big", {}}), ZD_E_SIG_CATEGORY},
      {"category 63", Body({{63}, "top", {}}), 0},
      {"one-byte pattern", Body({{7}, "", {{0, 0, "m"}}}), ZD_E_SIG_PATTERNS},
      {"pattern item shorter than its pattern", shortPatternItem, ZD_E_SIG_PATTERNS},
  };
  for (const auto& c : cases) {
    // Record 1 is valid in each row, so a null index shows that one bad record is enough to refuse
    // them all.
    SigIndex* built = Build({{1, kPlain}, {2, c.body}});
    if (c.err == 0) {
      EXPECT_NE(nullptr, built) << c.what;
    } else {
      EXPECT_EQ(nullptr, built) << c.what;
      EXPECT_EQ(c.err, ctx.error) << c.what;
    }
  }
}

TEST_F(IndexFixture, RecordWithoutPatternsRunsForEveryObjectOfItsCategories) {
  ASSERT_NE(nullptr, Build({{1, Body({{7, 62}, "both", {}})}, {2, Body({{8}, "other", {}})}}));
  EXPECT_EQ(std::vector<uint32_t>{1}, Candidates(7, Object(100)));
  // An empty object gives the pattern matcher nothing to find, but a record without patterns does
  // not depend on that.
  EXPECT_EQ(std::vector<uint32_t>{1}, Candidates(7, Object(0)));
  EXPECT_TRUE(reader.calls.empty());  // nothing to pre-filter: the object is not read
  EXPECT_EQ(std::vector<uint32_t>{1}, Enumerate(62));
  EXPECT_EQ(std::vector<uint32_t>{2}, Enumerate(8));
  EXPECT_TRUE(Enumerate(9).empty());
}

TEST_F(IndexFixture, RepeatedCategoryFilesTheRecordOnce) {
  ASSERT_NE(nullptr, Build({{1, Body({{7, 7, 7}, "rep", {}})}, {2, Body({{5, 5}, "pat", {{0, 0, "ab"}}})}}));
  // Records without patterns are filed in plain and the others in patterned, one table per
  // category.
  EXPECT_EQ(1u, HashTable::Count(&index->plain[7]));
  EXPECT_EQ(1u, HashTable::Count(&index->patterned[5]));
  SigIndexRecord* rec = (SigIndexRecord*)HashTable::Lookup(&index->byKey, 2)->value;
  int nodes = 0;
  // The nodes of a record are chained through nextOfRecord. One pattern must give one node, not
  // one for each mention of the category.
  for (SigPatternNode* n = rec->nodes; n; n = n->nextOfRecord) ++nodes;
  EXPECT_EQ(1, nodes);
}

// The region is two bytes long from offset 0, so the pattern fits at the very start only. In
// ".MZ." it would end at offset 3, outside. Objects of one and zero bytes are too short to hold it
// and must simply give no hit.
TEST_F(IndexFixture, TwoBytePatternAtTheStart) {
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "mz", {{0, 2, "mz"}}})}}));
  const struct {
    std::string object;
    bool hit;
  } cases[] = {
      {"MZ", true},  {"mz", true},    {"Mz..", true}, {"mZ..", true},
      {"ZM..", false}, {".MZ.", false}, {"M", false}, {"", false}, {"m\x5a", true},
  };
  for (const auto& c : cases) {
    Bytes o(c.object.begin(), c.object.end());
    EXPECT_EQ(c.hit, !Candidates(7, o).empty()) << c.object;
  }
}

TEST_F(IndexFixture, PatternsCompareCaseFoldedBytes) {
  const std::string upper = "ViRuS";  // stored with capitals: folded when the index is built
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "u", {{0, 0, upper}}})}}));
  const struct {
    std::string put;
    bool hit;
  } cases[] = {{"virus", true}, {"VIRUS", true}, {"ViRuS", true}, {"viruz", false}, {"virU", false}};
  // The record's bytes are folded when indexed and the object's when matched, so any mix of case
  // agrees. "virU" lacks the last letter and must not count as a prefix match.
  for (const auto& c : cases) EXPECT_EQ(c.hit, !Candidates(7, Object(300, 250, c.put)).empty()) << c.put;
}

TEST_F(IndexFixture, WindowsStepBack128Bytes) {
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "w", {{0, 0, "zz"}}})}}));
  Candidates(7, Object(20000));
  // Each window starts 128 bytes before the end of the previous one: 8192 - 128 = 8064, then 16256
  // - 128 = 16128, where 3872 bytes are left of 20000. The overlap keeps a pattern that crosses an
  // edge whole in one window.
  const std::vector<Window> expected = {{0, 8192}, {8064, 8192}, {16128, 3872}};
  EXPECT_EQ(expected, reader.calls);
}

// A pattern longer than the usual overlap that crosses a window edge is still found.
TEST_F(IndexFixture, LongPatternAcrossAWindowEdge) {
  std::string longPattern(200, 'q');
  // Different letters at every seventh place keep the text from being one repeated byte, which
  // would match at shifted positions.
  for (size_t i = 0; i < longPattern.size(); i += 7) longPattern[i] = (char)('a' + i % 26);
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "long", {{0, 0, longPattern}}})}}));
  // At 8192 - 200 the pattern ends with the first window; at 8192 - 199 its last byte falls into
  // the next. The final row ends exactly at the end of the object.
  const struct {
    size_t at;
    bool hit;
  } cases[] = {{8192 - 100, true}, {8192 - 199, true}, {8192 - 200, true}, {0, true}, {20000 - 200, true}};
  for (const auto& c : cases) EXPECT_EQ(c.hit, !Candidates(7, Object(20000, c.at, longPattern)).empty()) << c.at;
  // A 200-byte pattern needs an overlap of 199 bytes, one less than its length, so the second
  // window starts at 7993 instead of 8064.
  EXPECT_EQ((Window{8192 - 199, 8192}), reader.calls.at(1));
  std::string nearMiss = longPattern;
  // Only the last byte differs, and the text lies across the edge, so the comparison has to run
  // through to the end of the pattern.
  nearMiss[199] = '!';
  EXPECT_TRUE(Candidates(7, Object(20000, 8100, nearMiss)).empty());
}

TEST_F(IndexFixture, RegionsDecideWhatIsRead) {
  struct Case {
    const char* what;
    // A length of 0 stands for a region that runs to the end of the object.
    uint32_t start, length;
    size_t size, at;
    bool hit;
    std::vector<Window> windows;
  };
  // Only bytes some region covers are read: 900 + 500 is cut at the object's 1000, which leaves
  // 100. In the 4 GiB row 0x10 + 0xFFFFFFF8 is 0x100000008, which would be 8 in 32 bits. Its
  // windows start at 16, then 16 + 8192 - 128 = 8080, then 16144 with 3856 bytes left.
  const Case cases[] = {
      {"jump to the region", 50000, 10, 100000, 50004, true, {{50000, 10}}},
      {"to the end of the object", 0, 0, 30000, 29998, true, {{0, 8192}, {8064, 8192}, {16128, 8192}, {24192, 5808}}},
      {"region beyond the object is never read", 200000, 0, 1000, 10, false, {}},
      {"region clipped at the object end", 900, 500, 1000, 998, true, {{900, 100}}},
      // start + length passes 4 GiB: the region must run to the object end, not wrap to 8
      {"region end past 4 GiB", 0x10, 0xFFFFFFF8u, 20000, 15000, true, {{16, 8192}, {8080, 8192}, {16144, 3856}}},
      {"pattern outside its region", 0, 100, 20000, 15000, false, {{0, 100}}},
  };
  for (const auto& c : cases) {
    ASSERT_NE(nullptr, Build({{1, Body({{7}, "r", {{c.start, c.length, "xy"}}})}}));
    EXPECT_EQ(c.hit, !Candidates(7, Object(c.size, c.at, "xy")).empty()) << c.what;
    // An unneeded read fails the test even when the candidates are right.
    EXPECT_EQ(c.windows, reader.calls) << c.what;
  }
}

TEST_F(IndexFixture, ARecordIsACandidateOnce) {
  // One of a record's patterns is enough to make it a candidate, and further hits must not add it
  // again.
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "two", {{0, 0, "first"}, {0, 0, "second"}}})}, {2, kPlain}}));
  Bytes o = Object(5000, 10, "first");
  memcpy(o.data() + 4000, "second", 6);
  memcpy(o.data() + 100, "first", 5);
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), Candidates(7, o));
  // Just one of the two patterns is present here, in capitals.
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), Candidates(7, Object(5000, 10, "FIRST")));
  EXPECT_EQ((std::vector<uint32_t>{2}), Candidates(7, Object(5000, 10, "firs.secon")));  // near misses
}

// The candidate set walks like the engine's hash table: 67 buckets by key, and within a
// bucket the most recent record first. Keys 1 and 68 share bucket 1.
TEST_F(IndexFixture, CandidateOrderFollowsTheSet) {
  // 68 leaves 1 when divided by 67, and 70 leaves 3, the same as key 3.
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "b", {{0, 0, "bb"}}})},
                            {2, Body({{7}, "c", {{0, 0, "cc"}}})},
                            {68, Body({{7}, "a", {{0, 0, "aa"}}})},
                            {3, Body({{7}, "p", {}})},
                            {70, Body({{7}, "d", {{0, 0, "dd"}}})}}));
  Bytes o = Object(100);
  memcpy(o.data() + 0, "aa", 2);  // 68 first
  memcpy(o.data() + 5, "cc", 2);  // then 2
  memcpy(o.data() + 10, "bb", 2); // then 1
  // 68 entered bucket 1 before 1, so 1 comes out first. Record 70 is absent, because "dd" is not
  // in the object, and record 3, which has no pattern, comes last.
  EXPECT_EQ((std::vector<uint32_t>{1, 68, 2, 3}), Candidates(7, o));
}

// The pattern structures are the index's and shared by every matcher: what one object's
// scan passes over (a bounded region behind it) is back for the next object.
TEST_F(IndexFixture, EachObjectStartsAfresh) {
  // The first pattern is limited to the first 100 bytes, so its region is finished long before a
  // scan of 20000 bytes ends.
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "early", {{0, 100, "ab"}}})},
                            {2, Body({{7}, "late", {{0, 0, "cd"}}})},
                            {3, kPlain}}));
  const Bytes both = [] {
    Bytes o = Object(20000, 10, "ab");
    memcpy(o.data() + 19000, "cd", 2);
    return o;
  }();
  // The objects alternate over several rounds, so anything left behind by one scan would change
  // the answer of the next.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Candidates(7, both)) << round;
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), Candidates(7, Object(20000, 15000, "cd"))) << round;
    // past the first window, which ends its region
    EXPECT_EQ((std::vector<uint32_t>{3}), Candidates(7, Object(20000, 9000, "ab"))) << round;
  }
}

// Records remember the last matcher that took them; a wrapped serial must not make an old
// mark look current.
TEST_F(IndexFixture, SerialWrapForgetsOldMarks) {
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "p", {{0, 0, "zq"}}})}}));
  const Bytes hit = Object(100, 40, "zq");
  // Creating a matcher raises the serial, so the first one gets 1.
  index->matcherSerial = 0;
  EXPECT_EQ(std::vector<uint32_t>{1}, Candidates(7, hit));  // serial 1 marks record 1
  index->matcherSerial = UINT32_MAX;
  // Record 1 still carries mark 1 from the first matcher. Unless old marks are cleared at the
  // wrap, the record would seem to be taken already and be missing from the result.
  EXPECT_EQ(std::vector<uint32_t>{1}, Candidates(7, hit));  // wraps to serial 1 again
  EXPECT_EQ(std::vector<uint32_t>{1}, Candidates(7, hit));
}

// A record filed after the index was built reaches the matchers of its categories.
TEST_F(IndexFixture, RecordAddedLaterIsMatched) {
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "old", {{0, 0, "zq"}}})}}));
  const Bytes o = [] {
    Bytes b = Object(300, 10, "zq");
    memcpy(b.data() + 200, "xw", 2);
    return b;
  }();
  EXPECT_EQ(std::vector<uint32_t>{1}, Candidates(7, o));
  const Bytes body = Body({{7, 9}, "new", {{0, 0, "xw"}}});
  // The record and its body come from the context's allocator, not from this test's vector: the
  // index keeps using them until TearDown, after the vector is gone.
  SigIndexRecord* record = (SigIndexRecord*)ZdAllocZero(&ctx, sizeof(SigIndexRecord));
  ASSERT_NE(nullptr, record);
  record->key = 5;
  record->length = (uint32_t)body.size();
  record->body = (uint8_t*)ZdAlloc(&ctx, body.size() + 1);
  ASSERT_NE(nullptr, record->body);
  memcpy(record->body, body.data(), body.size());
  // The caller enters the record by key before AddRecord files it under its categories and
  // patterns.
  ASSERT_NE(nullptr, HashTable::Insert(&index->byKey, record->key, record, nullptr));
  ASSERT_EQ(0, SigIndex::AddRecord(index, record));
  EXPECT_EQ((std::vector<uint32_t>{1, 5}), Candidates(7, o));
  // The record names two categories, so a matcher for 9 has to find it too, while record 1 stays
  // out.
  EXPECT_EQ(std::vector<uint32_t>{5}, Candidates(9, o));
}

TEST_F(IndexFixture, ShortReadFailsTheScan) {
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "s", {{0, 0, "zz"}}})}}));
  Bytes o = Object(20000);
  // 8064 is where the second window starts, so the first read succeeds and the shortfall comes in
  // the middle of the scan.
  ObjectReader r{&o, {}, 8064};
  SigMatcher* m = SigMatcher::Create(index, 7);
  ASSERT_NE(nullptr, m);
  // One missing byte fails the scan; carrying on could miss a pattern without anyone noticing.
  EXPECT_EQ(-1, SigMatcher::Scan(m, o.size(), ObjectReader::Read, &r));
  SigMatcher::Destroy(m);
}

TEST_F(IndexFixture, CategoryOutsideTheRangeIsRefused) {
  ASSERT_NE(nullptr, Build({{1, kPlain}}));
  // Categories run from 0 to 63, so 64 is the first one refused.
  EXPECT_EQ(nullptr, SigMatcher::Create(index, 64));
  EXPECT_EQ(ZD_E_SIG_CATEGORY, ctx.error);
  SigCategoryEnum walk;
  EXPECT_EQ(-1, SigIndex::CategoryEnumBegin(index, 64, &walk));
  SigIndex::CategoryEnumEnd(&walk);
}

TEST_F(IndexFixture, CandidateBodyIsTheRecord) {
  const Bytes body = Body({{7}, "Named.Record", {{0, 0, "hit"}}});
  ASSERT_NE(nullptr, Build({{0xABCDu, body}}));
  Bytes o = Object(50, 20, "HIT");
  ObjectReader r{&o, {}, -1};
  SigMatcher* m = SigMatcher::Create(index, 7);
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(0, SigMatcher::Scan(m, o.size(), ObjectReader::Read, &r));
  const uint8_t* got;
  uint32_t length, key;
  ASSERT_EQ(1, SigMatcher::FirstCandidate(m, &got, &length, &key));
  EXPECT_EQ(0xABCDu, key);
  // The candidate's body is the stored record byte for byte, so it can be handed to GetInfo as it
  // is.
  EXPECT_EQ(body, Bytes(got, got + length));
  SigRecordInfo info;
  SigRecord::GetInfo(got, length, &info);
  EXPECT_STREQ("Named.Record", info.name);
  // With one candidate the next call answers 0, which ends the list; 1 means that a candidate was
  // delivered.
  EXPECT_EQ(0, SigMatcher::NextCandidate(m, &got, &length, &key));
  SigMatcher::Destroy(m);
}

// Candidates equal those of a plain search of every pattern over the folded object, for
// patterns of many lengths and an object of several windows.
TEST_F(IndexFixture, CandidatesEqualAPlainSearch) {
  // A fixed seed gives the same object and patterns on each run, so a failure can be repeated. It
  // must not be 0, because this xorshift generator would then give nothing but zeros.
  uint64_t seed = 0x1234567;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  Bytes object(50000);
  // Ten byte values make near matches frequent. Letters in both cases exercise the folding, and
  // 0x00, 0xFF and 0xC1 must pass through it unchanged.
  for (auto& b : object) b = (uint8_t)("aAbBzZ.\x00\xff\xc1"[next() % 10]);
  // The last mixes have enough patterns for the skip table of three-byte blocks, packed when
  // every shift fits four bits.
  const struct {
    uint32_t shortest, longest, count, blockBytes, packed;
  } mixes[] = {{2, 40, 200, 2, 0},    {8, 32, 200, 2, 0},    {3, 5, 200, 2, 0},   {130, 255, 200, 2, 0},
               {16, 40, 1200, 3, 1}, {4, 12, 6000, 3, 1},  {20, 60, 1200, 3, 0}};
  for (const auto& mix : mixes) {
    std::vector<std::pair<uint32_t, Bytes>> records;
    std::vector<std::string> patterns;
    for (uint32_t k = 0; k < mix.count; ++k) {
      // Both ends of the range can occur: 2 to 40 gives 2 + a remainder from 0 to 38.
      uint32_t len = mix.shortest + (uint32_t)(next() % (mix.longest - mix.shortest + 1));
      std::string p(len, 0);
      // The first one ends where the object ends.
      size_t from = k == 0 ? object.size() - len : next() % (object.size() - len);
      for (uint32_t i = 0; i < len; ++i) p[i] = (char)object[from + i];
      if (k % 2) p[next() % len] = 'Q';  // half of them most likely absent
      patterns.push_back(p);
      records.push_back({k + 1, Body({{7}, "", {{0, 0, p}}})});
    }
    ASSERT_NE(nullptr, Build(records));
    ASSERT_NE(nullptr, index->filters[7]);
    EXPECT_EQ(mix.blockBytes, index->filters[7]->blockBytes) << mix.count;
    EXPECT_EQ(mix.packed, index->filters[7]->shiftPacked) << mix.shortest;
    // Written out here for ASCII letters alone, so that the expected result does not rest on the
    // index's own folding.
    auto fold = [](uint8_t c) { return (uint8_t)(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    Bytes folded(object.size());
    for (size_t i = 0; i < object.size(); ++i) folded[i] = fold(object[i]);
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < patterns.size(); ++k) {
      Bytes p(patterns[k].begin(), patterns[k].end());
      for (auto& c : p) c = fold(c);
      if (std::search(folded.begin(), folded.end(), p.begin(), p.end()) != folded.end()) expected.push_back(k + 1);
    }
    std::vector<uint32_t> got = Candidates(7, object);
    // The candidates come in the order of the set, while the expected keys were gathered in
    // ascending order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got) << mix.shortest << ".." << mix.longest;
    // Guards the test itself: with few expected hits, equal lists would prove little.
    EXPECT_GT(expected.size(), 50u);
  }
}

// Long patterns found far apart in one window still enter the set in object order.
TEST_F(IndexFixture, LongPatternOrderFollowsTheObject) {
  // Both keys fall into bucket 1, so the order of the result tells which pattern was found first.
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "b", {{0, 0, "pattern-one-1"}}})},
                            {68, Body({{7}, "a", {{0, 0, "pattern-two-68"}}})}}));
  // With key 1 at 100 and key 68 at 7000, 68 enters later and stands in front. The other rows turn
  // the order round or put the two close together.
  const struct {
    size_t at1, at68;
    std::vector<uint32_t> order;  // the most recent of bucket 1 first
  } cases[] = {{100, 7000, {68, 1}}, {7000, 100, {1, 68}}, {4000, 4100, {68, 1}}, {8100, 3000, {1, 68}}};
  for (const auto& c : cases) {
    // Exactly one window long, so the order cannot come from separate windows.
    Bytes o = Object(8192);
    memcpy(o.data() + c.at1, "pattern-one-1", 13);
    memcpy(o.data() + c.at68, "pattern-two-68", 14);
    EXPECT_EQ(c.order, Candidates(7, o)) << c.at1 << " " << c.at68;
  }
}

// MatchBuffer on a buffer longer than a window still sees every position.
TEST_F(IndexFixture, MatchBufferTakesAnyLength) {
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "a", {{0, 0, "needle-one"}}})}, {68, Body({{7}, "b", {{0, 0, "NEEDLE-TWO"}}})}}));
  // The larger object puts the patterns on either side of 65536: one runs from 65530 to 65540,
  // where the other begins. Positions cut to 16 bits would lose them or swap their order.
  const struct {
    size_t size, at1, at68;
    std::vector<uint32_t> order;
  } cases[] = {{20000, 15000, 19990, {68, 1}}, {20000, 19990, 100, {1, 68}}, {70000, 65540, 65530, {1, 68}}};
  for (const auto& c : cases) {
    Bytes o = Object(c.size, c.at1, "Needle-One");
    memcpy(o.data() + c.at68, "needle-two", 10);
    SigMatcher* m = SigMatcher::Create(index, 7);
    ASSERT_NE(nullptr, m);
    // The buffer holds the whole object, so its length and the object's size are the same.
    ASSERT_EQ(0, SigMatcher::MatchBuffer(m, o.data(), (uint32_t)o.size(), o.size()));
    std::vector<uint32_t> keys;
    const uint8_t* body;
    uint32_t length, key;
    for (int more = SigMatcher::FirstCandidate(m, &body, &length, &key); more == 1;
         more = SigMatcher::NextCandidate(m, &body, &length, &key))
      keys.push_back(key);
    EXPECT_EQ(c.order, keys) << c.size << " " << c.at1 << " " << c.at68;
    SigMatcher::Destroy(m);
  }
}

}  // namespace

namespace {

// Keys of the candidates of the object fed in pieces of piece bytes, in hand-out order, and
// where the last window ended; FeedEnd's answer in *end.
std::vector<uint32_t> FedCandidates(SigIndex* index, uint32_t category, const Bytes& object, size_t piece,
                                    uint64_t* at, int32_t* end) {
  std::vector<uint32_t> keys;
  SigMatcher* m = SigMatcher::Create(index, category);
  EXPECT_NE(nullptr, m);
  if (!m) return keys;
  // The full size is needed before the first byte, because the windows are planned from it.
  EXPECT_EQ(0, SigMatcher::FeedBegin(m, object.size()));
  // The last piece is usually shorter, so its length is cut to what is left.
  for (size_t i = 0; i < object.size(); i += piece)
    EXPECT_EQ(0, SigMatcher::Feed(m, object.data() + i, (uint32_t)std::min(piece, object.size() - i)));
  *end = SigMatcher::FeedEnd(m);
  *at = m->at;
  const uint8_t* body;
  uint32_t length, key;
  for (int more = SigMatcher::FirstCandidate(m, &body, &length, &key); more == 1;
       more = SigMatcher::NextCandidate(m, &body, &length, &key))
    keys.push_back(key);
  SigMatcher::Destroy(m);
  return keys;
}

}  // namespace

// Bytes fed as they come give the candidates, in the same order, and the same last window as
// the scan that reads the object itself, however the pieces are cut.
TEST_F(IndexFixture, FedBytesGiveTheScansCandidates) {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  Bytes random(120000);
  for (auto& b : random) b = (uint8_t)("aAbBzZ.\x00\xff\xc1"[next() % 10]);
  struct Case {
    const char* what;
    // An empty list stands for 300 patterns that may match anywhere; otherwise each region gets 20
    // patterns.
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> regions;  // start, length, pattern length
    size_t size;
  };
  const Case cases[] = {
      {"whole object, many patterns", {}, 120000},
      {"jump to a far region", {{50000, 10, 4}, {90000, 3000, 6}}, 120000},
      {"bounded and open regions", {{0, 100, 3}, {4000, 0, 5}, {30000, 200, 2}}, 120000},
      {"region beyond the object", {{200000, 0, 4}, {10, 50, 3}}, 60000},
      {"region clipped at the end", {{59900, 500, 5}}, 60000},
      {"long patterns", {{0, 0, 200}, {0, 0, 255}, {70000, 0, 150}}, 120000},
      {"object shorter than a window", {{0, 0, 4}}, 5000},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint32_t, Bytes>> records;
    const Bytes object(random.begin(), random.begin() + (ptrdiff_t)c.size);
    uint32_t key = 1;
    // Takes the pattern from the object itself, starting inside the region where possible. It may
    // run past the region's end, as with 4 bytes from 50008 in a region that ends at 50010, so not
    // every record becomes a candidate; the scan and the feed have to agree on which do.
    auto addFrom = [&](uint32_t start, uint32_t length, uint32_t patternLength) {
      // An open region has length 0, which cannot be a divisor, so its patterns are taken from the
      // first 20000 bytes after the start.
      const uint64_t from = start + next() % (length ? length : 20000);
      // Keeps the pattern inside the object. For the region at 200000 this moves it to 59996 of
      // 60000: the bytes exist, but outside the region.
      const size_t at = (size_t)std::min<uint64_t>(from, object.size() - patternLength);
      std::string p(object.begin() + (ptrdiff_t)at, object.begin() + (ptrdiff_t)at + patternLength);
      records.push_back({key++, Body({{7}, "", {{start, length, p}}})});
    };
    if (c.regions.empty()) {
      for (int k = 0; k < 300; ++k) addFrom(0, 0, 2 + (uint32_t)(next() % 30));
    } else {
      for (const auto& [start, length, patternLength] : c.regions)
        for (int k = 0; k < 20; ++k) addFrom(start, length, patternLength);
    }
    ASSERT_NE(nullptr, Build(records)) << c.what;
    // The scan is the reference here; the test for a plain search covers whether it is right.
    const std::vector<uint32_t> scanned = Candidates(7, object);
    EXPECT_FALSE(scanned.empty()) << c.what;
    // Where the scan's last read ended, taken from the reader's log before another object replaces
    // it. A scan that read nothing counts as 0.
    const uint64_t lastEnd = reader.calls.empty() ? 0 : reader.calls.back().offset + reader.calls.back().length;
    // Single bytes, a size that does not divide the window, half a window, two windows, a large
    // block and the whole object in one call.
    for (size_t piece : {(size_t)1, (size_t)7, (size_t)4096, (size_t)16384, (size_t)65536, c.size}) {
      uint64_t at = 0;
      // Starts as a failure, so that a feed that was not carried through cannot pass.
      int32_t end = -1;
      EXPECT_EQ(scanned, FedCandidates(index, 7, object, piece, &at, &end)) << c.what << ", pieces of " << piece;
      EXPECT_EQ(0, end) << c.what << ", pieces of " << piece;
      EXPECT_EQ(lastEnd, at) << c.what << ", pieces of " << piece;
    }
  }
}

// A feed that stops short of the size it was planned for is not to be used.
TEST_F(IndexFixture, ShortFeedIsRefused) {
  ASSERT_NE(nullptr, Build({{1, Body({{7}, "w", {{0, 0, "zz"}}})}}));
  // The pattern lies near the start, so a hit exists by the time the feed stops.
  const Bytes o = Object(20000, 100, "zz");
  SigMatcher* m = SigMatcher::Create(index, 7);
  ASSERT_NE(nullptr, m);
  // Planned for 20001 bytes, one more than will come.
  ASSERT_EQ(0, SigMatcher::FeedBegin(m, o.size() + 1));
  ASSERT_EQ(0, SigMatcher::Feed(m, o.data(), (uint32_t)o.size()));
  // The hit does not matter: with a byte missing, the candidates could be incomplete, so the end
  // is refused.
  EXPECT_EQ(-1, SigMatcher::FeedEnd(m));
  SigMatcher::Destroy(m);
}
