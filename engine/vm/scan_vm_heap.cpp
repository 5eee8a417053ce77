// The run's heap: a free-range table in the heap buffer, plus a host-side list of live blocks.
//
// Block headers {size, -size} sit in program-writable memory, so FREE trusts only the
// host-side list: a forged header can neither free a range nor free a block twice.
#include "vm/scan_vm_internal.h"

// Buffer layout (32-bit fields): capacity, free bytes, data offset, slot count, then the
// free-range table {size, offset} ended by a size of 0, then the data area.
enum { kCapacity = 0, kFree = 4, kDataOffset = 8, kSlots = 12, kTable = 16 };

static uint32_t Get(const uint8_t* b, uint32_t at) { return LoadLe32(b + at); }
static void Set(uint8_t* b, uint32_t at, uint32_t v) { StoreLe32(b + at, v); }
static uint32_t RangeSize(const uint8_t* b, uint32_t i) { return Get(b, kTable + 8 * i); }
static uint32_t RangeOffset(const uint8_t* b, uint32_t i) { return Get(b, kTable + 8 * i + 4); }
static void SetRange(uint8_t* b, uint32_t i, uint32_t size, uint32_t offset) {
  Set(b, kTable + 8 * i, size);
  Set(b, kTable + 8 * i + 4, offset);
}
// The table ends at the first size of 0, or at the slot count when it is full.
static uint32_t RangeCount(const uint8_t* b) {
  uint32_t slots = Get(b, kSlots), i = 0;
  while (i < slots && RangeSize(b, i) != 0) ++i;
  return i;
}

uint32_t ScanVmHeapDataOffset(const uint8_t* buffer) { return Get(buffer, kDataOffset); }
uint32_t ScanVmHeapCapacity(const uint8_t* buffer) { return Get(buffer, kCapacity); }

static int Format(uint8_t* buffer, uint32_t size, uint32_t slots) {
  uint64_t rounded = size & ~3u;
  // Rejects sizes that would leave no data area. For size 1024 and 10 slots, header and table take
  // (10 + 3) * 8 = 104 bytes and the capacity is 1024 - 80 - 28 = 916, so the data ends 4 bytes
  // before the buffer does.
  if (slots == 0 || rounded < 4 || ((uint64_t)slots + 3) * 8 >= ((rounded - 4) & ~3ull)) return -1;
  uint32_t capacity = (uint32_t)(rounded - 8ull * slots - 28);
  memset(buffer, 0, (slots + 3) * 8);
  Set(buffer, kCapacity, capacity);
  Set(buffer, kFree, capacity);
  Set(buffer, kDataOffset, (slots + 3) * 8);
  Set(buffer, kSlots, slots);
  SetRange(buffer, 0, capacity, 0);
  return 0;
}

int ScanVmHeapInit(ScanVm*, uint8_t* buffer, uint32_t size, uint32_t slots) {
  return Format(buffer, size, slots) < 0 ? VM_E_NO_MEMORY : 0;
}

// Binary search in the live list, which is sorted by offset. A miss sets index to the insertion
// place: among 0, 16 and 48, offset 16 gives index 1 and a hit, 20 gives index 2 and a miss.
static int LiveFind(const ScanVmHeap* h, uint32_t offset, uint32_t* index) {
  uint32_t lo = 0, hi = h->liveCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (h->live[mid].offset < offset) lo = mid + 1;
    else hi = mid;
  }
  *index = lo;
  return lo < h->liveCount && h->live[lo].offset == offset;
}

// Makes room for one more entry, 64 at first and doubled after that. On failure the old list stays
// in use.
static int LiveReserve(ScanVm* vm) {
  ScanVmHeap* h = &vm->heap;
  if (h->liveCount < h->liveCapacity) return 0;
  uint32_t cap = h->liveCapacity ? h->liveCapacity * 2 : 64;
  ScanVmLiveBlock* grown = (ScanVmLiveBlock*)ScanVmAlloc(vm, cap * sizeof(ScanVmLiveBlock));
  if (!grown) return VM_E_NO_MEMORY;
  if (h->liveCount) memcpy(grown, h->live, h->liveCount * sizeof(ScanVmLiveBlock));
  ScanVmFree(vm, h->live);
  h->live = grown;
  h->liveCapacity = cap;
  return 0;
}

