// Paging memory: blocks of whole pages, at most a page limit resident, the least recently
// unlocked blocks written to a swap file when room is needed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"

struct ZdFile;

// Set-up record, copied into the paging memory.
struct PgmOps {
  void* user;
  int32_t (*SwapRead)(void* user, uint64_t offset, void* buffer, uint32_t length);  // bytes
  int32_t (*SwapWrite)(void* user, uint64_t offset, const void* bytes, uint32_t length);  // bytes
  int32_t (*SwapTruncate)(void* user, uint64_t size);  // 0 or -1
  void* (*Alloc)(void* user, size_t size);
  void (*Free)(void* user, void* memory);
  void* reserved;
  uint32_t pageSize;   // bytes
  uint32_t pageLimit;  // pages resident at most
  uint32_t swapPages;  // page slots of the swap file
};

struct Pgm;
struct PgmBlock;

// Counters for checks and figures.
struct PgmCounters {
  uint32_t allocatedPages;
  uint32_t residentPages;
  uint32_t highWaterPages;
  uint32_t unlockedBlocks;
  uint32_t swappedBlocks;
  uint32_t lockedBlocks;
};

// Truncates the swap file to 0 first. Null when that fails, the geometry is unusable
// (page size or page limit 0, sizes that overflow) or memory is short.
Pgm* PgmCreate(const PgmOps* ops);
void PgmDestroy(Pgm* pgm);  // ignores null
uint32_t PgmPageSize(const Pgm* pgm);
size_t PgmBlockSize(const PgmBlock* block);
// A resident, unlocked block of whole pages (at least one), or null.
PgmBlock* PgmBlockAlloc(Pgm* pgm, size_t size);
// The block's memory, valid until its matching unlock; swaps it in when needed. Locks are
// counted: the block stays locked until every lock has been undone. Null on failure.
void* PgmBlockLock(PgmBlock* block);
// 0, or -1 when the block was not locked.
int32_t PgmBlockUnlock(PgmBlock* block);
int32_t PgmBlockFree(PgmBlock* block);  // ignores null
void PgmGetCounters(const Pgm* pgm, PgmCounters* out);
int32_t PgmBlockIsResident(const PgmBlock* block);

// Geometry of the engine's paging memory: defaults, replaced by KRT_PGM_PAGESIZE,
// KRT_PGM_PAGES, KRT_PGM_SWAPPAGES when set and within range (else the default stays).
struct PgmGeometry {
  uint32_t pageSize;
  uint32_t pageLimit;
  uint32_t swapPages;
};
void PgmGeometryFromEnv(ZdContext* ctx, PgmGeometry* out);

// The engine's paging memory over a swap file (an engine name opened read-write, created,
// deleted when closed; no file when swapPages is 0). Allocation through ZdAlloc.
struct PagingMemory {
  ZdContext* ctx;
  Pgm* pgm;
  ZdFile* swap;  // or null
  int64_t position;  // cached file position, -1 unknown

  static PagingMemory* Open(ZdContext* ctx, const char* swapName, const PgmGeometry* geometry);
  static void Close(PagingMemory* memory);  // destroys the paging memory, removes the swap file
};
