// krt.sdb: geometry, the on-disk image byte by byte, open checks, record I/O and deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krt_constants.h"
#include "store/sdb.h"
#include "test_stream.h"

namespace {

// A small geometry: 2048 bytes, 16-byte blocks, 4 inodes -> 95 blocks, block table at 80,
// data at 272, file of 1792 bytes.
constexpr uint32_t kSize = 2048, kBlock = 16, kInodes = 4;
// The figures agree with (size - inodes x 8 - 304) / (block + 2): (2048 - 32 - 304) / 18 = 95. The
// block table follows the inodes at 48 + 4 x 8 = 80; its 95 two-byte entries end at 270, rounded
// up to 272. The data ends at 272 + 95 x 16 = 1792, already a multiple of 32.
constexpr uint32_t kBlocks = 95, kBlockTable = 80, kData = 272, kFile = 1792;

// Holds one in-memory file, one context and at most one handle per test. A test formats the file,
// opens it, then works on the current record, which SdbCreate, SdbFind and the walk select and
// which read, write and delete use without naming a key. Tests that need a second handle free the
// first and assign db again, so that TearDown releases the last one while the stream and the
// context still exist.
struct SdbFixture : ::testing::Test {
  ZdContext ctx{0};
  TestStream file;
  SdbHandle* db = nullptr;

