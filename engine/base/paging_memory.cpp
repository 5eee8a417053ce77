// Paging memory: page-granular blocks, a resident page limit, and least-recently-unlocked
// eviction of whole blocks to fixed slots of a swap file.
#include "base/paging_memory.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Keeps blocks of pages within a resident limit by moving unlocked ones to swap slots. Each block
// is on exactly one of three lists, indexed by these values. A new block joins the unlocked list,
// a lock brings it back from swap if needed and moves it to the locked list, and the last unlock
// puts it at the unlocked tail. Eviction takes the unlocked head, so the block idle longest goes
// first. A block's address can change between locks, so its memory may be used only while it is
// locked.
enum ListId { kUnlocked = 0, kSwapped = 1, kLocked = 2 };

}  // namespace

// The slots array lies directly behind the record in the same allocation, so freeing the record
// frees both.
struct PgmBlock {
  PgmBlock* prev;
  PgmBlock* next;
  Pgm* pgm;
  uint32_t pages;
  uint8_t* memory;  // null while swapped out
  int32_t* slots;   // pages + 1 entries; the slots holding the pages while swapped, then -1
  uint32_t locks;   // counted: the block is evictable only at 0
  int list;
};

struct PgmList {
  PgmBlock* head;
  PgmBlock* tail;
  uint32_t count;
};

// allocatedPages counts resident and swapped pages alike, residentPages only those in memory.
// highWaterPages is pulled back whenever a shrink is due, so it is no lifetime peak. The bitmap
// has one bit per swap slot, set while the slot is taken.
struct Pgm {
  PgmOps ops;
  uint32_t allocatedPages;
  uint32_t residentPages;
  uint32_t highWaterPages;
  PgmList lists[3];
  uint32_t* bitmap;
  uint32_t bitmapWords;
};

