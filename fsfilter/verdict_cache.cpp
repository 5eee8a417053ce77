// One volume's verdict cache: a fixed table of clean paths in hash chains, evicted by a
// clock hand that spares the paths looked up since it last passed.
#include "verdict_cache.h"

#include <string.h>

#include <new>

namespace fsf {
namespace {

static_assert((kVerdictBuckets & (kVerdictBuckets - 1)) == 0, "buckets are a power of two");
static_assert(kPathUnits <= 0xFFFF, "key lengths fit 16 bits");

// The file system's own folding of name units: two names it resolves to one file give one
// key, and names it keeps apart stay apart.
WCHAR FoldUnit(WCHAR c) {
  if (c >= u'a' && c <= u'z') return (WCHAR)(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (WCHAR)(c - 32);
  return c;
}

uint32_t HashKey(const WCHAR* key, uint32_t length) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) {
    h ^= key[i];
    h *= 16777619u;
  }
  return h;
}

}  // namespace

VerdictCache::VerdictCache() { InitializeCriticalSection(&lock_); }

VerdictCache::~VerdictCache() {
  ClearLocked();
  delete[] slots_;
  delete[] buckets_;
  DeleteCriticalSection(&lock_);
}

bool VerdictCache::MakeKey(const WCHAR* path, WCHAR* key, uint32_t* length) {
  if (!path) return false;
  uint32_t n = 0;
  bool separator = true;  // a key always begins with one
  for (uint32_t i = 0; path[i]; ++i) {
    const WCHAR c = path[i];
    if (c == u'\\' || c == u'/') {
      separator = true;
      continue;
    }
    // Room for this unit, a separator before it and the terminator.
    if ((uint64_t)n + (separator ? 1 : 0) + 1 >= kPathUnits) return false;
    if (separator) key[n++] = u'\\';
    separator = false;
    key[n++] = FoldUnit(c);
  }
  if (n == 0) key[n++] = u'\\';
  key[n] = 0;
  *length = n;
  return true;
}

bool VerdictCache::Ready() {
  if (slots_ && buckets_) return true;
  if (!slots_) slots_ = new (std::nothrow) Entry[kVerdictEntries]();
  if (!buckets_) buckets_ = new (std::nothrow) uint32_t[kVerdictBuckets]();
  return slots_ && buckets_;
}

uint32_t VerdictCache::Find(const WCHAR* key, uint32_t length, uint32_t hash, uint32_t* previous) const {
  *previous = 0;
  if (!slots_ || !buckets_) return 0;
  uint32_t at = buckets_[hash & (kVerdictBuckets - 1)];
  for (uint32_t steps = 0; at && steps < kVerdictEntries; ++steps) {
    const Entry& e = slots_[at - 1];
    if (e.hash == hash && e.length == length && memcmp(e.key, key, length * sizeof(WCHAR)) == 0) return at;
    *previous = at;
    at = e.next;
  }
  return 0;
}

void VerdictCache::Unlink(uint32_t slot, uint32_t previous) {
  Entry& e = slots_[slot];
  if (previous)
    slots_[previous - 1].next = e.next;
  else
    buckets_[e.hash & (kVerdictBuckets - 1)] = e.next;
  delete[] e.key;
  e = Entry{};
  --count_;
}

uint32_t VerdictCache::TakeSlot() {
  if (freeHead_) {
    const uint32_t slot = freeHead_ - 1;
    freeHead_ = slots_[slot].next;
    slots_[slot].next = 0;
    return slot;
  }
  if (used_ < kVerdictEntries) return used_++;
  // Full: the first path not looked up since the hand last passed gives way. Two turns
  // always find one, as the first clears every mark it passes.
  for (uint32_t turns = 0; turns < 2 * kVerdictEntries; ++turns) {
    const uint32_t slot = hand_;
    hand_ = (hand_ + 1) % kVerdictEntries;
    Entry& e = slots_[slot];
    if (!e.key) continue;
    if (e.referenced) {
      e.referenced = false;
      continue;
    }
    uint32_t previous = 0;
    if (Find(e.key, e.length, e.hash, &previous) != slot + 1) return kVerdictEntries;  // damaged chain
    Unlink(slot, previous);
    return slot;
  }
  return kVerdictEntries;
}

