// The verdict cache: one clean path per volume, matched ignoring case, and a store that a
// write during the scan makes void.
#include <gtest/gtest.h>

#include "verdict_cache.h"

using fsf::VerdictCache;

TEST(VerdictCache, RemembersTheLastCleanPathIgnoringCase) {
  VerdictCache c;
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 0);
  c.Store(u"\\a.txt", c.Generation());
  EXPECT_EQ(c.Lookup(u"\\A.TXT"), 1);
  EXPECT_EQ(c.Lookup(u"\\a.txt2"), 0);
  c.Store(u"\\b.txt", c.Generation());
  EXPECT_EQ(c.Lookup(u"\\a.txt"), 0) << "one entry per volume";
  c.Invalidate(u"\\B.txt");
  EXPECT_EQ(c.Lookup(u"\\b.txt"), 0);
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
}