namespace {

// Alloc and Free in ops belong together: with only one set, memory from one allocator would be
// handed to the other.
void* Allocate(Pgm* pgm, size_t size) {
  return pgm->ops.Alloc ? pgm->ops.Alloc(pgm->ops.user, size) : malloc(size);
}

void Release(Pgm* pgm, void* memory) {
  if (!memory) return;
  if (pgm->ops.Free) pgm->ops.Free(pgm->ops.user, memory);
  else free(memory);
}

// Finds the list through b->list, so that field must still name the list the block is on; PushBack
// changes it afterwards.
void Unlink(Pgm* pgm, PgmBlock* b) {
  PgmList& l = pgm->lists[b->list];
  if (b->prev) b->prev->next = b->next;
  else l.head = b->next;
  if (b->next) b->next->prev = b->prev;
  else l.tail = b->prev;
  b->prev = b->next = nullptr;
  l.count--;
}

void PushBack(Pgm* pgm, PgmBlock* b, int list) {
  PgmList& l = pgm->lists[list];
  b->list = list;
  b->next = nullptr;
  b->prev = l.tail;
  if (l.tail) l.tail->next = b;
  else l.head = b;
  l.tail = b;
  l.count++;
}

void MoveTo(Pgm* pgm, PgmBlock* b, int list) {
  Unlink(pgm, b);
  PushBack(pgm, b, list);
}

// Lowest free slot (first word not all ones, lowest clear bit), marked used; -1 when full.
int32_t TakeSlot(Pgm* pgm) {
  for (uint32_t w = 0; w < pgm->bitmapWords; w++) {
    // A full word must be skipped because its complement is 0, for which __builtin_ctz is
    // undefined. If word 1 holds 0x7, the complement is 0xFFFFFFF8, giving bit 3 and slot 35.
    if (pgm->bitmap[w] == 0xFFFFFFFFu) continue;
    uint32_t bit = static_cast<uint32_t>(__builtin_ctz(~pgm->bitmap[w]));
    uint32_t slot = w * 32 + bit;
    if (slot >= pgm->ops.swapPages) return -1;  // the padding bits of the last word
    pgm->bitmap[w] |= 1u << bit;
    return static_cast<int32_t>(slot);
  }
  return -1;
}

// Slots are filled from the front, so the first -1 ends the walk. This also handles a half-filled
// array and does nothing for a resident block.
void ReleaseSlots(Pgm* pgm, PgmBlock* b) {
  for (uint32_t i = 0; i < b->pages && b->slots[i] >= 0; i++) {
    uint32_t s = static_cast<uint32_t>(b->slots[i]);
    pgm->bitmap[s / 32] &= ~(1u << (s % 32));
    b->slots[i] = -1;
  }
}

// Every slot is taken before the first write, and the memory is freed only after the last, so a
// failure leaves the block resident and its slots given back.
bool SwapOut(Pgm* pgm, PgmBlock* b) {
  uint32_t ps = pgm->ops.pageSize;
  for (uint32_t i = 0; i < b->pages; i++) {
    int32_t s = TakeSlot(pgm);
    b->slots[i] = s;
    if (s < 0) {
      ReleaseSlots(pgm, b);
      return false;
    }
  }
  for (uint32_t i = 0; i < b->pages; i++) {
    // Multiplied in 64 bits: slot 300000 with 16384-byte pages starts at 4915200000, beyond 32
    // bits.
    uint64_t at = static_cast<uint64_t>(b->slots[i]) * ps;
    if (!pgm->ops.SwapWrite || pgm->ops.SwapWrite(pgm->ops.user, at, b->memory + static_cast<size_t>(i) * ps, ps) !=
                                   static_cast<int32_t>(ps)) {
      ReleaseSlots(pgm, b);
      return false;
    }
  }
  Release(pgm, b->memory);
  b->memory = nullptr;
  pgm->residentPages -= b->pages;
  MoveTo(pgm, b, kSwapped);
  return true;
}

// Evicts least recently unlocked blocks until need more pages fit under the limit.
bool MakeRoom(Pgm* pgm, uint32_t need) {
  // With a limit of 100, 95 resident and 10 needed, evicting 4 pages leaves 101, still too many;
  // evicting 3 more gives 98 and ends the loop.
  while (static_cast<uint64_t>(pgm->residentPages) + need > pgm->ops.pageLimit) {
    PgmBlock* victim = pgm->lists[kUnlocked].head;
    if (!victim || !SwapOut(pgm, victim)) return false;
  }
  return true;
}

// The slots are given up only after every page has been read, so a failed read leaves the swapped
// copy usable. The caller moves the block to its new list.
bool SwapIn(Pgm* pgm, PgmBlock* b) {
  uint32_t ps = pgm->ops.pageSize;
  uint8_t* memory = static_cast<uint8_t*>(Allocate(pgm, static_cast<size_t>(b->pages) * ps));
  if (!memory) return false;
  for (uint32_t i = 0; i < b->pages; i++) {
    uint64_t at = static_cast<uint64_t>(b->slots[i]) * ps;
    if (!pgm->ops.SwapRead ||
        pgm->ops.SwapRead(pgm->ops.user, at, memory + static_cast<size_t>(i) * ps, ps) != static_cast<int32_t>(ps)) {
      Release(pgm, memory);
      return false;
    }
  }
  ReleaseSlots(pgm, b);
  b->memory = memory;
  pgm->residentPages += b->pages;
  return true;
}

// Cuts after the last bitmap word in use, not the last slot: if slot 35 is the highest taken, two
// words count and 64 pages remain.
int32_t ShrinkSwap(Pgm* pgm) {
  uint32_t words = 0;
  for (uint32_t w = pgm->bitmapWords; w > 0; w--) {
    if (pgm->bitmap[w - 1]) {
      words = w;
      break;
    }
  }
  uint64_t size = static_cast<uint64_t>(words) * 32u * pgm->ops.pageSize;
  if (!pgm->ops.SwapTruncate) return size == 0 ? 0 : -1;
  return pgm->ops.SwapTruncate(pgm->ops.user, size) < 0 ? -1 : 0;
}

}  // namespace

Pgm* PgmCreate(const PgmOps* ops) {
  if (!ops || ops->pageSize == 0 || ops->pageLimit == 0) return nullptr;
  // No block may exceed the page limit, so this bound also keeps the byte size of every block
  // within size_t.
  if (static_cast<uint64_t>(ops->pageSize) * ops->pageLimit > SIZE_MAX / 2) return nullptr;
  if (ops->SwapTruncate && ops->SwapTruncate(ops->user, 0) < 0) return nullptr;
  PgmOps copy = *ops;
  void* raw = copy.Alloc ? copy.Alloc(copy.user, sizeof(Pgm)) : malloc(sizeof(Pgm));
  if (!raw) return nullptr;
  Pgm* pgm = static_cast<Pgm*>(raw);
  memset(pgm, 0, sizeof(Pgm));
  pgm->ops = copy;
  pgm->bitmapWords = (copy.swapPages + 31) / 32;
  if (pgm->bitmapWords > 0) {
    pgm->bitmap = static_cast<uint32_t*>(Allocate(pgm, pgm->bitmapWords * sizeof(uint32_t)));
    if (!pgm->bitmap) {
      Release(pgm, pgm);
      return nullptr;
    }
    memset(pgm->bitmap, 0, pgm->bitmapWords * sizeof(uint32_t));
  }
  return pgm;
}

