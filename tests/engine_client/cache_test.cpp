// The clean-name cache: eviction order, exact names, the heap's free list, the client's
// name conversion, and several processes working on one mapping at once.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "krtengine_limits.h"
#include "name_cache.h"
#include "qnzplat/devtool.h"
#include "support/byte_order.h"

namespace {

// Tests a name set that lives in a shared mapping, mostly through SharedNameSet and once through
// the UTF-16 client on top of it. One temporary device is created for the whole process and its
// path kept here, so that helper processes can be started on the same device. Each fixture test
// opens a mapping under its own name, works on it, and often ends by walking the raw words with
// ExpectConsistent. Damage tests write into those words directly, and the process tests need Open
// first, because it sets the name handed to the helpers.
std::string gDevice;

// Small sets so that eviction is easy to reach: two buckets, 16 free-list pairs.
const uint32_t kSmallArgument = 16;
// The 40 bytes before the heap cover two buckets, the heap header takes 8 x (16 + 3) = 152, and
// each entry with a six-character name takes a 28-byte block. Five entries give 332 bytes, with
// nothing to spare, so a sixth name must evict one.
uint32_t SmallSize(int entriesOfSixChars) { return 40 + 8 * (kSmallArgument + 3) + 28 * entriesOfSixChars; }

class NameCacheTest : public ::testing::Test {
 protected:
  // Returns early when the suite is set up again in the same process, for example under test
  // repetition, since the device is already attached.
  static void SetUpTestSuite() {
    if (!gDevice.empty()) return;
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("namecache", nullptr, dir, sizeof dir), 0);
    gDevice = dir;
    ASSERT_EQ(PlatAttachDevice(dir), 0);
  }
  // Also runs after a failed assertion, so tests need no clean-up of their own. Detach comes first
  // because Destroy ends the object.
  void TearDown() override {
    for (SharedNameSet* s : sets_) {
      s->Detach();
      SharedNameSet::Destroy(s);
    }
  }
  SharedNameSet* Open(uint32_t size, uint32_t argument) {
    // Taking the name from the running test keeps tests on the shared device from meeting in one
    // mapping. It is stored because Helper passes it on.
    name_ = std::string("T") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::u16string wide(name_.begin(), name_.end());
    SharedNameSet* s = SharedNameSet::Create(wide.c_str(), size, argument);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    // Only a new mapping is laid out here; opening an existing one must keep its contents, which
    // the process tests rely on.
    EXPECT_EQ(s->InitIfNew(), NAMESET_OK);
    sets_.push_back(s);
    return s;
  }
  // Runs the helper to its end and returns its exit code, or -1 if it did not exit normally. The
  // arguments are device, mapping name, size, bucket argument, then the command, so size and
  // argument must equal those given to Open.
  int Helper(const std::vector<std::string>& args, uint32_t size, uint32_t argument) {
    std::vector<std::string> all = {HelperPath(), gDevice, name_, std::to_string(size), std::to_string(argument)};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      // The pointers refer to the strings in all, which must stay unchanged until execv.
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and stream flushing inherited
      // from the test process, and 127 shows up as the helper's result.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string HelperPath() {
    const char* out = getenv("QNZ_OUT_DIR");
    return std::string(out ? out : ".") + "/name_cache_helper";
  }
  std::vector<SharedNameSet*> sets_;
  std::string name_;
};

