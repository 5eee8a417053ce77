// The signature database krt.sdb: format, open with full checks, record I/O and deletion.
#include "store/sdb.h"

#include <string.h>

#include "base/zd_files.h"
#include "krt_constants.h"
#include "support/byte_order.h"

// Keeps records in a block file made of a header, an inode table, a table of 16-bit block links
// and a data area; a record is a chain of blocks reached through its inode. SdbOpen checks all of
// this, loads both tables and closes the stream; SdbSetMode reopens it for reading or writing.
// Record bytes are written at once, but inode and link changes stay in memory, flagged by changed,
// until SdbCommit, SdbClose or SdbFree stores them. Finding, walking and creating set current, the
// record that SdbRead, SdbWrite and SdbDeleteCurrent work on. Inode 0 and block 0 are never handed
// out, so 0 can mean none.
static uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// 0 when exactly n bytes were read at offset, else -1 (a short read leaves damage).
static int ReadAt(SdbHandle* db, uint64_t offset, void* buffer, uint32_t n) {
  if (StreamSeek(db->stream, (int64_t)offset, ZD_SEEK_SET) != (int64_t)offset) return -1;
  int32_t got = StreamRead(db->stream, buffer, (int32_t)n);
  return got == (int32_t)n ? 0 : -1;
}
// A failed seek or a short write gives -1 without choosing an error code; the callers set
// ZD_E_FILE_WRITE when the stream left none.
static int WriteAt(SdbHandle* db, uint64_t offset, const void* bytes, uint32_t n) {
  if (StreamSeek(db->stream, (int64_t)offset, ZD_SEEK_SET) != (int64_t)offset) return -1;
  int32_t put = StreamWrite(db->stream, bytes, (int32_t)n);
  return put == (int32_t)n ? 0 : -1;
}

// XOR with one fixed byte undoes itself, so the same routine serves SdbWrite and SdbRead. It does
// not depend on the position, so a record can be read from any offset.
static void Scramble(uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] ^= (uint8_t)KRT_SCRAMBLE_BYTE;
}

// Fields sit at fixed little-endian offsets that DecodeHeader must mirror. The version text starts
// at byte 8 and has to end by byte 24, where blockSize begins.
static void EncodeHeader(const SdbHeader* h, uint8_t* out) {
  memcpy(out, h->magic, 4);
  StoreLe32(out + 4, h->version);
  memcpy(out + 8, h->versionText, SDB_VERSION_TEXT_SIZE);
  StoreLe32(out + 24, h->blockSize);
  StoreLe32(out + 28, h->blockCount);
  StoreLe32(out + 32, h->inodeOffset);
  StoreLe32(out + 36, h->inodeCount);
  StoreLe32(out + 40, h->blockTableOffset);
  StoreLe32(out + 44, h->dataOffset);
}

static void DecodeHeader(const uint8_t* in, SdbHeader* h) {
  memcpy(h->magic, in, 4);
  h->version = LoadLe32(in + 4);
  memcpy(h->versionText, in + 8, SDB_VERSION_TEXT_SIZE);
  // The bytes from the file need not contain a terminator, so the last one is forced to zero.
  h->versionText[SDB_VERSION_TEXT_SIZE - 1] = 0;
  h->blockSize = LoadLe32(in + 24);
  h->blockCount = LoadLe32(in + 28);
  h->inodeOffset = LoadLe32(in + 32);
  h->inodeCount = LoadLe32(in + 36);
  h->blockTableOffset = LoadLe32(in + 40);
  h->dataOffset = LoadLe32(in + 44);
}

// Clears the whole field first, so a shorter text leaves nothing of a longer one. Text that does
// not fit is cut to leave room for the terminator, and null gives an empty version.
static void SetVersionText(SdbHeader* h, const char* text) {
  memset(h->versionText, 0, sizeof(h->versionText));
  if (!text) return;
  size_t n = strlen(text);
  if (n > SDB_VERSION_TEXT_SIZE - 1) n = SDB_VERSION_TEXT_SIZE - 1;
  memcpy(h->versionText, text, n);
}

// Computed in 64 bits because blockCount times blockSize can exceed 32. With dataOffset 1024 and
// 10 blocks of 128 bytes the data ends at 2304, which is then rounded up to SDB_FILE_ALIGN.
static uint64_t PaddedFileLength(const SdbHeader* h) {
  return RoundUp((uint64_t)h->dataOffset + (uint64_t)h->blockCount * h->blockSize, SDB_FILE_ALIGN);
}

// ---- format ----

