// The base library: line reader, hash table, heapsort, string builder, templates, names.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/base_library.h"
#include "base/zd_text.h"

namespace {

// A source that hands out its bytes in pieces of at most `piece` bytes.
struct Source {
  std::string data;
  // Offset of the next byte to hand out; it never passes the end of data.
  size_t at = 0;
  size_t piece = 1u << 20;
  int calls = 0;
};

// Hands out the smallest of the room offered, the piece limit and what is left. Once the data is
// used up that is 0, which the reader takes as the end.
int32_t ReadSource(void* user, void* buffer, int32_t size, void*) {
  Source* s = static_cast<Source*>(user);
  s->calls++;
  size_t n = std::min({static_cast<size_t>(size), s->piece, s->data.size() - s->at});
  memcpy(buffer, s->data.data() + s->at, n);
  s->at += n;
  return static_cast<int32_t>(n);
}

// Collects every line of data through a fresh reader. A small piece makes lines straddle several
// reads; cuts, when given, gets one mark for each line.
std::vector<std::string> Lines(const std::string& data, uint32_t lineMax, size_t piece, std::vector<int>* cuts = nullptr) {
  ZdContext ctx{0};
  Source src{data, 0, piece};
  BufReader* r = BufReader::Create(&ctx, &src, ReadSource, lineMax);
  std::vector<std::string> out;
  size_t n;
  while (char* line = BufReader::ReadLine(r, nullptr, &n)) {
    // Holds only if the line is zero-terminated at n and has no zero byte inside, so the test data
    // must not contain one.
    EXPECT_EQ(strlen(line), n);
    out.emplace_back(line, n);
    // The mark belongs to the line just returned, so it is asked for before the next ReadLine.
    if (cuts) cuts->push_back(BufReader::LastLineCut(r));
  }
  BufReader::Free(r);
  return out;
}

TEST(BufReader, ReadLine) {
  using V = std::vector<std::string>;
  struct {
    const char* label;
    std::string data;
    size_t piece;
    V lines;
  } cases[] = {
      // The last line has no LF and is still handed out (it used to be dropped).
      {"CRs stripped, final line without LF kept", "ab\r\r\ncd", 100, V{"ab", "cd"}},
      {"final line arriving byte by byte", "x\nlast", 1, V{"x", "last"}},
      {"empty lines", "\n\r\n\n", 100, V{"", "", ""}},
      {"nothing", "", 100, V{}},
      {"inner CR kept", "a\rb\n", 3, V{"a\rb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.data, 512, c.piece), c.lines) << c.label;
}

TEST(BufReader, LongLinesComeInPiecesAndAreMarked) {
  std::vector<int> cuts;
  std::string text(600, 'a');
  // A maximum of 512 leaves room for 511 characters and the closing zero, so 600 come as 511 and
  // 89. Pieces of 97 bytes spread the line over several reads.
  auto lines = Lines(text + "\nnext\n", 512, 97, &cuts);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 511u);
  EXPECT_EQ(lines[1].size(), 89u);
  EXPECT_EQ(lines[2], "next");
  // The mark sits on the part that has more to follow; the tail that reaches the LF is not marked.
  EXPECT_EQ(cuts, (std::vector<int>{1, 0, 0}));
  // A line of exactly line maximum - 1 characters is whole, not cut.
  cuts.clear();
  lines = Lines(std::string(511, 'b') + "\n", 512, 1000, &cuts);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(cuts, std::vector<int>{0});
}

TEST(BufReader, UngetAndRead) {
  ZdContext ctx{0};
  Source src{"xyz"};
  BufReader* r = BufReader::Create(&ctx, &src, ReadSource, 512);
  // Pushed-back bytes come out last in, first out, ahead of the source: c, b, a, then xyz.
  ASSERT_EQ(BufReader::UngetByte(r, 'a'), 0);
  ASSERT_EQ(BufReader::UngetByte(r, 'b'), 0);
  ASSERT_EQ(BufReader::UngetByte(r, 'c'), 0);
  std::string got;
  for (int c; (c = BufReader::GetByte(r)) >= 0;) got += static_cast<char>(c);
  EXPECT_EQ(got, "cbaxyz");
  BufReader::Free(r);

  // Push-back beyond the buffer's front grows it; bytes keep their order.
  Source big{std::string(1024, 'q')};
  r = BufReader::Create(&ctx, &big, ReadSource, 256);
  EXPECT_EQ(BufReader::GetByte(r), 'q');
  // Only one byte has been consumed, so there is room for one at the front; the other 599 need the
  // buffer to grow.
  for (int i = 0; i < 600; i++) ASSERT_EQ(BufReader::UngetByte(r, '0' + i % 10), 0);
  EXPECT_EQ(BufReader::GetByte(r), '0' + 599 % 10);
  char buf[2000];
  int32_t n = BufReader::Read(r, buf, sizeof(buf), nullptr);
  // Of the 600 pushed bytes one was taken again, and of the 512 fetched from the source one q was.
  // Read does not go back to the source for the remaining 512.
  EXPECT_EQ(static_cast<uint32_t>(n), 599u + 511u);  // only what was buffered
  // The first byte pushed comes out last, just before the source's own bytes.
  EXPECT_EQ(buf[598], '0');
  EXPECT_EQ(buf[599], 'q');
  EXPECT_EQ(BufReader::Buffered(r), 0u);
  BufReader::Free(r);
}

TEST(HashTable, SizingUniqueInsertAndGrowth) {
  ZdContext ctx{0};
  HashTable t;
  struct {
    // The bucket count is a prime at or above the size asked for: 24 passes over 25 and 27 to 29.
    // A size of 0 still gets one bucket.
    uint32_t n, buckets;
  } sizes[] = {{64, 67}, {4, 5}, {0, 1}, {8, 11}, {24, 29}};
  for (const auto& s : sizes) {
    ASSERT_EQ(HashTable::Init(&ctx, &t, s.n), 0);
    EXPECT_EQ(t.buckets, s.buckets) << s.n;
    HashTable::Free(&t);
  }
  ASSERT_EQ(HashTable::Init(&ctx, &t, 4), 0);
  // Goes in as 1 to ask for a unique insert. It comes back 1 for a new key and 0 when the key was
  // there, in which case the existing entry is returned and its value stays &a.
  int32_t unique = 1;
  int a, b;
  HashEntry* first = HashTable::Insert(&t, 7, &a, &unique);
  EXPECT_EQ(unique, 1);
  unique = 1;
  EXPECT_EQ(HashTable::Insert(&t, 7, &b, &unique), first);
  EXPECT_EQ(unique, 0);
  EXPECT_EQ(first->value, &a);
  for (uint32_t k = 100; k < 1100; k++) ASSERT_NE(HashTable::Insert(&t, k, nullptr, nullptr), nullptr);
  EXPECT_EQ(HashTable::Count(&t), 1001u);
  EXPECT_TRUE(IsPrime(t.buckets));
  // At most two entries per bucket on average: 1001 entries need at least 501 buckets, so a table
  // started for 4 must have grown.
  EXPECT_LE(HashTable::Count(&t), 2 * t.buckets);
  for (uint32_t k = 100; k < 1100; k++) ASSERT_NE(HashTable::Lookup(&t, k), nullptr) << k;
  EXPECT_EQ(HashTable::Lookup(&t, 5000), nullptr);
  HashTable::Free(&t);
}

TEST(HashTable, IterationVisitsEveryEntryAndUnlinksSafely) {
  ZdContext ctx{0};
  HashTable t;
  ASSERT_EQ(HashTable::Init(&ctx, &t, 3), 0);
  for (uint32_t k = 0; k < 40; k++) HashTable::Insert(&t, k, nullptr, nullptr);
  HashIter it;
  std::map<uint32_t, int> seen;
  for (HashEntry* e = HashTable::First(&t, &it); e; e = HashTable::Next(&it)) {
    seen[e->key]++;
    // Unlinking goes through the iterator so that Next can carry on from there. The unlinked entry
    // then belongs to the caller, who frees it, and e must not be read after that.
    if (e->key % 2 == 0) HashTable::FreeEntry(&t, HashTable::UnlinkCurrent(&it));
  }
  EXPECT_EQ(seen.size(), 40u);
  for (auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
  EXPECT_EQ(HashTable::Count(&t), 20u);
  for (uint32_t k = 0; k < 40; k++) EXPECT_EQ(HashTable::Lookup(&t, k) != nullptr, k % 2 == 1) << k;
  HashTable::Free(&t);
}

TEST(BaseNumbers, PrimesAndLogs) {
  struct {
    uint32_t n;
    // 0 and 1 count as prime here. The squares 9, 25 and 49 catch a divisor search that stops
    // short of the root.
    int prime;
  } primes[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {9, 0}, {25, 0}, {49, 0}, {67, 1}, {65537, 1}, {65535, 0}};
  for (const auto& p : primes) EXPECT_EQ(IsPrime(p.n), p.prime) << p.n;
  struct {
    uint64_t n;
    // Rounded down: 1023 lies between 512 and 1024 and gives 9. The input 0, which has no
    // logarithm, gives 0.
    uint32_t log;
  } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1ull << 40, 40}};
  for (const auto& l : logs) EXPECT_EQ(FloorLog2(l.n), l.log) << l.n;
}

int Compare16(const void* a, const void* b) {
  // Both values widen to int first, so the difference cannot overflow.
  return *static_cast<const int16_t*>(a) - *static_cast<const int16_t*>(b);
}

TEST(HeapSort, SortsElementsOfAnySize) {
  ZdContext ctx{0};
  int16_t small[] = {5, 3, 4, 1, 2};
  ASSERT_EQ(HeapSort(&ctx, small, 5, sizeof(int16_t), Compare16), 0);
  EXPECT_EQ(std::vector<int16_t>(small, small + 5), (std::vector<int16_t>{1, 2, 3, 4, 5}));

  // 17 bytes of content, usually padded to 20, so elements cannot be moved as a single machine
  // word.
  struct Wide {
    uint32_t key;
    char pad[13];
  };
  std::vector<Wide> v(257);
  // 257 elements share at most 101 keys, so equal keys are certain and the check below allows
  // them.
  for (size_t i = 0; i < v.size(); i++) v[i].key = static_cast<uint32_t>((i * 7919) % 101);
  auto byKey = [](const void* a, const void* b) {
    uint32_t x = static_cast<const Wide*>(a)->key, y = static_cast<const Wide*>(b)->key;
    // Compared rather than subtracted: the difference of unsigned keys wraps, and 0 minus
    // 3000000000 would come out positive.
    return x < y ? -1 : x > y ? 1 : 0;
  };
  ASSERT_EQ(HeapSort(&ctx, v.data(), v.size(), sizeof(Wide), byKey), 0);
  for (size_t i = 1; i < v.size(); i++) ASSERT_LE(v[i - 1].key, v[i].key) << i;
}

TEST(StrBuf, GrowsAndDetaches) {
  ZdContext ctx{0};
  StrBuf b;
  ASSERT_EQ(StrBuf::Init(&ctx, &b, "ab"), 0);
  EXPECT_EQ(b.capacity, 256u);
  std::string expect = "ab";
  for (int i = 0; i < 100; i++) {
    // Lengths run from 0 to 10, so empty appends are covered too. Together they add 495
    // characters, which takes the text past the first 256 bytes.
    ASSERT_EQ(StrBuf::Append(&b, "0123456789", i % 11), 0);
    expect.append("0123456789", i % 11);
  }
  // A length of -1 means up to the closing zero.
  ASSERT_EQ(StrBuf::Append(&b, std::string(1000, 'z').c_str(), -1), 0);
  expect += std::string(1000, 'z');
  // The text passes to the caller, who frees it with ZdFree; the builder keeps no pointer to it.
  char* text = StrBuf::Detach(&b);
  EXPECT_EQ(text, expect);
  EXPECT_EQ(b.text, nullptr);
  ZdFree(text);
}

// The name comes with a length because in the template it is followed by the closing bracket, not
// a zero. The result points into the map, so the map must stay unchanged while it is in use. Null
// for an unknown name makes the expansion fail.
const char* Lookup(void* user, const char* name, size_t length) {
  auto* map = static_cast<std::map<std::string, std::string>*>(user);
  auto it = map->find(std::string(name, length));
  return it == map->end() ? nullptr : it->second.c_str();
}

TEST(ExpandTemplate, Placeholders) {
  std::map<std::string, std::string> vars{{"MOD", "X"}, {"EV", "1.2"}, {"LONG", std::string(100, 'L')}};
  struct {
    const char* text;
    const char* expected;  // null: fails
  } cases[] = {
      {"a/$(MOD)/b", "a/X/b"},
      {"a/\\$(MOD)", "a/$(MOD)"},
      {"a/$MOD", nullptr},
      {"", ""},
      {"$(EV)$(MOD)", "1.2X"},
      {"$(NOPE)", nullptr},
      {"a$(MOD", nullptr},
      {"ends\\", nullptr},  // a lone backslash at the end escapes nothing
      {"\\\\x", "\\x"},
      {"a long literal run well past the thirty-two byte staging buffer $(MOD)!",
       "a long literal run well past the thirty-two byte staging buffer X!"},
  };
  ZdContext ctx{0};
  for (const auto& c : cases) {
    char* out = ExpandTemplate(&ctx, c.text, Lookup, &vars);
    if (!c.expected) {
      EXPECT_EQ(out, nullptr) << c.text;
    } else {
      ASSERT_NE(out, nullptr) << c.text;
      EXPECT_STREQ(out, c.expected) << c.text;
    }
    ZdFree(out);
  }
  // Two values of 100 characters make the result far longer than its template, so its size cannot
  // be taken from the template's.
  char* longer = ExpandTemplate(&ctx, "<$(LONG)$(LONG)>", Lookup, &vars);
  EXPECT_EQ(std::string(longer), "<" + vars["LONG"] + vars["LONG"] + ">");
  ZdFree(longer);
}

TEST(JoinItemName, JoinsWithBar) {
  ZdContext ctx{0};
  char* name = JoinItemName(&ctx, "a.zip", "b.txt");
  EXPECT_STREQ(name, "a.zip|b.txt");
  ZdFree(name);
}

}  // namespace