  void Format(uint32_t size = kSize, uint32_t block = kBlock, uint32_t inodes = kInodes) {
    ASSERT_EQ(0, SdbFormat(&ctx, file.stream(), "1.2.3", size, block, inodes));
  }
  // The handle comes back with no mode set. Records can be used only after SdbSetMode.
  SdbHandle* Open() { return SdbOpen(&ctx, file.stream()); }
  void OpenWrite() {
    db = Open();
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(0, SdbSetMode(db, SDB_MODE_WRITE));
  }
  // Create makes the new record current, and the write goes to it. The record is still current
  // afterwards, so callers may use db->current directly.
  void Put(uint32_t key, const std::string& body) {
    ASSERT_EQ(0, SdbCreate(db, key, nullptr));
    ASSERT_EQ((int32_t)body.size(), SdbWrite(db, 0, body.data(), (uint32_t)body.size()));
  }
  // Failures come back as marker texts, so that a comparison with the expected body shows what
  // went wrong. The buffer of 0x10000 bytes is larger than the longest record, 0xFFFC, so one read
  // takes it all and the returned count gives the real size.
  std::string Get(uint32_t key) {
    if (SdbFind(db, key) != 0) return "<missing>";
    std::string out(0x10000, '\0');
    int32_t n = SdbRead(db, 0, out.data(), (uint32_t)out.size());
    if (n < 0) return "<error>";
    out.resize((size_t)n);
    return out;
  }
  // A zero entry in the block table means a free block. Counting starts at 1, because block 0 is
  // not handed out although its entry is zero as well.
  uint32_t FreeBlocks() const {
    uint32_t n = 0;
    for (uint32_t b = 1; b < db->header.blockCount; ++b) n += db->blocks[b] == 0;
    return n;
  }
  void TearDown() override { SdbFree(db); }
};

// The offsets follow from each other: 48 + 1200 x 8 = 9648 for the block table, 9648 + 1203 x 2 =
// 12054 rounded up to 12056 for the data, and 12056 + 1203 x 160 = 204536 padded to 204544 for the
// file.
TEST_F(SdbFixture, DefaultGeometryMatchesTheLayout) {
  Format(SDB_DEFAULT_FILE_SIZE, SDB_DEFAULT_BLOCK_SIZE, SDB_DEFAULT_INODES);
  EXPECT_EQ(204544u, file.data.size());
  EXPECT_EQ(0, memcmp(file.data.data(), "SGDB", 4));
  EXPECT_EQ(1u, file.U32(4));
  EXPECT_STREQ("1.2.3", (const char*)file.data.data() + 8);
  EXPECT_EQ(160u, file.U32(24));
  EXPECT_EQ(1203u, file.U32(28));
  EXPECT_EQ(48u, file.U32(32));
  EXPECT_EQ(1200u, file.U32(36));
  EXPECT_EQ(9648u, file.U32(40));
  EXPECT_EQ(12056u, file.U32(44));
  // Both tables and the data area must start out as zeros, since zero is what marks an inode or a
  // block as free. ASSERT stops at the first wrong byte instead of reporting each one.
  for (size_t i = 48; i < file.data.size(); ++i) ASSERT_EQ(0, file.data[i]) << i;
}

// For rows with ok 0 the last two fields are not looked at.
struct GeometryCase {
  const char* what;
  uint32_t size, block, inodes;
  int ok;
  uint32_t blockSize, blocks;
};

// In the shrinking row 1000 - 20 x 8 - 304 leaves 536 bytes. Blocks of 32 would give 536 / 34 =
// 15, fewer than the 20 inodes; 24 gives 536 / 26 = 20. In the huge row 0x40000000 inodes of 8
// bytes come to 2^33, which is 0 in 32 bits, so a wrapped product would let the size pass.
TEST_F(SdbFixture, FormatGeometry) {
  const GeometryCase cases[] = {
      {"small", kSize, kBlock, kInodes, 1, kBlock, kBlocks},
      {"block size rounded up to 8", kSize, 13, kInodes, 1, 16, kBlocks},
      {"block size shrinks until blocks >= inodes", 1000, 200, 20, 1, 24, 20},
      {"block size 0", kSize, 0, kInodes, 0, 0, 0},
      {"size exactly the table space gives no block", 8 * 4 + 304, 16, 4, 0, 0, 0},
      {"size below the table space", 100, 16, 4, 0, 0, 0},
      {"size far below a huge inode table", 4096, 16, 0x40000000u, 0, 0, 0},
      {"more than 65534 blocks", 4 * 1024 * 1024, 8, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh file and context for each row, so that neither an old image nor an old error can
    // satisfy the checks.
    TestStream f;
    ZdContext x{0};
    int rc = SdbFormat(&x, f.stream(), "v", c.size, c.block, c.inodes);
    if (!c.ok) {
      EXPECT_EQ(-1, rc) << c.what;
      EXPECT_EQ(ZD_E_SDB_GEOMETRY, x.error) << c.what;
      continue;
    }
    ASSERT_EQ(0, rc) << c.what;
    EXPECT_EQ(c.blockSize, f.U32(24)) << c.what;
    EXPECT_EQ(c.blocks, f.U32(28)) << c.what;
    EXPECT_EQ(0u, f.data.size() % 32) << c.what;
    EXPECT_EQ(f.U32(44) % 4, 0u) << c.what;
  }
}

TEST_F(SdbFixture, FormatFailsOnAShortWrite) {
  const int64_t cases[] = {0, 1, 3};  // header, first zero piece, a later piece
  for (int64_t writes : cases) {
    file.data.clear();
    // The number of writes that still succeed before the stream starts to fail.
    file.writesLeft = writes;
    EXPECT_EQ(-1, SdbFormat(&ctx, file.stream(), "v", kSize, kBlock, kInodes)) << writes;
    // The error path has to close the stream as well.
    EXPECT_EQ(0, file.openCount) << writes;
  }
}

// One record written through the database, then every byte of it located by hand.
TEST_F(SdbFixture, RecordImageByteByByte) {
  Format();
  // The offsets below hold for this geometry only, so a different size ends the test here.
  ASSERT_EQ(kFile, file.data.size());
  OpenWrite();
  const std::string body = "ABCDEFGHIJKLMNOPQRS";  // 19 bytes: two 16-byte blocks
  uint32_t inode = 0;
  ASSERT_EQ(0, SdbCreate(db, 0x11223344u, &inode));
  // The first record gets inode 1, because inode 0 stays reserved.
  EXPECT_EQ(1u, inode);
  ASSERT_EQ(19, SdbWrite(db, 0, body.data(), 19));
  // Inodes and block links also live in the handle's memory. Closing comes first because the
  // checks below look at the file's copy.
  ASSERT_EQ(0, SdbClose(db));

  // Inode 1 at 48 + 8: key, size 19, first block 1.
  EXPECT_EQ(0x11223344u, file.U32(56));
  // An inode is 8 bytes: a 32-bit key, a 16-bit size and a 16-bit first block.
  EXPECT_EQ(19u, file.U16(60));
  EXPECT_EQ(1u, file.U16(62));
  EXPECT_EQ(0u, file.U32(48) | file.U32(52));  // inode 0 untouched
  // Block table: 1 -> 2 -> end; blocks 0 and 3 free.
  EXPECT_EQ(0u, file.U16(kBlockTable + 0));
  // The entry of block n is at 80 + 2 x n and holds the next block of the chain; 0xFFFF ends it.
  EXPECT_EQ(2u, file.U16(kBlockTable + 2));
  EXPECT_EQ(0xFFFFu, file.U16(kBlockTable + 4));
  EXPECT_EQ(0u, file.U16(kBlockTable + 6));
  // Block n at data offset + n x 16; each body byte scrambled once.
  for (size_t i = 0; i < body.size(); ++i) {
    // For example byte 16, the 'Q', lies in the record's second block, which is block 2: 272 + 2 x
    // 16 + 0 = 304.
    size_t at = kData + (1 + i / kBlock) * kBlock + i % kBlock;
    ASSERT_EQ((uint8_t)(body[i] ^ KRT_SCRAMBLE_BYTE), file.data[at]) << i;
  }
  EXPECT_EQ(0, file.data[kData + 2 * kBlock + 3]);  // past the record end
  EXPECT_EQ(0, file.data[kData + kBlock - 1]);      // block 0 never written

  // And the handle reads it back plain after a fresh open.
  SdbFree(db);
  db = Open();
  ASSERT_NE(nullptr, db);
  ASSERT_EQ(0, SdbSetMode(db, SDB_MODE_READ));
  EXPECT_EQ(body, Get(0x11223344u));
}

// A record takes its size divided by 16, rounded up, but at least one block: 48 bytes take 3 and
// 49 take 4, while an empty record still holds one.
TEST_F(SdbFixture, ChainLengthFollowsTheSize) {
  Format();
  OpenWrite();
  const struct {
    uint32_t size, blocks;
  } cases[] = {{0, 1}, {1, 1}, {kBlock, 1}, {kBlock + 1, 2}, {3 * kBlock, 3}, {3 * kBlock + 1, 4}};
  uint32_t key = 100;
  for (const auto& c : cases) {
    uint32_t before = FreeBlocks();
    Put(key, std::string(c.size, 'x'));
    EXPECT_EQ(c.blocks, before - FreeBlocks()) << c.size;
    EXPECT_EQ(0, SdbCheckChain(db, db->current)) << c.size;
    EXPECT_EQ(std::string(c.size, 'x'), Get(key)) << c.size;
    // Get has just found the key again, so the current record is the one to delete. All its blocks
    // must return, or the next row would start with fewer.
    ASSERT_EQ(0, SdbDeleteCurrent(db));
    EXPECT_EQ(before, FreeBlocks());
    ++key;
  }
}

// Each row damages one field of a valid image; every one must fail the open with 0x2000007.
TEST_F(SdbFixture, OpenRejectsDamage) {
  Format();
  OpenWrite();
  // Twenty bytes need two blocks of 16, which gives the damage rows a chain with a link in it.
  Put(7, std::string(20, 'a'));  // inode 1: blocks 1, 2
  Put(8, "b");                   // inode 2: block 3
  ASSERT_EQ(0, SdbClose(db));
  SdbFree(db);
  db = nullptr;
  // Taken after the close and copied back before each row, so damage does not add up from row to
  // row.
  const std::vector<uint8_t> good = file.data;
  const size_t inode1 = 56, inode2 = 64, inode0 = 48;
  struct Damage {
    const char* what;
    void (*apply)(TestStream&);
  };
  // Offsets into an inode are +4 for the size and +6 for the first block. Some rows sit on an
  // edge: blocks run from 0 to 94, so 95 is the first number out of range, and the file of 1791
  // bytes lacks just the last byte of the data area. Inode 2 pointed at block 2 runs into the
  // chain of inode 1.
  const Damage cases[] = {
      {"magic", [](TestStream& f) { f.data[0] = 'X'; }},
      {"version 2", [](TestStream& f) { f.PutU32(4, 2); }},
      {"block size 0", [](TestStream& f) { f.PutU32(24, 0); }},
      {"block count above 65534", [](TestStream& f) { f.PutU32(28, 65535); }},
      {"inode table not at 48", [](TestStream& f) { f.PutU32(32, 52); }},
      {"block table offset off by 8", [](TestStream& f) { f.PutU32(40, kBlockTable + 8); }},
      {"data offset off by 4", [](TestStream& f) { f.PutU32(44, kData + 4); }},
      {"inode count disagrees with the offsets", [](TestStream& f) { f.PutU32(36, 5); }},
      {"data area beyond the file", [](TestStream& f) { f.data.resize(kData + kBlocks * kBlock - 1); }},
      {"file shorter than the header", [](TestStream& f) { f.data.resize(40); }},
      {"inode 0 in use", [](TestStream& f) { f.PutU16(inode0 + 6, 5); }},
      {"two inodes share a block", [](TestStream& f) { f.PutU16(inode2 + 6, 2); }},
      {"chain shorter than the size", [](TestStream& f) { f.PutU16(kBlockTable + 2, 0xFFFF); }},
      {"chain longer than the size", [](TestStream& f) {
         // Block 3 now leads to block 4, where the chain ends: two blocks for a record of one
         // byte.
         f.PutU16(kBlockTable + 6, 4);
         f.PutU16(kBlockTable + 8, 0xFFFF);
       }},
      {"chain through block 0", [](TestStream& f) { f.PutU16(kBlockTable + 2, 0); }},
      {"chain past the last block", [](TestStream& f) { f.PutU16(inode2 + 6, kBlocks); }},
      {"chain loops on itself", [](TestStream& f) {
         // With 60000 bytes the record calls for 3750 blocks, so the check cannot stop at the
         // expected length before the chain 1, 2, 1 has come round.
         f.PutU16(inode1 + 4, 60000);
         f.PutU16(kBlockTable + 4, 1);
       }},
  };
  for (const auto& c : cases) {
    file.data = good;
    c.apply(file);
    // Cleared so that the code checked below was set by this open.
    ctx.error = 0;
    SdbHandle* h = Open();
    EXPECT_EQ(nullptr, h) << c.what;
    EXPECT_EQ(ZD_E_SDB_DAMAGED, ctx.error) << c.what;
    EXPECT_EQ(0, file.openCount) << c.what;  // the stream is closed again
    SdbFree(h);
  }
  file.data = good;  // control: the undamaged image opens
  db = Open();
  ASSERT_NE(nullptr, db);
  // A successful open closes the stream too. The handle keeps the tables and opens the file again
  // when a mode is set.
  EXPECT_EQ(0, file.openCount);
}

TEST_F(SdbFixture, ShortTableReadFailsTheOpen) {
  Format();
  // The cuts fall inside the header (0 to 48), the inode table (48 to 80) and the block table (80
  // to 270), so each of the three reads comes up short in turn.
  const struct {
    const char* what;
    int64_t cut;
  } cases[] = {{"header", 20}, {"inode table", 60}, {"block table", kBlockTable + 10}};
  for (const auto& c : cases) {
    file.shortReadFrom = c.cut;
    ctx.error = 0;
    EXPECT_EQ(nullptr, Open()) << c.what;
    EXPECT_EQ(ZD_E_SDB_DAMAGED, ctx.error) << c.what;
  }
}

TEST_F(SdbFixture, CreatingAnExistingKeyReplacesIt) {
  Format();
  OpenWrite();
  Put(5, std::string(40, 'o'));
  // Taken while the 40-byte record holds its three blocks.
  uint32_t free = FreeBlocks();
  Put(5, "new");
  EXPECT_EQ("new", Get(5));
  EXPECT_EQ(free + 3 - 1, FreeBlocks());  // the old chain of 3 went back, the new one took 1
  SdbEntry e;
  int used = 0;
  // The walk shows that the old inode was released as well: a leftover would appear as a second
  // entry with the same key.
  for (int more = SdbFirst(db, &e); more == 1; more = SdbNext(db, &e)) ++used;
  EXPECT_EQ(1, used);
}

// Replacing a record when the database is full keeps the old record.
TEST_F(SdbFixture, ReplaceWithoutRoomKeepsTheOldRecord) {
  // The record that is replaced has key 1, so its size is the first of fill.
  struct Case {
    const char* what;
    uint32_t size, block, inodes;
    std::vector<uint32_t> fill;  // record sizes that use up the room, keys 1, 2, ...
    uint32_t err;
  };
  // Four inodes less the reserved one hold three records. In the other row blocks 1 to 3 are
  // usable: 161 bytes take two of 160, and 160 bytes take the last.
  const Case cases[] = {
      {"no free inode", kSize, kBlock, kInodes, {1, 1, 1}, ZD_E_SDB_NO_INODE},
      {"no free block", 1024, 160, 4, {161, 160}, ZD_E_SDB_NO_BLOCK},  // 4 blocks, block 0 unused
  };
  for (const auto& c : cases) {
    file.data.clear();
    SdbFree(db);
    db = nullptr;
    Format(c.size, c.block, c.inodes);
    OpenWrite();
    for (uint32_t i = 0; i < c.fill.size(); ++i) Put(i + 1, std::string(c.fill[i], 'f'));
    ctx.error = 0;
    // The old record's inode and blocks would make room, but they are not given up before the new
    // ones are secured. Replacing therefore needs one spare inode and one spare block.
    EXPECT_EQ(-1, SdbCreate(db, 1, nullptr)) << c.what;
    EXPECT_EQ(c.err, ctx.error) << c.what;
    EXPECT_EQ(std::string(c.fill[0], 'f'), Get(1)) << c.what;
  }
}

TEST_F(SdbFixture, WriteThatRunsOutOfBlocksGivesThemBack) {
  Format();
  OpenWrite();
  Put(1, "x");
  uint32_t free = FreeBlocks();
  // The record already has one block, so free + 2 blocks call for free + 1 new ones, one more than
  // there are.
  std::string huge((free + 2) * kBlock, 'h');
  ctx.error = 0;
  EXPECT_EQ(-1, SdbWrite(db, 0, huge.data(), (uint32_t)huge.size()));
  EXPECT_EQ(ZD_E_SDB_NO_BLOCK, ctx.error);
  EXPECT_EQ(free, FreeBlocks());
  // The first byte is still the old one, so room for the whole write must be found before any data
  // goes out.
  EXPECT_EQ("x", Get(1));
  EXPECT_EQ(0, SdbCheckChain(db, db->current));
}

TEST_F(SdbFixture, FailedWriteGivesBlocksBack) {
  Format();
  OpenWrite();
  Put(1, "x");
  uint32_t free = FreeBlocks();
  // Forty bytes need three blocks, two of them new, so the failure comes after the chain has been
  // extended.
  file.writesLeft = 1;  // the first block goes out, the second fails
  EXPECT_EQ(-1, SdbWrite(db, 0, std::string(40, 'w').data(), 40));
  // Lifts the limit again, so that the stream works for the rest of the test.
  file.writesLeft = -1;
  EXPECT_EQ(free, FreeBlocks());
  // The size and the chain stay as they were. The content is not compared, because the block that
  // went out lies over the old first byte.
  EXPECT_EQ(1u, db->inodes[db->current].size);
  EXPECT_EQ(0, SdbCheckChain(db, db->current));
}

// The rows share one record and build on each other. An offset or a length of 0xFFFC is refused
// outright, 0xFFFB is the longest single write, and the last row asks for 10 + 65531 = 65541 bytes
// but is cut to 65522 so that the end stays at 65532. The default geometry is used because this
// takes 410 blocks of 160.
TEST_F(SdbFixture, WriteLimits) {
  Format(SDB_DEFAULT_FILE_SIZE, SDB_DEFAULT_BLOCK_SIZE, 8);
  OpenWrite();
  ASSERT_EQ(0, SdbCreate(db, 1, nullptr));
  std::vector<uint8_t> big(0x10000, 'z');
  const struct {
    uint32_t offset, length;
    int32_t result;
    uint32_t err;
  } cases[] = {
      {0xFFFC, 1, -1, ZD_E_SDB_RANGE},
      {0, 0xFFFC, -1, ZD_E_SDB_RANGE},
      {0, 0xFFFB, 0xFFFB, 0},
      {10, 0xFFFB, 0xFFFC - 10, 0},  // cut so that the record ends at 0xFFFC
  };
  for (const auto& c : cases) {
    ctx.error = 0;
    EXPECT_EQ(c.result, SdbWrite(db, c.offset, big.data(), c.length)) << c.offset << "+" << c.length;
    EXPECT_EQ(c.err, ctx.error);
  }
  EXPECT_EQ(0xFFFCu, db->inodes[db->current].size);
}

TEST_F(SdbFixture, ModesGuardEveryOperation) {
  Format();
  db = Open();
  ASSERT_NE(nullptr, db);
  char buf[4];
  // The calls run while the array is built, in row order and before any mode is set; the loop
  // below just looks at the results.
  struct {
    const char* what;
    int rc;
  } closed[] = {
      {"create", SdbCreate(db, 1, nullptr)},
      {"read", SdbRead(db, 0, buf, 4)},
      {"commit", SdbCommit(db)},
      {"set version", SdbSetVersion(db, "x")},
  };
  for (const auto& c : closed) EXPECT_EQ(-1, c.rc) << c.what;
  EXPECT_EQ(ZD_E_SDB_MODE_NEEDED, ctx.error);
  EXPECT_EQ(-1, SdbSetMode(db, 3));
  EXPECT_EQ(ZD_E_SDB_BAD_MODE, ctx.error);
  ASSERT_EQ(0, SdbSetMode(db, SDB_MODE_READ));
  EXPECT_EQ(1, file.lastMode);
  // A mode cannot be changed in place: the handle has to be closed first, even to go from reading
  // to writing.
  EXPECT_EQ(-1, SdbSetMode(db, SDB_MODE_WRITE));
  EXPECT_EQ(ZD_E_SDB_OPEN_TWICE, ctx.error);
  ctx.error = 0;
  // Read mode lets reads through but still refuses create.
  EXPECT_EQ(-1, SdbCreate(db, 1, nullptr));
  EXPECT_EQ(ZD_E_SDB_MODE_NEEDED, ctx.error);
  // Setting a mode selects no record, so a read before SdbFind or a walk has nothing to work on.
  EXPECT_EQ(-1, SdbRead(db, 0, buf, 4));
  EXPECT_EQ(ZD_E_SDB_NO_CURRENT, ctx.error);
  EXPECT_EQ(-1, SdbFind(db, 42));
  EXPECT_EQ(ZD_E_SDB_NOT_FOUND, ctx.error);
  EXPECT_EQ(0, SdbClose(db));
  EXPECT_EQ(0, file.openCount);
}

TEST_F(SdbFixture, DeleteRangeAndPrune) {
  Format(SDB_DEFAULT_FILE_SIZE, SDB_DEFAULT_BLOCK_SIZE, 16);
  // Keys on both sides of each boundary, with the smallest and the largest 32-bit value. The range
  // that ends at 0xFFFFFFFF would trip a comparison with end + 1, which wraps to 0.
  const uint32_t keys[] = {0, 1, 5, 0x0FFFFFFF, 0x10000000, 0xFFFFFFFF};
  struct Case {
    const char* what;
    int prune;
    SdbRange range;
    int deleted;
    std::vector<uint32_t> left;
  };
  const Case cases[] = {
      {"prune keeps 1..0x0FFFFFFF", 1, {1, 0x0FFFFFFF}, 3, {1, 5, 0x0FFFFFFF}},
      {"range includes both ends", 0, {1, 5}, 2, {0, 0x0FFFFFFF, 0x10000000, 0xFFFFFFFF}},
      {"range of one key", 0, {0xFFFFFFFF, 0xFFFFFFFF}, 1, {0, 1, 5, 0x0FFFFFFF, 0x10000000}},
      {"empty range", 0, {6, 5}, 0, {0, 1, 5, 0x0FFFFFFF, 0x10000000, 0xFFFFFFFF}},
  };
  for (const auto& c : cases) {
    SdbFree(db);
    file.data.clear();
    Format(SDB_DEFAULT_FILE_SIZE, SDB_DEFAULT_BLOCK_SIZE, 16);
    OpenWrite();
    for (uint32_t k : keys) Put(k, "r");
    // Prune removes what lies outside the ranges and takes a count of them; delete removes what
    // lies inside its single range. Both answer the number of records removed.
    int n = c.prune ? SdbPruneOutside(db, &c.range, 1) : SdbDeleteRange(db, &c.range);
    EXPECT_EQ(c.deleted, n) << c.what;
    std::vector<uint32_t> left;
    SdbEntry e;
    // The walk gives the remaining keys in the order they were put in, so the expected lists can
    // be compared without sorting.
    for (int more = SdbFirst(db, &e); more == 1; more = SdbNext(db, &e)) left.push_back(e.key);
    EXPECT_EQ(c.left, left) << c.what;
  }
}

// An id must lie in each of the ranges. Here both overlap in 15 to 20: 12 is only in the first, 25
// only in the second. With a count of 0 there is no range to fail, so any id passes.
TEST(SdbRanges, IdInAllRanges) {
  const SdbRange two[] = {{10, 20}, {15, 30}};
  EXPECT_TRUE(IdInAllRanges(two, 2, 15));
  EXPECT_TRUE(IdInAllRanges(two, 2, 20));
  EXPECT_FALSE(IdInAllRanges(two, 2, 12));
  EXPECT_FALSE(IdInAllRanges(two, 2, 25));
  EXPECT_TRUE(IdInAllRanges(two, 0, 99));
}

TEST_F(SdbFixture, CommitPersistsAndSetVersionRewritesTheHeader) {
  Format();
  OpenWrite();
  Put(9, "persisted");
  // The version field runs from byte 8 to byte 24, which leaves room for 15 characters and the
  // closing zero.
  ASSERT_EQ(0, SdbSetVersion(db, "2026.12.19-long-text"));
  // Commit writes the changes out and leaves the handle usable.
  ASSERT_EQ(0, SdbCommit(db));
  EXPECT_EQ(1, file.openCount);  // reopened in the same mode
  EXPECT_EQ(3, file.lastMode);
  EXPECT_STREQ("2026.12.19-long", (const char*)file.data.data() + 8);  // 15 characters kept
  // A new handle has to take everything from the file, so what it finds was really stored.
  SdbFree(db);
  db = Open();
  ASSERT_NE(nullptr, db);
  ASSERT_EQ(0, SdbSetMode(db, SDB_MODE_READ));
  EXPECT_EQ("persisted", Get(9));
  EXPECT_STREQ("2026.12.19-long", db->header.versionText);
}

}  // namespace