int SdbFormat(ZdContext* ctx, EngineStream* stream, const char* versionText, uint32_t size,
              uint32_t blockSize, uint32_t inodes) {
  int64_t bs = (int64_t)RoundUp(blockSize, SDB_BLOCK_ALIGN);
  // The table space is checked before it is taken off the size, in signed 64-bit arithmetic.
  int64_t reserved = (int64_t)SDB_INODE_SIZE * inodes + SDB_FORMAT_RESERVE;
  if (bs == 0 || (int64_t)size < reserved) {
    ZdSetError(ctx, ZD_E_SDB_GEOMETRY);
    return -1;
  }
  int64_t room = (int64_t)size - reserved;
  // Each block costs its data plus its entry in the link table. With 2-byte links, a room of 13000
  // and blocks of 128 bytes give 13000 / 130 = 100 blocks.
  int64_t blocks = room / (bs + SDB_BLOCK_LINK_SIZE);
  // Every record, even an empty one, holds at least one block, so blocks are made smaller until
  // there are at least as many as inodes. In the example above, 120 inodes would force a smaller
  // block size.
  while (blocks < (int64_t)inodes) {
    bs -= SDB_BLOCK_ALIGN;
    if (bs <= 0) break;
    blocks = room / (bs + SDB_BLOCK_LINK_SIZE);
  }
  // Either no block size was small enough, or there are more blocks than allowed; block numbers
  // are stored in 16 bits, both in the link table and in firstBlock.
  if (bs <= 0 || blocks > (int64_t)SDB_MAX_BLOCKS) {
    ZdSetError(ctx, ZD_E_SDB_GEOMETRY);
    return -1;
  }
  SdbHeader h;
  memset(&h, 0, sizeof(h));
  memcpy(h.magic, SDB_MAGIC, 4);
  h.version = SDB_FORMAT_VERSION;
  SetVersionText(&h, versionText);
  h.blockSize = (uint32_t)bs;
  h.blockCount = (uint32_t)blocks;
  h.inodeOffset = SDB_HEADER_SIZE;
  h.inodeCount = inodes;
  // CheckHeader recomputes these offsets and demands exact equality, so a change to the layout
  // here must be made there too.
  h.blockTableOffset = SDB_HEADER_SIZE + SDB_INODE_SIZE * inodes;
  h.dataOffset = (uint32_t)RoundUp((uint64_t)h.blockTableOffset + SDB_BLOCK_LINK_SIZE * (uint64_t)h.blockCount,
                                   SDB_DATA_ALIGN);
  uint8_t header[SDB_HEADER_SIZE];
  EncodeHeader(&h, header);

  if (StreamOpen(stream, ZD_MODE_WRITE | ZD_MODE_CREATE) != 0) return -1;
  int rc = -1;
  uint64_t total = PaddedFileLength(&h);
  uint64_t done = SDB_HEADER_SIZE;
  uint8_t zeros[SDB_ZERO_PIECE];
  memset(zeros, 0, sizeof(zeros));
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0) goto done;
  if (StreamWrite(stream, header, SDB_HEADER_SIZE) != (int32_t)SDB_HEADER_SIZE) goto done;
  // Zeros the file up to its padded length. Every inode then has firstBlock 0, which marks it
  // free, and the file is long enough for the length checks in CheckHeader.
  while (done < total) {
    uint32_t piece = total - done < SDB_ZERO_PIECE ? (uint32_t)(total - done) : SDB_ZERO_PIECE;
    if (StreamWrite(stream, zeros, (int32_t)piece) != (int32_t)piece) goto done;
    done += piece;
  }
  rc = 0;
done:
  if (StreamClose(stream) != 0) rc = -1;
  // Fills in a general write error only if nothing more exact was recorded.
  if (rc != 0 && ZdGetError(ctx) == 0) ZdSetError(ctx, ZD_E_FILE_WRITE);
  return rc;
}

// ---- chains ----

static uint32_t BlocksNeeded(uint32_t size, uint32_t blockSize) {
  // SdbCreate gives a new record one block while its size is still 0, so an empty record counts as
  // one block.
  if (size == 0) return 1;
  // Rounds up: with blocks of 128 bytes, 256 bytes need 2 blocks and 257 need 3. The sum is taken
  // in 64 bits so it cannot wrap.
  return (uint32_t)(((uint64_t)size + blockSize - 1) / blockSize);
}

