// Paging memory bookkeeping over an in-memory swap area.
#include <gtest/gtest.h>

#include <vector>

#include "mem_swap.h"

namespace {

class PagingTest : public ::testing::Test {
 protected:
  void Make(uint32_t pageSize, uint32_t limit, uint32_t swapPages) {
    PgmOps ops = swap_.Ops(pageSize, limit, swapPages);
    pgm_ = PgmCreate(&ops);
    ASSERT_NE(pgm_, nullptr);
  }
  void TearDown() override { PgmDestroy(pgm_); }
  PgmCounters Counters() {
    PgmCounters c;
    PgmGetCounters(pgm_, &c);
    return c;
  }
  // Fills a block with its own marker and leaves it unlocked.
  PgmBlock* Marked(size_t size, unsigned char marker) {
    PgmBlock* b = PgmBlockAlloc(pgm_, size);
    if (!b) return nullptr;
    unsigned char* p = static_cast<unsigned char*>(PgmBlockLock(b));
    memset(p, marker, PgmBlockSize(b));
    PgmBlockUnlock(b);
    return b;
  }
  bool Holds(PgmBlock* b, unsigned char marker) {
    unsigned char* p = static_cast<unsigned char*>(PgmBlockLock(b));
    if (!p) return false;
    bool ok = true;
    for (size_t i = 0; i < PgmBlockSize(b); i++) ok = ok && p[i] == marker;
    PgmBlockUnlock(b);
    return ok;
  }
  MemSwap swap_;
  Pgm* pgm_ = nullptr;
};

TEST_F(PagingTest, LeastRecentlyUnlockedBlockIsSwappedOutAndBack) {
  Make(4096, 128, 2048);
  EXPECT_EQ(swap_.lastTruncate, 0u);  // creation empties the swap file
  std::vector<PgmBlock*> blocks;
  for (int i = 0; i < 129; i++) blocks.push_back(Marked(1, static_cast<unsigned char>(i)));
  EXPECT_FALSE(PgmBlockIsResident(blocks[0]));
  EXPECT_TRUE(PgmBlockIsResident(blocks[1]));
  EXPECT_EQ(Counters().residentPages, 128u);
  EXPECT_EQ(Counters().allocatedPages, 129u);
  // Locking the first again swaps the next least recently used (the second) out.
  ASSERT_TRUE(Holds(blocks[0], 0));
  EXPECT_FALSE(PgmBlockIsResident(blocks[1]));
  EXPECT_TRUE(Holds(blocks[1], 1));
  for (int i = 0; i < 129; i++) EXPECT_TRUE(Holds(blocks[i], static_cast<unsigned char>(i))) << i;
}

TEST_F(PagingTest, WholePagesAndLimits) {
  Make(4096, 4, 8);
  PgmBlock* one = PgmBlockAlloc(pgm_, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(PgmBlockSize(one), 4096u);
  PgmBlock* zero = PgmBlockAlloc(pgm_, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(PgmBlockSize(zero), 4096u);
  EXPECT_EQ(PgmBlockSize(PgmBlockAlloc(pgm_, 4097)), 8192u);
  EXPECT_EQ(PgmBlockAlloc(pgm_, 5 * 4096), nullptr);  // above the page limit: never fits
  EXPECT_EQ(swap_.writes, 0) << "a block that can never fit must not evict anything";
}

TEST_F(PagingTest, LockedBlocksAreNeverEvicted) {
  Make(1024, 2, 16);
  PgmBlock* a = Marked(1024, 'a');
  PgmBlock* b = Marked(1024, 'b');
  ASSERT_NE(PgmBlockLock(a), nullptr);
  ASSERT_NE(PgmBlockLock(b), nullptr);
  EXPECT_EQ(PgmBlockAlloc(pgm_, 1), nullptr);
  EXPECT_TRUE(PgmBlockIsResident(a));
  EXPECT_TRUE(PgmBlockIsResident(b));
  PgmBlockUnlock(a);
  PgmBlock* c = PgmBlockAlloc(pgm_, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(PgmBlockIsResident(a));
  EXPECT_TRUE(PgmBlockIsResident(b));
  PgmBlockUnlock(b);
}

TEST_F(PagingTest, LocksAreCounted) {
  Make(1024, 1, 16);
  PgmBlock* a = Marked(10, 'a');
  unsigned char* p1 = static_cast<unsigned char*>(PgmBlockLock(a));
  unsigned char* p2 = static_cast<unsigned char*>(PgmBlockLock(a));
  ASSERT_EQ(p1, p2);
  ASSERT_EQ(PgmBlockUnlock(a), 0);
  // Still locked once: the pointer in use must stay valid.
  EXPECT_EQ(PgmBlockAlloc(pgm_, 1), nullptr);
  EXPECT_TRUE(PgmBlockIsResident(a));
  EXPECT_EQ(p1[0], 'a');
  ASSERT_EQ(PgmBlockUnlock(a), 0);
  EXPECT_EQ(PgmBlockUnlock(a), -1);  // one unlock too many is refused
  EXPECT_NE(PgmBlockAlloc(pgm_, 1), nullptr);
  EXPECT_FALSE(PgmBlockIsResident(a));
}

TEST_F(PagingTest, SwapFailuresLeaveBlocksResidentAndNothingHalfSwapped) {
  Make(512, 2, 3);
  PgmBlock* a = Marked(1024, 'a');  // two pages
  swap_.failWrites = true;
  EXPECT_EQ(PgmBlockAlloc(pgm_, 1), nullptr);
  EXPECT_TRUE(PgmBlockIsResident(a));
  EXPECT_TRUE(Holds(a, 'a'));
  swap_.failWrites = false;
  PgmBlock* b = Marked(1024, 'b');  // swaps a out: slots 0 and 1
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(PgmBlockIsResident(a));
  // Swapping b out too would need two more slots; only one is left.
  EXPECT_EQ(PgmBlockAlloc(pgm_, 1), nullptr);
  EXPECT_TRUE(PgmBlockIsResident(b));
  EXPECT_TRUE(Holds(b, 'b'));
  // A failed swap-in keeps the block swapped out and its data safe.
  PgmBlockFree(b);
  swap_.failReads = true;
  EXPECT_EQ(PgmBlockLock(a), nullptr);
  swap_.failReads = false;
  EXPECT_TRUE(Holds(a, 'a'));
}

TEST_F(PagingTest, SwapFileShrinksOnlyAfterAThirdIsFreed) {
  Make(512, 1, 100);
  std::vector<PgmBlock*> blocks;
  for (int i = 0; i < 40; i++) blocks.push_back(Marked(1, static_cast<unsigned char>(i)));
  EXPECT_GT(swap_.file.size(), 0u);
  swap_.lastTruncate = ~0ull;
  for (int i = 0; i < 12; i++) PgmBlockFree(blocks[i]);
  EXPECT_EQ(swap_.lastTruncate, ~0ull) << "freeing less than a third must not truncate";
  PgmBlockFree(blocks[12]);
  // 40 -> 27 allocated: the swap file is cut behind the last used slot word (slots 13..38).
  EXPECT_EQ(swap_.lastTruncate, 2u * 32u * 512u);
  for (int i = 13; i < 40; i++) PgmBlockFree(blocks[i]);
  EXPECT_EQ(swap_.lastTruncate, 0u);  // the last block gone: the swap file is empty
  PgmCounters c = Counters();
  EXPECT_EQ(c.allocatedPages, 0u);
  EXPECT_EQ(c.residentPages, 0u);
}

TEST(PagingCreate, RejectsUnusableGeometry) {
  MemSwap swap;
  struct {
    uint32_t pageSize, limit;
  } bad[] = {{0, 128}, {4096, 0}};
  for (const auto& g : bad) {
    PgmOps ops = swap.Ops(g.pageSize, g.limit, 16);
    EXPECT_EQ(PgmCreate(&ops), nullptr) << g.pageSize << " " << g.limit;
  }
  // No swap slots at all: works while everything fits, then allocation fails.
  PgmOps ops = swap.Ops(512, 1, 0);
  Pgm* pgm = PgmCreate(&ops);
  ASSERT_NE(pgm, nullptr);
  EXPECT_NE(PgmBlockAlloc(pgm, 1), nullptr);
  EXPECT_EQ(PgmBlockAlloc(pgm, 1), nullptr);
  PgmDestroy(pgm);
}

}  // namespace