// First fit: takes the lowest range that is large enough and cuts the block from its front, which
// keeps the table sorted by offset. A need of 16 bytes met from the range {100, 0} leaves {84,
// 16}. The offset handed back points past the block header.
int ScanVmHeapAlloc(ScanVm* vm, uint32_t n, uint32_t* offset) {
  if (n > VM_HEAP_MAX_SIZE) return VM_E_NO_MEMORY;  // before n + 12 can wrap
  uint8_t* b = vm->heap.buffer;
  uint32_t need = (n + VM_HEAP_BLOCK_EXTRA) & ~3u;
  uint32_t count = RangeCount(b);
  uint32_t i = 0;
  while (i < count && RangeSize(b, i) < need) ++i;
  if (i == count) return VM_E_NO_MEMORY;
  // Reserved before the table is touched, so a failed reservation leaves the heap as it was.
  if (LiveReserve(vm) < 0) return VM_E_NO_MEMORY;
  uint32_t at = RangeOffset(b, i), left = RangeSize(b, i) - need;
  if (left == 0) {
    memmove(b + kTable + 8 * i, b + kTable + 8 * (i + 1), 8 * (count - i));  // end entry too
  } else {
    SetRange(b, i, left, at + need);
  }
  uint8_t* data = b + ScanVmHeapDataOffset(b);
  StoreLe32(data + at, need);
  StoreLe32(data + at + 4, 0u - need);
  Set(b, kFree, Get(b, kFree) - need);
  ScanVmHeap* h = &vm->heap;
  uint32_t li;
  LiveFind(h, at, &li);
  memmove(h->live + li + 1, h->live + li, (h->liveCount - li) * sizeof(ScanVmLiveBlock));
  h->live[li].offset = at;
  h->live[li].size = need;
  ++h->liveCount;
  *offset = at + VM_HEAP_HEADER;
  return 0;
}

// The capacity Format gives a buffer of this size with the slot count Grow picks; the three must
// agree.
static uint32_t CapacityFor(uint32_t size) {
  uint32_t slots = size / VM_HEAP_SLOT_DIVISOR + 1;
  return (size & ~3u) - 8 * slots - 28;
}

// Moves the heap to a larger buffer. Blocks keep their offsets and the segment its index, so
// program addresses and the live list stay valid, but host pointers into the old buffer do not.
// The old heap is left unchanged until the last step that can fail is past.
static int Grow(ScanVm* vm, uint32_t n) {
  ScanVmHeap* h = &vm->heap;
  uint8_t* old = h->buffer;
  if (VM_HEAP_MAX_SIZE - h->bufferSize < n) return VM_E_NO_MEMORY;
  // A block that cannot fit even in the largest heap fails without growing.
  if (((n + VM_HEAP_BLOCK_EXTRA) & ~3u) > CapacityFor(VM_HEAP_MAX_SIZE)) return VM_E_NO_MEMORY;
  uint64_t add = 2ull * n < VM_HEAP_GROW_SMALL ? VM_HEAP_GROW_STEP : 2ull * n;
  uint64_t size64 = h->bufferSize + add;
  uint32_t size = size64 > VM_HEAP_MAX_SIZE ? VM_HEAP_MAX_SIZE : (uint32_t)size64;
  uint32_t slots = size / VM_HEAP_SLOT_DIVISOR + 1;
  uint32_t oldSlots = Get(old, kSlots), oldCap = ScanVmHeapCapacity(old);
  if (slots < oldSlots) return VM_E_NO_MEMORY;
  uint8_t* fresh = (uint8_t*)ScanVmAlloc(vm, size);
  if (!fresh) return VM_E_NO_MEMORY;
  if (Format(fresh, size, slots) < 0 || ScanVmHeapCapacity(fresh) <= oldCap) {
    ScanVmFree(vm, fresh);
    return VM_E_NO_MEMORY;
  }
  uint32_t newCap = ScanVmHeapCapacity(fresh);
  uint32_t count = RangeCount(old);
  memcpy(fresh + kTable, old + kTable, 8 * count);
  uint32_t added = newCap - oldCap;
  // Ranges are sorted by offset, so only the last can touch the old end. With an old capacity of
  // 1000 and 500 added, {200, 800} becomes {700, 800}; otherwise {500, 1000} is appended.
  if (count > 0 && (uint64_t)RangeOffset(old, count - 1) + RangeSize(old, count - 1) == oldCap) {
    SetRange(fresh, count - 1, RangeSize(old, count - 1) + added, RangeOffset(old, count - 1));
  } else {
    if (count + 2 > slots) {
      ScanVmFree(vm, fresh);
      return VM_E_NO_MEMORY;
    }
    SetRange(fresh, count, added, oldCap);
    ++count;
  }
  SetRange(fresh, count, 0, 0);
  Set(fresh, kFree, Get(old, kFree) + added);
  uint8_t* data = fresh + ScanVmHeapDataOffset(fresh);
  memcpy(data, old + ScanVmHeapDataOffset(old), oldCap);
  memset(data + oldCap, 0, added);
  ScanVmSegment& seg = vm->segments[h->segment];
  seg.first = data;
  seg.last = data + newCap - 1;
  seg.size = newCap;
  h->buffer = fresh;
  h->bufferSize = size;
  ScanVmFree(vm, old);
  return 0;
}