// Walks the chain of one inode. With a bitmap, marks each block and fails on a block that an
// earlier chain already owns, so two records can never share blocks.
static int WalkChain(SdbHandle* db, uint32_t inode, uint8_t* owned) {
  const SdbInode* in = &db->inodes[inode];
  uint32_t need = BlocksNeeded(in->size, db->header.blockSize);
  uint32_t count = 0;
  uint32_t block = in->firstBlock;
  while (block != SDB_CHAIN_END) {
    // The count test also ends a chain that loops back on itself, since no chain may be longer
    // than its record size calls for.
    if (block == 0 || block >= db->header.blockCount || count >= need) return -1;
    if (owned) {
      // One bit per block: block 10 is bit 2 of byte 1.
      if (owned[block >> 3] & (1u << (block & 7))) return -1;
      owned[block >> 3] |= (uint8_t)(1u << (block & 7));
    }
    ++count;
    block = db->blocks[block];
  }
  // A chain that ends too early fails as well, so the size in the inode and the length of the
  // chain always agree.
  return count == need ? 0 : -1;
}

// Checks one used inode without the ownership bitmap, so it finds a broken or looping chain but
// not a block shared with another record; that check belongs to CheckAllChains.
int SdbCheckChain(SdbHandle* db, uint32_t inode) {
  if (inode == 0 || inode >= db->header.inodeCount || db->inodes[inode].firstBlock == 0 ||
      WalkChain(db, inode, nullptr) != 0) {
    ZdSetError(db->ctx, ZD_E_SDB_DAMAGED);
    return -1;
  }
  return 0;
}

// Lowest free block at or above from, 0 when none.
static uint32_t FindFreeBlock(const SdbHandle* db, uint32_t from) {
  // Starts at 1 even when from is 0, because block 0 is never part of a chain.
  for (uint32_t b = from < 1 ? 1 : from; b < db->header.blockCount; ++b) {
    if (db->blocks[b] == SDB_BLOCK_FREE) return b;
  }
  return 0;
}

// Frees every block after last and makes last the chain end again.
static void CutChainAfter(SdbHandle* db, uint32_t last) {
  // last itself stays in the chain. The range tests stop the walk at a bad link before it is used
  // as an index.
  uint32_t block = db->blocks[last];
  while (block != SDB_CHAIN_END && block != 0 && block < db->header.blockCount) {
    uint32_t next = db->blocks[block];
    db->blocks[block] = SDB_BLOCK_FREE;
    block = next;
  }
  db->blocks[last] = SDB_CHAIN_END;
}

// Grows the chain; *oldLast receives the block that ended it before, for undoing the growth.
static int GrowChain(SdbHandle* db, uint16_t first, uint32_t newSize, uint32_t* oldLast) {
  uint32_t bs = db->header.blockSize;
  uint32_t last = first;
  uint64_t capacity = bs;
  uint32_t steps = 0;
  // Finds the last block and adds up what the chain already holds, starting from the one block
  // every used inode has. The step count ends the walk if the links form a loop.
  while (db->blocks[last] != SDB_CHAIN_END) {
    last = db->blocks[last];
    if (last == 0 || last >= db->header.blockCount || ++steps > db->header.blockCount) {
      ZdSetError(db->ctx, ZD_E_SDB_DAMAGED);
      return -1;
    }
    capacity += bs;
  }
  *oldLast = last;
  uint32_t search = 1;
  uint32_t tail = last;
  // With 128-byte blocks, a chain of 2 holds 256 bytes; a newSize of 400 adds one block for 384
  // and another for 512. When the capacity already suffices, nothing is added.
  while (capacity < newSize) {
    uint32_t block = FindFreeBlock(db, search);
    if (block == 0) {
      // Running out of blocks gives back those taken in this call, so the record keeps its former
      // chain.
      CutChainAfter(db, last);
      ZdSetError(db->ctx, ZD_E_SDB_NO_BLOCK);
      return -1;
    }
    // The new block becomes the chain end right away, so the chain is well formed after each round
    // and CutChainAfter can undo it at any point.
    db->blocks[tail] = (uint16_t)block;
    db->blocks[block] = SDB_CHAIN_END;
    tail = block;
    // Lower blocks were already passed over as taken, so the next search need not look at them
    // again.
    search = block + 1;
    capacity += bs;
    db->changed = 1;
  }
  return 0;
}

// ---- open, modes, commit ----

static int Damaged(ZdContext* ctx) {
  ZdSetError(ctx, ZD_E_SDB_DAMAGED);
  return -1;
}