// Walks every structure of the mapping and checks that they agree.
void ExpectConsistent(SharedNameSet* s) {
  const uint8_t* b = s->base;
  auto word = [&](uint32_t at) { return *reinterpret_cast<const uint32_t*>(b + at); };
  const uint32_t buckets = word(NC_BUCKETS), heap = word(NC_HEAP_OFFSET);
  std::set<uint32_t> chained;
  uint64_t used = 0;
  for (uint32_t i = 0; i < buckets; ++i) {
    for (uint32_t e = word(NC_BUCKET_HEADS + 4 * i); e; e = word(e + NE_NEXT)) {
      // A repeated entry means a loop or two chains joined, and stopping here also keeps the walk
      // from running forever.
      ASSERT_TRUE(chained.insert(e).second) << "entry in two chains";
      ASSERT_LT(chained.size(), 100000u);
      const char* n = reinterpret_cast<const char*>(b + e + NE_NAME);
      EXPECT_EQ(SharedNameSet::Bucket(n, buckets), i);
      // The word before an entry is its block header: the low 24 bits are the block's size, the
      // top byte a check value.
      used += word(e - 4) & 0xFFFFFF;
    }
  }
  EXPECT_EQ(chained.size(), word(NC_ENTRIES));
  size_t linked = 0;
  uint32_t prev = 0;
  // Follows the recency list from oldest to newest, with prev checking each backward link; after
  // the loop prev must be the newest entry, or 0 for an empty list.
  for (uint32_t e = word(NC_OLDEST); e; prev = e, e = word(e + NE_NEWER)) {
    ASSERT_TRUE(chained.count(e)) << "recency entry not in any chain";
    EXPECT_EQ(word(e + NE_OLDER), prev);
    // The list cannot be longer than the set of chained entries, so a ring is caught instead of
    // followed endlessly.
    ASSERT_LE(++linked, chained.size());
  }
  EXPECT_EQ(linked, chained.size());
  EXPECT_EQ(word(NC_NEWEST), prev);
  uint64_t freeSum = 0;
  uint32_t lastEnd = 0;
  for (uint32_t i = 0; i <= s->HeapWord(NH_PAIR_CAPACITY); ++i) {
    const uint32_t size = s->HeapWord(NH_PAIRS + 8 * i), at = s->HeapWord(NH_PAIRS + 8 * i + 4);
    if (!size) break;
    // Strictly greater: a free block starting exactly where the last one ended should have been
    // merged with it.
    EXPECT_GT(at, lastEnd) << "free list sorted and coalesced";
    lastEnd = at + size;
    freeSum += size;
  }
  EXPECT_EQ(freeSum, s->HeapWord(NH_FREE));
  // Every heap byte is either in a chained entry's block or on the free list, so a leaked or
  // doubly counted block breaks this sum.
  EXPECT_EQ(used + freeSum, s->HeapWord(NH_CAPACITY));
  (void)heap;
}

TEST_F(NameCacheTest, LayoutAsKrtengineOpensIt) {
  SharedNameSet* s = Open(KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Word(NC_BUCKETS), 125u);
  // 32 bytes of fixed words and 125 bucket heads of 4 bytes. With the heap header and capacity
  // below, 532 + 8024 + 251444 = 260000 bytes; the single free pair covers the whole capacity and
  // starts right after the header.
  EXPECT_EQ(s->Word(NC_HEAP_OFFSET), 532u);
  EXPECT_EQ(s->HeapWord(NH_HEADER_SIZE), 8024u);
  EXPECT_EQ(s->HeapWord(NH_CAPACITY), 251444u);
  EXPECT_EQ(s->HeapWord(NH_PAIRS), 251444u);
  EXPECT_EQ(s->HeapWord(NH_PAIRS + 4), 8024u);
}

TEST_F(NameCacheTest, WalkNamesAreEvictedBeforeTouchedOnes) {
  SharedNameSet* s = Open(SmallSize(5), kSmallArgument);
  ASSERT_NE(s, nullptr);
  for (const char* n : {"name-a", "name-b", "name-c"}) ASSERT_EQ(s->Touch(n), NAMESET_OK);
  // Added after three touched names, yet first to be evicted: Add ranks a name below those that
  // were touched.
  ASSERT_EQ(s->Add("name-w"), NAMESET_OK);
  // The fifth name fills the set, so the Add that follows finds no room and the next Touch has to
  // evict.
  ASSERT_EQ(s->Touch("name-d"), NAMESET_OK);
  EXPECT_EQ(s->Add("name-x"), NAMESET_MISS) << "Add never evicts";
  ASSERT_EQ(s->Touch("name-e"), NAMESET_OK);
  EXPECT_EQ(s->Contains("name-w"), NAMESET_MISS) << "the walk's name went first";
  ASSERT_EQ(s->Touch("name-a"), NAMESET_OK);  // now the newest
  // The order from oldest is now b, c, d, e, a. Without the renewed touch, name-a would be the one
  // to go.
  ASSERT_EQ(s->Touch("name-f"), NAMESET_OK);
  EXPECT_EQ(s->Contains("name-b"), NAMESET_MISS);
  for (const char* n : {"name-a", "name-c", "name-d", "name-e", "name-f"}) EXPECT_EQ(s->Contains(n), NAMESET_OK) << n;
  ExpectConsistent(s);
}