int VerdictCache::Lookup(const WCHAR* path) {
  WCHAR key[kPathUnits];
  uint32_t length = 0;
  if (!MakeKey(path, key, &length)) return 0;
  const uint32_t hash = HashKey(key, length);
  EnterCriticalSection(&lock_);
  uint32_t previous = 0;
  const uint32_t at = Find(key, length, hash, &previous);
  if (at) slots_[at - 1].referenced = true;
  LeaveCriticalSection(&lock_);
  return at ? 1 : 0;
}

uint32_t VerdictCache::Generation() {
  EnterCriticalSection(&lock_);
  const uint32_t g = generation_;
  LeaveCriticalSection(&lock_);
  return g;
}

void VerdictCache::Store(const WCHAR* path, uint32_t generation) {
  WCHAR key[kPathUnits];
  uint32_t length = 0;
  if (!MakeKey(path, key, &length)) return;
  const uint32_t hash = HashKey(key, length);
  EnterCriticalSection(&lock_);
  uint32_t previous = 0;
  if (generation == generation_ && Ready() && !Find(key, length, hash, &previous)) {
    const uint32_t slot = TakeSlot();
    WCHAR* copy = slot < kVerdictEntries ? new (std::nothrow) WCHAR[length] : nullptr;
    if (copy) {
      memcpy(copy, key, length * sizeof(WCHAR));
      Entry& e = slots_[slot];
      e.key = copy;
      e.hash = hash;
      e.length = (uint16_t)length;
      e.referenced = false;
      const uint32_t bucket = hash & (kVerdictBuckets - 1);
      e.next = buckets_[bucket];
      buckets_[bucket] = slot + 1;
      ++count_;
    } else if (slot < kVerdictEntries) {
      slots_[slot].next = freeHead_;
      freeHead_ = slot + 1;
    }
  }
  LeaveCriticalSection(&lock_);
}

void VerdictCache::Invalidate(const WCHAR* path) {
  WCHAR key[kPathUnits];
  uint32_t length = 0;
  const bool keyed = MakeKey(path, key, &length);
  EnterCriticalSection(&lock_);
  ++generation_;  // whatever was being scanned may have changed
  if (!keyed) {
    ClearLocked();
  } else {
    uint32_t previous = 0;
    if (const uint32_t at = Find(key, length, HashKey(key, length), &previous)) {
      Unlink(at - 1, previous);
      slots_[at - 1].next = freeHead_;
      freeHead_ = at;
    }
  }
  LeaveCriticalSection(&lock_);
}

void VerdictCache::ClearLocked() {
  ++generation_;
  if (slots_)
    for (uint32_t i = 0; i < used_; ++i) {
      delete[] slots_[i].key;
      slots_[i] = Entry{};
    }
  if (buckets_) memset(buckets_, 0, kVerdictBuckets * sizeof(uint32_t));
  freeHead_ = 0;
  used_ = 0;
  count_ = 0;
  hand_ = 0;
}

void VerdictCache::Clear() {
  EnterCriticalSection(&lock_);
  ClearLocked();
  LeaveCriticalSection(&lock_);
}

void VerdictCache::SyncEpoch(uint32_t epoch) {
  EnterCriticalSection(&lock_);
  if (epoch != epoch_) {
    ClearLocked();
    epoch_ = epoch;
  }
  LeaveCriticalSection(&lock_);
}

uint32_t VerdictCache::Count() {
  EnterCriticalSection(&lock_);
  const uint32_t n = count_;
  LeaveCriticalSection(&lock_);
  return n;
}

}  // namespace fsf