// Every field must match the layout and the tables and data area must lie inside the file.
static int CheckHeader(ZdContext* ctx, const SdbHeader* h, uint64_t fileLength) {
  if (memcmp(h->magic, SDB_MAGIC, 4) != 0 || h->version != SDB_FORMAT_VERSION) return Damaged(ctx);
  // A block size of 0 must be refused here, since BlocksNeeded, SdbRead and SdbWrite divide by it.
  if (h->blockSize == 0 || h->blockCount > SDB_MAX_BLOCKS) return Damaged(ctx);
  uint64_t inodeBytes = (uint64_t)SDB_INODE_SIZE * h->inodeCount;
  uint64_t blockBytes = (uint64_t)SDB_BLOCK_LINK_SIZE * h->blockCount;
  if (h->inodeOffset != SDB_HEADER_SIZE) return Damaged(ctx);
  if ((uint64_t)h->blockTableOffset != SDB_HEADER_SIZE + inodeBytes) return Damaged(ctx);
  if ((uint64_t)h->dataOffset != RoundUp((uint64_t)h->blockTableOffset + blockBytes, SDB_DATA_ALIGN))
    return Damaged(ctx);
  // The sum is taken in 64 bits, so large header values cannot wrap around and appear to fit. Only
  // the data area has to lie inside the file; the padding after it is not required.
  if ((uint64_t)h->dataOffset + (uint64_t)h->blockCount * h->blockSize > fileLength) return Damaged(ctx);
  // Bounds both tables by the real file length before LoadTables allocates memory from these
  // counts.
  if (inodeBytes + 8 >= fileLength || blockBytes >= fileLength || inodeBytes + blockBytes + 8 >= fileLength)
    return Damaged(ctx);
  return 0;
}

// Reads both tables through one buffer sized for the larger of them and unpacks them into arrays.
// The extra element in each allocation keeps the size above zero for empty tables. On failure the
// arrays stay in db, and SdbOpen frees them.
static int LoadTables(SdbHandle* db) {
  const SdbHeader* h = &db->header;
  uint64_t inodeBytes = (uint64_t)SDB_INODE_SIZE * h->inodeCount;
  uint64_t blockBytes = (uint64_t)SDB_BLOCK_LINK_SIZE * h->blockCount;
  uint8_t* raw = (uint8_t*)ZdAlloc(db->ctx, (size_t)(inodeBytes > blockBytes ? inodeBytes : blockBytes) + 1);
  db->blocks = (uint16_t*)ZdAllocZero(db->ctx, sizeof(uint16_t) * ((size_t)h->blockCount + 1));
  db->inodes = (SdbInode*)ZdAllocZero(db->ctx, sizeof(SdbInode) * ((size_t)h->inodeCount + 1));
  int rc = -1;
  if (!raw || !db->blocks || !db->inodes) goto done;
  if (ReadAt(db, h->blockTableOffset, raw, (uint32_t)blockBytes) != 0) {
    Damaged(db->ctx);
    goto done;
  }
  for (uint32_t i = 0; i < h->blockCount; ++i) db->blocks[i] = LoadLe16(raw + 2 * (size_t)i);
  if (ReadAt(db, h->inodeOffset, raw, (uint32_t)inodeBytes) != 0) {
    Damaged(db->ctx);
    goto done;
  }
  for (uint32_t i = 0; i < h->inodeCount; ++i) {
    // An inode takes 8 bytes: a 4-byte key, a 2-byte size and a 2-byte first block. The size field
    // therefore limits a record to 65535 bytes.
    const uint8_t* p = raw + 8 * (size_t)i;
    db->inodes[i].key = LoadLe32(p);
    db->inodes[i].size = LoadLe16(p + 4);
    db->inodes[i].firstBlock = LoadLe16(p + 6);
  }
  rc = 0;
done:
  ZdFree(raw);
  return rc;
}

static int CheckAllChains(SdbHandle* db) {
  // Inode 0 has to be free, because current uses 0 for no record and every search starts at 1, so
  // a record there would never be found.
  if (db->header.inodeCount > 0 && db->inodes[0].firstBlock != 0) return Damaged(db->ctx);
  uint8_t* owned = (uint8_t*)ZdAllocZero(db->ctx, ((size_t)db->header.blockCount + 7) / 8 + 1);
  if (!owned) return -1;
  int rc = 0;
  for (uint32_t i = 1; i < db->header.inodeCount && rc == 0; ++i) {
    // The bitmap is shared by all the walks, which is how a block used by two records shows up at
    // the second one.
    if (db->inodes[i].firstBlock != 0 && WalkChain(db, i, owned) != 0) rc = Damaged(db->ctx);
  }
  ZdFree(owned);
  return rc;
}