TEST_F(NameCacheTest, NamesAreComparedExactly) {
  SharedNameSet* s = Open(KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Add("\\Docs\\Name.txt"), NAMESET_OK);
  struct Case {
    const char* name;
    int answer;
  } cases[] = {{"\\Docs\\Name.txt", NAMESET_OK}, {"\\docs\\name.txt", NAMESET_MISS},
               {"\\Docs\\Name.tx", NAMESET_MISS}, {"\\Docs\\Name.txt2", NAMESET_MISS}};
  for (const Case& c : cases) EXPECT_EQ(s->Contains(c.name), c.answer) << c.name;
  // Only the four Contains calls are counted; the Add before them changed neither counter.
  EXPECT_EQ(s->Word(NC_HITS), 1u);
  EXPECT_EQ(s->Word(NC_MISSES), 3u);
}

TEST_F(NameCacheTest, HashReadsBytesAsSigned) {
  struct Case {
    const char* name;
    // The sign matters only for bytes from 0x80 up, so "a" is the plain case and the other two
    // would show a change to unsigned reading.
    uint32_t bucket;
  } cases[] = {{"a", 83}, {"\xc3\xa9", 50}, {"\x80\x80", 31}};
  for (const Case& c : cases) EXPECT_EQ(SharedNameSet::Bucket(c.name, 125), c.bucket);
}

TEST_F(NameCacheTest, FreeListCoalescesBackToOnePair) {
  SharedNameSet* s = Open(KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT);
  ASSERT_NE(s, nullptr);
  std::vector<std::string> names;
  // The filler is 0 to 22 characters long, so blocks differ in size, and the number at the end
  // keeps the names distinct.
  for (int i = 0; i < 60; ++i) names.push_back("\\F\\" + std::string((i * 7) % 23, 'q') + std::to_string(i));
  for (const auto& n : names) ASSERT_EQ(s->Touch(n.c_str()), NAMESET_OK);
  // Removing every second name opens holes among live entries; removing the rest must then join
  // each freed block with its neighbours.
  for (size_t i = 0; i < names.size(); i += 2) ASSERT_EQ(s->Remove(names[i].c_str()), NAMESET_OK);
  ExpectConsistent(s);
  for (size_t i = 1; i < names.size(); i += 2) ASSERT_EQ(s->Remove(names[i].c_str()), NAMESET_OK);
  EXPECT_EQ(s->Remove(names[1].c_str()), NAMESET_MISS);
  EXPECT_EQ(s->Word(NC_ENTRIES), 0u);
  EXPECT_EQ(s->HeapWord(NH_PAIRS), s->HeapWord(NH_CAPACITY));
  // A pair of size 0 ends the free list, so exactly one pair is left.
  EXPECT_EQ(s->HeapWord(NH_PAIRS + 8), 0u);
  EXPECT_EQ(s->HeapWord(NH_FREE), s->HeapWord(NH_CAPACITY));
}

TEST_F(NameCacheTest, DamagedWordsNeverLeadOutsideTheMapping) {
  SharedNameSet* s = Open(SmallSize(5), kSmallArgument);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Touch("name-a"), NAMESET_OK);
  auto* w = reinterpret_cast<uint32_t*>(s->base);
  // Both heads are damaged because the test does not depend on which bucket the name hashes to.
  // The offset lies far beyond the 332-byte mapping.
  for (uint32_t i = 0; i < 2; ++i) w[NC_BUCKET_HEADS / 4 + i] = 0x7FFFFFF0u;
  EXPECT_EQ(s->Contains("name-a"), NAMESET_MISS);
  EXPECT_EQ(s->Remove("name-a"), NAMESET_MISS);
  // Four bytes for each of this many buckets is 2^32, which is 0 in 32-bit arithmetic, so a size
  // check done that way would be fooled.
  w[NC_BUCKETS / 4] = 0x40000000u;
  EXPECT_EQ(s->Touch("name-b"), NAMESET_MISS);
  EXPECT_EQ(s->Format(), NAMESET_MISS) << "a damaged layout is not formatted over";
}

