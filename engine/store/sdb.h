// The signature database krt.sdb: a small file system of keyed records inside one file.
#pragma once
#include <stdint.h>
#include "base/zd_context.h"
#include "base/engine_stream.h"
#include "store/store_limits.h"

// The 48-byte file header, in host order.
struct SdbHeader {
  char magic[4];
  uint32_t version;
  char versionText[SDB_VERSION_TEXT_SIZE];
  uint32_t blockSize;
  uint32_t blockCount;
  uint32_t inodeOffset;
  uint32_t inodeCount;
  uint32_t blockTableOffset;
  uint32_t dataOffset;
};

struct SdbInode {
  uint32_t key;
  uint16_t size;
  uint16_t firstBlock;  // 0: the inode is free
};

// Open database. The stream stays the caller's; the handle only opens and closes it.
struct SdbHandle {
  ZdContext* ctx;
  EngineStream* stream;
  int mode;        // SDB_MODE_CLOSED, SDB_MODE_READ, SDB_MODE_WRITE
  int streamMode;  // the mode the stream was opened with
  SdbHeader header;
  uint16_t* blocks;  // block table, blockCount entries
  SdbInode* inodes;  // inode table, inodeCount entries
  uint32_t current;  // current inode, 0 none
  int changed;       // tables differ from the file
};

// One used inode as the walk hands it out.
struct SdbEntry {
  uint32_t inode;
  uint32_t key;
  uint32_t size;
};

// Inclusive key range.
struct SdbRange {
  uint32_t low;
  uint32_t high;
};

// Writes an empty database of at most size bytes. 0 or -1.
int SdbFormat(ZdContext* ctx, EngineStream* stream, const char* versionText, uint32_t size,
              uint32_t blockSize, uint32_t inodes);
// Reads and checks the whole structure; the handle comes back closed (mode -1), or null.
SdbHandle* SdbOpen(ZdContext* ctx, EngineStream* stream);
int SdbSetMode(SdbHandle* db, int mode);
int SdbCommit(SdbHandle* db);
// Commits in write mode and closes the stream; the handle stays usable for SdbSetMode.
int SdbClose(SdbHandle* db);
void SdbFree(SdbHandle* db);
int SdbSetVersion(SdbHandle* db, const char* text);

// 1 with the next used inode (which becomes current), 0 at the end, -1 on error.
int SdbFirst(SdbHandle* db, SdbEntry* entry);
int SdbNext(SdbHandle* db, SdbEntry* entry);
// Makes the record with that key current. 0, or -1 with ZD_E_SDB_NOT_FOUND.
int SdbFind(SdbHandle* db, uint32_t key);

// Bytes read or written on the current record, or -1.
int32_t SdbRead(SdbHandle* db, uint32_t offset, void* buffer, uint32_t length);
int32_t SdbWrite(SdbHandle* db, uint32_t offset, const void* bytes, uint32_t length);

// New empty record under key (replacing a record with that key), current. 0 or -1.
int SdbCreate(SdbHandle* db, uint32_t key, uint32_t* inode);
int SdbDeleteCurrent(SdbHandle* db);
// Number of records deleted, or -1.
int SdbDeleteRange(SdbHandle* db, const SdbRange* range);
int SdbPruneOutside(SdbHandle* db, const SdbRange* ranges, uint32_t count);
int IdInAllRanges(const SdbRange* ranges, uint32_t count, uint32_t key);
// 0 when the inode's chain has exactly the blocks its size needs, else -1 (ZD_E_SDB_DAMAGED).
int SdbCheckChain(SdbHandle* db, uint32_t inode);