SdbHandle* SdbOpen(ZdContext* ctx, EngineStream* stream) {
  SdbHandle* db = (SdbHandle*)ZdAllocZero(ctx, sizeof(SdbHandle));
  if (!db) return nullptr;
  db->ctx = ctx;
  db->stream = stream;
  db->mode = SDB_MODE_CLOSED;
  if (!stream) {
    ZdSetError(ctx, ZD_E_SDB_NO_STREAM);
    ZdFree(db);
    return nullptr;
  }
  if (StreamOpen(stream, ZD_MODE_READWRITE) != 0) {
    ZdFree(db);
    return nullptr;
  }
  db->streamMode = ZD_MODE_READWRITE;
  int rc = -1;
  uint8_t raw[SDB_HEADER_SIZE];
  // Seeking to the end gives the real length that the header is checked against.
  int64_t length = StreamSeek(stream, 0, ZD_SEEK_END);
  if (length < (int64_t)SDB_HEADER_SIZE || ReadAt(db, 0, raw, SDB_HEADER_SIZE) != 0) {
    Damaged(ctx);
    goto done;
  }
  DecodeHeader(raw, &db->header);
  // The order matters: LoadTables trusts the counts CheckHeader has passed, and CheckAllChains
  // needs both tables in memory.
  if (CheckHeader(ctx, &db->header, (uint64_t)length) != 0) goto done;
  if (LoadTables(db) != 0) goto done;
  if (CheckAllChains(db) != 0) goto done;
  rc = 0;
done:
  // Closed on success too: the handle is returned in SDB_MODE_CLOSED and needs SdbSetMode before
  // record I/O. The stream is never released here, so it remains the caller's and must outlive the
  // handle.
  StreamClose(stream);
  if (rc != 0) {
    ZdFree(db->blocks);
    ZdFree(db->inodes);
    ZdFree(db);
    return nullptr;
  }
  return db;
}

int SdbSetMode(SdbHandle* db, int mode) {
  if (!db->stream) {
    ZdSetError(db->ctx, ZD_E_SDB_NO_STREAM);
    return -1;
  }
  // There is no direct change between reading and writing; SdbClose has to come first.
  if (db->mode != SDB_MODE_CLOSED) {
    ZdSetError(db->ctx, ZD_E_SDB_OPEN_TWICE);
    return -1;
  }
  int streamMode;
  if (mode == SDB_MODE_READ) {
    streamMode = ZD_MODE_READ;
  } else if (mode == SDB_MODE_WRITE) {
    streamMode = ZD_MODE_READWRITE;
  } else {
    ZdSetError(db->ctx, ZD_E_SDB_BAD_MODE);
    return -1;
  }
  // The mode is recorded only after the stream has opened, so a failure leaves the handle closed
  // and SdbSetMode can be tried again.
  if (StreamOpen(db->stream, streamMode) != 0) return -1;
  db->streamMode = streamMode;
  db->mode = mode;
  return 0;
}

// Write mode also satisfies calls that only read; read mode never satisfies a call with writeOnly
// set.
static int NeedMode(SdbHandle* db, int writeOnly) {
  if (db->mode == SDB_MODE_WRITE || (!writeOnly && db->mode == SDB_MODE_READ)) return 0;
  ZdSetError(db->ctx, ZD_E_SDB_MODE_NEEDED);
  return -1;
}

// Stores both tables in full, inodes first and then links, reusing one buffer. The header is left
// alone, since only its version text changes after formatting and SdbSetVersion writes that
// itself.
static int WriteTables(SdbHandle* db) {
  const SdbHeader* h = &db->header;
  size_t inodeBytes = (size_t)SDB_INODE_SIZE * h->inodeCount;
  size_t blockBytes = (size_t)SDB_BLOCK_LINK_SIZE * h->blockCount;
  uint8_t* raw = (uint8_t*)ZdAlloc(db->ctx, (inodeBytes > blockBytes ? inodeBytes : blockBytes) + 1);
  if (!raw) return -1;
  for (uint32_t i = 0; i < h->inodeCount; ++i) {
    uint8_t* p = raw + 8 * (size_t)i;
    StoreLe32(p, db->inodes[i].key);
    StoreLe16(p + 4, db->inodes[i].size);
    StoreLe16(p + 6, db->inodes[i].firstBlock);
  }
  int rc = WriteAt(db, h->inodeOffset, raw, (uint32_t)inodeBytes);
  if (rc == 0) {
    for (uint32_t i = 0; i < h->blockCount; ++i) StoreLe16(raw + 2 * (size_t)i, db->blocks[i]);
    rc = WriteAt(db, h->blockTableOffset, raw, (uint32_t)blockBytes);
  }
  ZdFree(raw);
  if (rc != 0 && ZdGetError(db->ctx) == 0) ZdSetError(db->ctx, ZD_E_FILE_WRITE);
  return rc;
}