int ScanVmHeapAllocGrow(ScanVm* vm, uint32_t n, uint32_t* offset) {
  int rc = ScanVmHeapAlloc(vm, n, offset);
  // Growing cannot help a request above the largest heap, so the first error stands.
  if (rc == 0 || n > VM_HEAP_MAX_SIZE) return rc;
  rc = Grow(vm, n);
  if (rc < 0) return rc;
  return ScanVmHeapAlloc(vm, n, offset);
}

int ScanVmHeapFree(ScanVm* vm, uint32_t payloadOffset) {
  ScanVmHeap* h = &vm->heap;
  if (payloadOffset < VM_HEAP_HEADER) return VM_E_FREE;
  uint32_t at = payloadOffset - VM_HEAP_HEADER, li;
  if (!LiveFind(h, at, &li)) return VM_E_FREE;
  uint32_t c = h->live[li].size;
  uint8_t* b = h->buffer;
  uint32_t count = RangeCount(b), slots = Get(b, kSlots);
  uint32_t i = 0;
  while (i < count && RangeOffset(b, i) < at) ++i;
  // Joining touching ranges lets a later, larger request use them as one. With ranges {32, 0} and
  // {16, 48}, freeing 16 bytes at offset 32 touches both and leaves the single range {64, 0}.
  int mergePrev = i > 0 && (uint64_t)RangeOffset(b, i - 1) + RangeSize(b, i - 1) == at;
  int mergeNext = i < count && (uint64_t)at + c == RangeOffset(b, i);
  if (mergePrev && mergeNext) {
    SetRange(b, i - 1, RangeSize(b, i - 1) + c + RangeSize(b, i), RangeOffset(b, i - 1));
    memmove(b + kTable + 8 * i, b + kTable + 8 * (i + 1), 8 * (count - i));
  } else if (mergePrev) {
    SetRange(b, i - 1, RangeSize(b, i - 1) + c, RangeOffset(b, i - 1));
  } else if (mergeNext) {
    SetRange(b, i, RangeSize(b, i) + c, at);
  } else {
    if (count + 2 > slots) return VM_E_FREE;  // the new range and the end entry must fit
    // Moves count - i + 1 entries, so the end entry shifts along with the ranges.
    memmove(b + kTable + 8 * (i + 1), b + kTable + 8 * i, 8 * (count - i + 1));
    SetRange(b, i, c, at);
  }
  uint8_t* data = b + ScanVmHeapDataOffset(b);
  StoreLe32(data + at, 0);  // the header no longer reads {c, -c}
  Set(b, kFree, Get(b, kFree) + c);
  // Once the entry is gone, a second free of the same offset finds no match and returns VM_E_FREE.
  memmove(h->live + li, h->live + li + 1, (h->liveCount - li - 1) * sizeof(ScanVmLiveBlock));
  --h->liveCount;
  return 0;
}