void PgmDestroy(Pgm* pgm) {
  if (!pgm) return;
  // Locked blocks are freed too. Each call unlinks the head, which moves the loop on, and may
  // truncate the swap file, so the callbacks must still work.
  for (int list = 0; list < 3; list++) {
    while (pgm->lists[list].head) PgmBlockFree(pgm->lists[list].head);
  }
  Release(pgm, pgm->bitmap);
  Release(pgm, pgm);
}

uint32_t PgmPageSize(const Pgm* pgm) { return pgm->ops.pageSize; }

size_t PgmBlockSize(const PgmBlock* block) { return static_cast<size_t>(block->pages) * block->pgm->ops.pageSize; }

PgmBlock* PgmBlockAlloc(Pgm* pgm, size_t size) {
  uint32_t ps = pgm->ops.pageSize;
  // Rounds up: with 4096-byte pages, 0 and 1 byte take one page and 4097 bytes take two.
  uint64_t pages = size == 0 ? 1 : (static_cast<uint64_t>(size) + ps - 1) / ps;
  // A block above the page limit could never be resident: refuse it before evicting.
  if (pages > pgm->ops.pageLimit) return nullptr;
  uint32_t n = static_cast<uint32_t>(pages);
  if (!MakeRoom(pgm, n)) return nullptr;
  PgmBlock* b = static_cast<PgmBlock*>(Allocate(pgm, sizeof(PgmBlock) + (n + 1) * sizeof(int32_t)));
  if (!b) return nullptr;
  memset(b, 0, sizeof(PgmBlock));
  b->slots = reinterpret_cast<int32_t*>(b + 1);
  for (uint32_t i = 0; i <= n; i++) b->slots[i] = -1;
  b->memory = static_cast<uint8_t*>(Allocate(pgm, static_cast<size_t>(n) * ps));
  if (!b->memory) {
    Release(pgm, b);
    return nullptr;
  }
  b->pgm = pgm;
  b->pages = n;
  pgm->allocatedPages += n;
  if (pgm->allocatedPages > pgm->highWaterPages) pgm->highWaterPages = pgm->allocatedPages;
  // The block starts unlocked, so a later allocation may evict it before its first lock.
  PushBack(pgm, b, kUnlocked);
  pgm->residentPages += n;
  return b;
}

void* PgmBlockLock(PgmBlock* b) {
  Pgm* pgm = b->pgm;
  if (b->locks > 0) {
    b->locks++;
    return b->memory;
  }
  if (!b->memory) {
    // A swapped block is not on the unlocked list, so making room cannot pick it as a victim. On
    // failure it stays swapped and unlocked.
    if (!MakeRoom(pgm, b->pages) || !SwapIn(pgm, b)) return nullptr;
  }
  b->locks = 1;
  MoveTo(pgm, b, kLocked);
  return b->memory;
}

int32_t PgmBlockUnlock(PgmBlock* b) {
  if (b->locks == 0) return -1;
  if (--b->locks == 0) MoveTo(b->pgm, b, kUnlocked);
  return 0;
}

// A locked block is freed as well. A result of -1 concerns only the shrinking of the swap file;
// the block is gone by then.
int32_t PgmBlockFree(PgmBlock* b) {
  if (!b) return 0;
  Pgm* pgm = b->pgm;
  ReleaseSlots(pgm, b);
  if (b->memory) {
    Release(pgm, b->memory);
    pgm->residentPages -= b->pages;
  }
  Unlink(pgm, b);
  pgm->allocatedPages -= b->pages;
  Release(pgm, b);
  // Shrink only once a third of the high-water allocation is gone, not on every free.
  if (pgm->highWaterPages - pgm->allocatedPages >= pgm->highWaterPages / 3) {
    pgm->highWaterPages = pgm->allocatedPages;
    return ShrinkSwap(pgm);
  }
  return 0;
}

void PgmGetCounters(const Pgm* pgm, PgmCounters* out) {
  out->allocatedPages = pgm->allocatedPages;
  out->residentPages = pgm->residentPages;
  out->highWaterPages = pgm->highWaterPages;
  out->unlockedBlocks = pgm->lists[kUnlocked].count;
  out->swappedBlocks = pgm->lists[kSwapped].count;
  out->lockedBlocks = pgm->lists[kLocked].count;
}

int32_t PgmBlockIsResident(const PgmBlock* block) { return block->memory != nullptr; }