int SdbCommit(SdbHandle* db) {
  if (NeedMode(db, 1) != 0) return -1;
  // With no pending table change there is nothing to write, and the stream stays open as it is.
  if (!db->changed) return 0;
  if (WriteTables(db) != 0) return -1;
  StreamClose(db->stream);
  if (StreamOpen(db->stream, db->streamMode) != 0) {
    // The stream is no longer open, so the mode must say so: SdbClose then does not close it a
    // second time, and later record calls fail with ZD_E_SDB_MODE_NEEDED.
    db->mode = SDB_MODE_CLOSED;
    return -1;
  }
  db->changed = 0;
  return 0;
}

int SdbClose(SdbHandle* db) {
  if (db->mode == SDB_MODE_CLOSED) return 0;
  int rc = 0;
  if (db->mode == SDB_MODE_WRITE) rc = SdbCommit(db);
  // The mode is tested again because a failed reopen in SdbCommit may already have closed the
  // handle. After a failed commit the stream is still closed, and rc keeps the -1.
  if (db->mode != SDB_MODE_CLOSED && StreamClose(db->stream) != 0) rc = -1;
  db->mode = SDB_MODE_CLOSED;
  db->current = 0;
  return rc;
}

// Goes through SdbClose, so pending changes are written here too, but the result is dropped. A
// caller that must know whether they were stored calls SdbClose first, as UpdateTxnCommit does.
void SdbFree(SdbHandle* db) {
  if (!db) return;
  SdbClose(db);
  ZdFree(db->blocks);
  ZdFree(db->inodes);
  ZdFree(db);
}

// Writes the header to the file at once, so neither changed nor SdbCommit is involved.
int SdbSetVersion(SdbHandle* db, const char* text) {
  if (NeedMode(db, 1) != 0) return -1;
  SetVersionText(&db->header, text);
  uint8_t raw[SDB_HEADER_SIZE];
  EncodeHeader(&db->header, raw);
  if (WriteAt(db, 0, raw, SDB_HEADER_SIZE) != 0) {
    if (ZdGetError(db->ctx) == 0) ZdSetError(db->ctx, ZD_E_FILE_WRITE);
    return -1;
  }
  return 0;
}

// ---- walking and finding ----

static int WalkFrom(SdbHandle* db, uint32_t from, SdbEntry* entry) {
  // Visits used inodes in table order, not key order. When none is left it returns 0, clears
  // current and leaves entry as it was.
  for (uint32_t i = from < 1 ? 1 : from; i < db->header.inodeCount; ++i) {
    if (db->inodes[i].firstBlock == 0) continue;
    db->current = i;
    entry->inode = i;
    entry->key = db->inodes[i].key;
    entry->size = db->inodes[i].size;
    return 1;
  }
  db->current = 0;
  return 0;
}

int SdbFirst(SdbHandle* db, SdbEntry* entry) { return WalkFrom(db, 1, entry); }

// Continues from current, which SdbFind and SdbCreate also move. After SdbDeleteCurrent or the end
// of a walk current is 0, so the next call starts again at inode 1.
int SdbNext(SdbHandle* db, SdbEntry* entry) { return WalkFrom(db, db->current + 1, entry); }

// A linear search in which the lowest matching inode wins. When the key is missing, current keeps
// its former value.
int SdbFind(SdbHandle* db, uint32_t key) {
  for (uint32_t i = 1; i < db->header.inodeCount; ++i) {
    if (db->inodes[i].firstBlock != 0 && db->inodes[i].key == key) {
      db->current = i;
      return 0;
    }
  }
  ZdSetError(db->ctx, ZD_E_SDB_NOT_FOUND);
  return -1;
}

// ---- record I/O ----

static int CurrentInUse(SdbHandle* db) {
  // current can point at a record that SdbDeleteRange or SdbPruneOutside has since deleted, as
  // neither resets it, so firstBlock is looked at again.
  if (db->current != 0 && db->current < db->header.inodeCount && db->inodes[db->current].firstBlock != 0)
    return 0;
  ZdSetError(db->ctx, ZD_E_SDB_NO_CURRENT);
  return -1;
}

// Block number that holds the index-th block of the chain, 0 when the chain is shorter.
static uint32_t ChainBlock(const SdbHandle* db, uint32_t first, uint32_t index) {
  uint32_t block = first;
  for (uint32_t i = 0; i < index; ++i) {
    if (block == 0 || block >= db->header.blockCount) return 0;
    block = db->blocks[block];
  }
  return block == 0 || block >= db->header.blockCount ? 0 : block;
}

// Block numbers count from 0 although block 0 is never used, so its space exists in the data area.
// With dataOffset 1024 and 128-byte blocks, block 3 starts at 1408.
static uint64_t BlockStart(const SdbHandle* db, uint32_t block) {
  return (uint64_t)db->header.dataOffset + (uint64_t)block * db->header.blockSize;
}

