// The verdict cache: clean paths per volume keyed as the file system resolves names, an
// eviction that keeps what is still looked up, and a store that a write during the scan
// makes void.
#include <gtest/gtest.h>

#include <string>

#include "verdict_cache.h"

using fsf::VerdictCache;

namespace {

// Paths of the length of small files in a few folders.
std::u16string Name(uint32_t i) {
  const std::string ascii = "\\bench\\d" + std::to_string(i % 26) + "\\f" + std::to_string(i) + ".txt";
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

TEST(VerdictCache, SpellingsTheFileSystemResolvesAlikeShareOneEntry) {
  struct Case {
    const char16_t* stored;
    const char16_t* asked;
    int hit;
  } const cases[] = {
      {u"\\a.txt", u"\\A.TXT", 1},
      {u"\\dir\\a.txt", u"/dir/a.txt", 1},
      {u"\\dir\\a.txt", u"\\\\dir\\\\a.txt\\", 1},
      {u"\\dir\\a.txt", u"dir\\a.txt", 1},
      {u"\\\u00e9t\u00e9.txt", u"\\\u00c9T\u00c9.TXT", 1},  // Latin-1 letters fold as the file system folds them
      {u"\\\u00ff.txt", u"\\\u0178.txt", 0},                 // ... and these two it keeps apart
      {u"\\a.txt", u"\\a.txt2", 0},
      {u"\\a.txt", u"\\a.tx", 0},
      {u"\\dir\\a.txt", u"\\dira.txt", 0},
  };
  for (const Case& c : cases) {
    VerdictCache cache;
    cache.Store(c.stored, cache.Generation());
    EXPECT_EQ(cache.Lookup(c.asked), c.hit) << "case " << &c - cases;
    // A write under any spelling of the same file forgets it.
    if (c.hit) {
      cache.Invalidate(c.asked);
      EXPECT_EQ(cache.Lookup(c.stored), 0);
    }
  }
}

TEST(VerdictCache, HoldsManyPathsAndEvictsThoseNotLookedUp) {
  VerdictCache c;
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 0);
  for (uint32_t i = 0; i < fsf::kVerdictEntries; ++i) c.Store(Name(i).c_str(), c.Generation());
  EXPECT_EQ(c.Count(), fsf::kVerdictEntries);
  for (uint32_t i = 0; i < fsf::kVerdictEntries; i += 997) EXPECT_EQ(c.Lookup(Name(i).c_str()), 1) << i;
  // Full: new paths push out paths nobody asked for since, never the ones just looked up.
  const uint32_t kept = 5;
  EXPECT_EQ(c.Lookup(Name(kept).c_str()), 1);
  for (uint32_t i = 0; i < 100; ++i) c.Store(Name(fsf::kVerdictEntries + i).c_str(), c.Generation());
  EXPECT_EQ(c.Count(), fsf::kVerdictEntries);
  EXPECT_EQ(c.Lookup(Name(kept).c_str()), 1);
  EXPECT_EQ(c.Lookup(Name(fsf::kVerdictEntries + 99).c_str()), 1);
  uint32_t left = 0;
  for (uint32_t i = 0; i < fsf::kVerdictEntries + 100; ++i) left += (uint32_t)c.Lookup(Name(i).c_str());
  EXPECT_EQ(left, fsf::kVerdictEntries);
  // Invalidated slots are reused; a name too long to key forgets everything.
  c.Invalidate(Name(kept).c_str());
  EXPECT_EQ(c.Lookup(Name(kept).c_str()), 0);
  EXPECT_EQ(c.Count(), fsf::kVerdictEntries - 1);
  c.Store(u"\\back.txt", c.Generation());
  EXPECT_EQ(c.Count(), fsf::kVerdictEntries);
  const std::u16string tooLong(fsf::kPathUnits, u'x');
  c.Store(tooLong.c_str(), c.Generation());
  EXPECT_EQ(c.Lookup(tooLong.c_str()), 0);
  c.Invalidate(tooLong.c_str());
  EXPECT_EQ(c.Count(), 0u);
  EXPECT_EQ(c.Lookup(u"\\back.txt"), 0);
}

TEST(VerdictCache, AWriteDuringTheScanVoidsItsStore) {
  VerdictCache c;
  // The cache is empty or holds another file: the write still counts.
  c.Store(u"\\other.txt", c.Generation());
  const uint32_t scanStarted = c.Generation();
  c.Invalidate(u"\\a.txt");
  c.Store(u"\\a.txt", scanStarted);
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 0);
  // So does a reset of every verdict (new signatures, engine reloaded).
  const uint32_t again = c.Generation();
  c.Clear();
  c.Store(u"\\a.txt", again);
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 0);
  c.Store(u"\\a.txt", c.Generation());
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 1);
  // A new shared epoch empties the cache once.
  c.SyncEpoch(7);
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 0);
  c.Store(u"\\a.txt", c.Generation());
  c.SyncEpoch(7);
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 1);
}