// Each row damages the only entry of a full set the way a foreign writer could. The entry
// is then neither found, nor evicted, nor freed, and nothing but the counters changes. The
// set works on a heap copy of exactly the mapping's size, so that the sanitizer build also
// catches any read past the mapping's end.
TEST_F(NameCacheTest, DamagedEntryIsNeverUsed) {
  SharedNameSet* s = Open(SmallSize(1), kSmallArgument);  // room for one 6-character name
  ASSERT_NE(s, nullptr);
  // The real mapping's address is kept because s->base is switched to the copy and back for every
  // row.
  uint8_t* const mapped = s->base;
  std::vector<uint8_t> copy(s->size);
  struct Row {
    const char* what;
    // The function gets the entry's offset, not its address. The size rows write 24 and 64 into a
    // header whose true block size is 28, giving one block too small and one that overruns.
    void (*damage)(uint8_t* base, uint32_t entry);
  } rows[] = {
      {"name runs on to the mapping's end", [](uint8_t* b, uint32_t e) { memset(b + e + NE_NAME, 'x', 12); }},
      {"check byte does not match", [](uint8_t* b, uint32_t e) { b[e - 1] ^= 0x01; }},
      {"block smaller than the name needs", [](uint8_t* b, uint32_t e) { StoreLe32(b + e - 4, NameCacheBlockHeader(24)); }},
      {"block runs past the mapping", [](uint8_t* b, uint32_t e) { StoreLe32(b + e - 4, NameCacheBlockHeader(64)); }},
  };
  for (const Row& row : rows) {
    // Back to the real mapping, so that each row starts from a freshly formatted set with one
    // intact entry.
    s->base = mapped;
    ASSERT_EQ(s->Format(), NAMESET_OK);
    ASSERT_EQ(s->Touch("victim"), NAMESET_OK);
    memcpy(copy.data(), mapped, copy.size());
    s->base = copy.data();
    const uint32_t e = LoadLe32(copy.data() + NC_OLDEST);
    // The rows depend on this position: 12 bytes of 'x' reach the last byte of the mapping only if
    // the name field ends there.
    ASSERT_EQ(e + NE_NAME + 12, s->size) << "the entry fills the end of the mapping";
    row.damage(copy.data(), e);
    // Taken after the damage, so the comparison below shows only what the four calls changed.
    const std::vector<uint8_t> damaged = copy;
    EXPECT_EQ(s->Contains("victim"), NAMESET_MISS) << row.what;
    // The set has room for one name, so storing another means evicting the damaged entry, and
    // Touch has to give up instead.
    EXPECT_EQ(s->Touch("newone"), NAMESET_MISS) << row.what << ": the damaged entry is not evicted";
    EXPECT_EQ(s->Add("newtwo"), NAMESET_MISS) << row.what;
    EXPECT_EQ(s->Remove("victim"), NAMESET_MISS) << row.what;
    for (uint32_t at = 0; at < s->size; ++at) {
      // Lookups may count hits and misses, so those two words are left out of the comparison.
      if (at >= NC_HITS && at < NC_MISSES + 4) continue;
      ASSERT_EQ(copy[at], damaged[at]) << row.what << ": byte " << at << " changed";
    }
  }
  // TearDown detaches through s->base, and the copy is gone by then.
  s->base = mapped;
}