int32_t SdbRead(SdbHandle* db, uint32_t offset, void* buffer, uint32_t length) {
  if (NeedMode(db, 0) != 0 || CurrentInUse(db) != 0) return -1;
  const SdbInode* in = &db->inodes[db->current];
  uint32_t bs = db->header.blockSize;
  // Reading at or past the end is not an error; it returns 0 bytes.
  if (offset >= in->size) return 0;
  // Clips to the end of the record by subtracting, so a huge length cannot wrap. Size 300, offset
  // 250 and length 100 give 50 bytes.
  uint32_t n = length < (uint32_t)in->size - offset ? length : (uint32_t)in->size - offset;
  uint8_t* out = (uint8_t*)buffer;
  uint32_t block = ChainBlock(db, in->firstBlock, offset / bs);
  uint32_t inner = offset % bs;
  uint32_t done = 0;
  while (done < n) {
    // Bytes are still due but the chain has ended, so the links do not match the size.
    if (block == 0) return Damaged(db->ctx);
    // Those 50 bytes at offset 250 with 128-byte blocks start in the second block at inner 122:
    // the first piece is 6 bytes, the next 44 from the start of the third block.
    uint32_t piece = bs - inner < n - done ? bs - inner : n - done;
    if (ReadAt(db, BlockStart(db, block) + inner, out + done, piece) != 0) return Damaged(db->ctx);
    done += piece;
    inner = 0;
    block = db->blocks[block];
    if (block == SDB_CHAIN_END || block >= db->header.blockCount) block = 0;
  }
  // Decoded only after every piece has arrived; after a failure the buffer may hold bytes that are
  // still scrambled.
  Scramble(out, n);
  return (int32_t)n;
}

int32_t SdbWrite(SdbHandle* db, uint32_t offset, const void* bytes, uint32_t length) {
  if (NeedMode(db, 1) != 0) return -1;
  if (offset > SDB_MAX_IO_OFFSET || length > SDB_MAX_IO_OFFSET) {
    ZdSetError(db->ctx, ZD_E_SDB_RANGE);
    return -1;
  }
  if (CurrentInUse(db) != 0) return -1;
  SdbInode* in = &db->inodes[db->current];
  uint32_t bs = db->header.blockSize;
  // A write that runs past the record limit is shortened, not refused, so the caller has to
  // compare the returned count with length.
  uint32_t n = offset + length > SDB_MAX_RECORD_END ? SDB_MAX_RECORD_END - offset : length;
  uint32_t end = offset + n;
  uint8_t* copy = (uint8_t*)ZdAlloc(db->ctx, (size_t)n + 1);
  if (!copy) return -1;
  if (n) memcpy(copy, bytes, n);
  // The scrambling is done on a copy because the caller's bytes are const and must stay as they
  // are.
  Scramble(copy, n);
  int grew = 0;
  uint32_t oldLast = 0;
  int32_t rc = -1;
  if (end > in->size) {
    // The chain must be long enough before any byte is written. This changes links in memory only,
    // and adds none if the last block still has room.
    if (GrowChain(db, in->firstBlock, end, &oldLast) != 0) goto done;
    grew = 1;
  }
  {
    uint32_t block = ChainBlock(db, in->firstBlock, offset / bs);
    uint32_t inner = offset % bs;
    uint32_t put = 0;
    while (put < n) {
      if (block == 0) {
        Damaged(db->ctx);
        goto done;
      }
      uint32_t piece = bs - inner < n - put ? bs - inner : n - put;
      if (WriteAt(db, BlockStart(db, block) + inner, copy + put, piece) != 0) {
        if (ZdGetError(db->ctx) == 0) ZdSetError(db->ctx, ZD_E_FILE_WRITE);
        goto done;
      }
      put += piece;
      inner = 0;
      block = db->blocks[block];
      if (block == SDB_CHAIN_END || block >= db->header.blockCount) block = 0;
    }
  }
  // Raised only after all bytes are written, and never lowered: rewriting the start of a record
  // keeps its size.
  if (end > in->size) in->size = (uint16_t)end;
  db->changed = 1;
  rc = (int32_t)n;
done:
  // The size is unchanged after a failure, so the added blocks must go; otherwise the chain would
  // be longer than the size allows and WalkChain would reject the record.
  if (rc < 0 && grew) CutChainAfter(db, oldLast);
  ZdFree(copy);
  return rc;
}

// ---- create and delete ----

static uint32_t FindFreeInode(const SdbHandle* db) {
  // Starts at 1, which leaves 0 free to report that the table is full.
  for (uint32_t i = 1; i < db->header.inodeCount; ++i) {
    if (db->inodes[i].firstBlock == 0) return i;
  }
  return 0;
}

static int DeleteInode(SdbHandle* db, uint32_t inode) {
  // Checking the whole chain first guarantees that the loop below ends and that no link is changed
  // when the record is damaged.
  if (SdbCheckChain(db, inode) != 0) return -1;
  uint32_t block = db->inodes[inode].firstBlock;
  while (block != SDB_CHAIN_END) {
    uint32_t next = db->blocks[block];
    db->blocks[block] = SDB_BLOCK_FREE;
    block = next;
  }
  // This alone marks the inode as free; its key and size stay behind, which is why every search
  // tests firstBlock before the key.
  db->inodes[inode].firstBlock = 0;
  db->changed = 1;
  return 0;
}

int SdbCreate(SdbHandle* db, uint32_t key, uint32_t* inode) {
  if (NeedMode(db, 1) != 0) return -1;
  // The new inode and block are taken before an old record with the key goes, so running out
  // of either leaves the old record in place.
  uint32_t fresh = FindFreeInode(db);
  if (fresh == 0) {
    ZdSetError(db->ctx, ZD_E_SDB_NO_INODE);
    return -1;
  }
  uint32_t block = FindFreeBlock(db, 1);
  if (block == 0) {
    ZdSetError(db->ctx, ZD_E_SDB_NO_BLOCK);
    return -1;
  }
  // The fresh inode cannot match, as its firstBlock is still 0. Replacing a record therefore needs
  // one spare inode and one spare block, even though the old ones are freed here.
  for (uint32_t i = 1; i < db->header.inodeCount; ++i) {
    if (db->inodes[i].firstBlock != 0 && db->inodes[i].key == key && DeleteInode(db, i) != 0) return -1;
  }
  db->inodes[fresh].key = key;
  // Size 0 with a single block is the state BlocksNeeded expects for an empty record; SdbWrite
  // grows it from there.
  db->inodes[fresh].size = 0;
  db->inodes[fresh].firstBlock = (uint16_t)block;
  db->blocks[block] = SDB_CHAIN_END;
  db->current = fresh;
  db->changed = 1;
  if (inode) *inode = fresh;
  return 0;
}

int SdbDeleteCurrent(SdbHandle* db) {
  if (NeedMode(db, 1) != 0 || CurrentInUse(db) != 0) return -1;
  if (DeleteInode(db, db->current) != 0) return -1;
  // Clears the selection, so a further read, write or delete fails with ZD_E_SDB_NO_CURRENT until
  // another record is chosen.
  db->current = 0;
  return 0;
}

// Both ends of the range are included. If a damaged chain stops it halfway, the records deleted
// before that stay deleted in memory and the count is lost.
int SdbDeleteRange(SdbHandle* db, const SdbRange* range) {
  if (NeedMode(db, 1) != 0) return -1;
  int count = 0;
  for (uint32_t i = 1; i < db->header.inodeCount; ++i) {
    const SdbInode* in = &db->inodes[i];
    if (in->firstBlock == 0 || in->key < range->low || in->key > range->high) continue;
    if (DeleteInode(db, i) != 0) return -1;
    ++count;
  }
  return count;
}

// Ranges may overlap or come in any order, since one match is enough. An empty list contains no
// key.
static int KeyInAnyRange(const SdbRange* ranges, uint32_t count, uint32_t key) {
  for (uint32_t r = 0; r < count; ++r) {
    if (key >= ranges[r].low && key <= ranges[r].high) return 1;
  }
  return 0;
}

// With count 0 no key lies in a range, so every record is deleted; a caller that wants an empty
// list to delete nothing must test for it first.
int SdbPruneOutside(SdbHandle* db, const SdbRange* ranges, uint32_t count) {
  if (NeedMode(db, 1) != 0) return -1;
  int deleted = 0;
  for (uint32_t i = 1; i < db->header.inodeCount; ++i) {
    const SdbInode* in = &db->inodes[i];
    if (in->firstBlock == 0 || KeyInAnyRange(ranges, count, in->key)) continue;
    if (DeleteInode(db, i) != 0) return -1;
    ++deleted;
  }
  return deleted;
}

// Unlike KeyInAnyRange, the key must lie in every range. For 10 to 20 and 15 to 30, key 17 gives 1
// and key 12 gives 0; an empty list gives 1.
int IdInAllRanges(const SdbRange* ranges, uint32_t count, uint32_t key) {
  for (uint32_t r = 0; r < count; ++r) {
    if (key < ranges[r].low || key > ranges[r].high) return 0;
  }
  return 1;
}