TEST_F(NameCacheTest, ClientNeverCachesANameThatDoesNotFit) {
  NameCacheClient client;
  name_ = "TClientLong";
  ASSERT_EQ(client.OpenNamed(u"TClientLong", KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT), 0);
  std::u16string fits = u"\\";
  while (fits.size() < 259) fits += u'a';  // 259 bytes of UTF-8
  std::u16string cjk = u"\\";
  // Only 91 UTF-16 units but 1 + 90 x 3 = 271 bytes, so this row shows that the limit counts UTF-8
  // bytes. The limit itself lies between 259, which fits, and 260.
  for (int i = 0; i < 90; ++i) cjk += u'\u4e2d';  // 271 bytes
  std::u16string cjkOther = cjk + u"x";
  struct Case {
    std::u16string path;
    int cached;
  } cases[] = {{fits, 1}, {fits + u"b", 0}, {cjk, 0}, {u"\\Mixed\u00e9\u4e2d.txt", 1}};
  for (const Case& c : cases) {
    // The client answers 1 or 0, unlike the NAMESET codes of the set below it.
    EXPECT_EQ(client.Touch(c.path.c_str()), c.cached);
    EXPECT_EQ(client.Contains(c.path.c_str()), c.cached);
  }
  EXPECT_EQ(client.Contains(cjkOther.c_str()), 0) << "two long names never meet under a cut prefix";
  EXPECT_EQ(client.Remove(fits.c_str()), 1);
  client.Close();
  // A closed client answers "not cached" rather than failing.
  EXPECT_EQ(client.Contains(u"\\x"), 0);
}

TEST_F(NameCacheTest, ProcessesShareEntriesAndTheSecondOpenDoesNotFormat) {
  SharedNameSet* s = Open(KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Touch("\\Mine.txt"), NAMESET_OK);
  // The helper opens the same mapping and must find the name, which it could not if its open had
  // formatted the set again.
  EXPECT_EQ(Helper({"contains", "\\Mine.txt"}, KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT), 0);
  EXPECT_EQ(Helper({"touch", "\\Theirs.txt"}, KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT), 0);
  EXPECT_EQ(s->Contains("\\Theirs.txt"), NAMESET_OK);
  EXPECT_EQ(s->Contains("\\Mine.txt"), NAMESET_OK);
  EXPECT_EQ(s->Word(NC_USERS), 1u) << "each helper attached and detached";
}

TEST_F(NameCacheTest, MutexLeftByADeadProcessCountsAsObtained) {
  SharedNameSet* s = Open(KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT);
  ASSERT_NE(s, nullptr);
  // Helper waits for the process to end, so the mutex's holder is certainly gone before the Touch
  // below.
  ASSERT_EQ(Helper({"abandon", "-"}, KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT), 0);
  EXPECT_EQ(s->Touch("\\After.txt"), NAMESET_OK);
  EXPECT_EQ(s->Contains("\\After.txt"), NAMESET_OK);
}

TEST_F(NameCacheTest, ConcurrentProcessesKeepTheSetConsistent) {
  // The argument gives 8 buckets, leaving 4096 - 64 - 536 = 3496 heap bytes. At 28 bytes or more
  // each, at most 124 entries fit, fewer than the 150 names in use, so eviction is certain.
  const uint32_t size = 4096, argument = 64;  // small: eviction and merging all the time
  SharedNameSet* s = Open(size, argument);
  ASSERT_NE(s, nullptr);
  std::vector<pid_t> pids;
  for (int p = 0; p < 4; ++p) {
    // Forks directly because Helper would wait for each child, and here all four must run
    // alongside this process.
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string h = HelperPath(), sz = std::to_string(size), arg = std::to_string(argument),
                        seed = std::to_string(17 + p);
      // The same argument order as in Helper, followed by the stress command's own values; each
      // child gets a different seed.
      execl(h.c_str(), h.c_str(), gDevice.c_str(), name_.c_str(), sz.c_str(), arg.c_str(), "stress", seed.c_str(),
            "3000", "150", (char*)nullptr);
      _exit(127);
    }
    pids.push_back(pid);
  }
  // The parent competes for the same 150 names, and results are ignored because only the final
  // state matters.
  for (int i = 0; i < 3000; ++i) s->Touch(("\\Stress\\" + std::to_string(i % 150)).c_str());
  // Every child must have ended before ExpectConsistent walks the mapping without the mutex.
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectConsistent(s);
  EXPECT_GT(s->Word(NC_ENTRIES), 0u);
}

}  // namespace
