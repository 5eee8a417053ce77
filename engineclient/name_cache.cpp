// The shared clean-name cache: set operations over the mapping's heap, and the client.
#include "name_cache.h"

#include <string.h>

#include <new>

#include "krtengine_limits.h"
#include "support/byte_order.h"

namespace {

const uint32_t kHashSeed = 1315423911u;
const uint32_t kMaxBlock = 0xFFFFFFu;  // 24 bits of block size

// Wide name with the prefix, cut to the named-object limit after it.
void ObjectName(WCHAR* out, size_t cap, const WCHAR* prefix, const WCHAR* name) {
  // cut counts only units of name, so names that agree in their first KRT_CACHE_NAME_CUT units
  // open the same objects. The prefixes keep mutex and mapping apart, as Windows holds both kinds
  // in one namespace.
  size_t n = 0;
  for (const WCHAR* p = prefix; *p && n + 1 < cap; ++p) out[n++] = *p;
  size_t cut = 0;
  for (const WCHAR* p = name; *p && cut < KRT_CACHE_NAME_CUT && n + 1 < cap; ++p, ++cut) out[n++] = *p;
  out[n] = 0;
}

// UTF-16 to UTF-8 into out; false when it does not fit with its terminator.
bool ToUtf8(const WCHAR* in, char* out, size_t cap) {
  size_t n = 0;
  for (size_t i = 0; in[i]; ++i) {
    uint32_t c = in[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    // A lone half falls through to the three-byte form. Reading in[i + 1] is in range because
    // in[i] is not the terminator.
    if (c >= 0xD800 && c < 0xDC00 && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
      ++i;
    }
    uint8_t b[4];
    size_t k;
    if (c < 0x80) {
      b[0] = (uint8_t)c;
      k = 1;
    } else if (c < 0x800) {
      b[0] = (uint8_t)(0xC0 | (c >> 6));
      b[1] = (uint8_t)(0x80 | (c & 0x3F));
      k = 2;
    } else if (c < 0x10000) {
      b[0] = (uint8_t)(0xE0 | (c >> 12));
      b[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
      b[2] = (uint8_t)(0x80 | (c & 0x3F));
      k = 3;
    } else {
      b[0] = (uint8_t)(0xF0 | (c >> 18));
      b[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
      b[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
      b[3] = (uint8_t)(0x80 | (c & 0x3F));
      k = 4;
    }
    if (n + k + 1 > cap) return false;  // never cut: a cut name would name another file
    memcpy(out + n, b, k);
    n += k;
  }
  out[n] = 0;
  return true;
}

}  // namespace

// Adds the 4-byte header and rounds to a multiple of 4 with 1 to 4 bytes to spare. A 5-byte name
// asks for 5 + 16 = 21 and gets 28, of which header, links, name and terminator use 22.
uint32_t NameCacheBlockSize(uint32_t dataBytes) { return (dataBytes + 8u) & ~3u; }

// The size goes in the low 24 bits and the check byte on top: 28 gives 0xE300001C. A size of 0
// gives 0xFF000000, so a zeroed word does not pass as a header.
uint32_t NameCacheBlockHeader(uint32_t size) {
  const uint32_t check = ~(size + (size >> 8) + (size >> 16)) & 0xFFu;
  return (size & kMaxBlock) | (check << 24);
}

// Every process sharing a mapping must get the same bucket for a name, or it misses entries the
// others stored. The signed char cast fixes how bytes from 0x80 up are added, whatever plain char
// is.
uint32_t SharedNameSet::Bucket(const char* name, size_t length, uint32_t bucketCount) {
  uint32_t h = kHashSeed;
  for (size_t i = 0; i < length; ++i) h ^= (h << 5) + (h >> 2) + (uint32_t)(int32_t)(signed char)name[i];
  return bucketCount ? (h & 0x7FFFFFFFu) % bucketCount : 0;
}

uint32_t SharedNameSet::Bucket(const char* name, uint32_t bucketCount) {
  return Bucket(name, strlen(name), bucketCount);
}

SharedNameSet* SharedNameSet::Create(const WCHAR* name, uint32_t size, uint32_t bucketArgument) {
  if (!name || size < NC_BUCKET_HEADS) return nullptr;
  WCHAR objectName[KRT_CACHE_NAME_CUT + 8];
  auto* set = new (std::nothrow) SharedNameSet;
  if (!set) return nullptr;
  set->size = size;
  set->bucketArgument = bucketArgument;
  ObjectName(objectName, sizeof objectName / sizeof objectName[0], KRT_CACHE_MUTEX_PREFIX, name);
  set->mutex = CreateMutexW(nullptr, FALSE, objectName);
  ObjectName(objectName, sizeof objectName / sizeof objectName[0], KRT_CACHE_MAPPING_PREFIX, name);
  // A new mapping is filled with zeros, and that user count of 0 makes InitIfNew format it. If the
  // name exists already, size does not change the existing mapping, and mapping a view larger than
  // it fails.
  if (set->mutex) set->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, objectName);
  if (set->mapping) set->base = static_cast<uint8_t*>(MapViewOfFile(set->mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
  if (!set->base) {
    Destroy(set);
    return nullptr;
  }
  return set;
}

void SharedNameSet::Destroy(SharedNameSet* set) {
  if (!set) return;
  if (set->base) UnmapViewOfFile(set->base);
  if (set->mapping) CloseHandle(set->mapping);
  if (set->mutex) CloseHandle(set->mutex);
  delete set;
}

bool SharedNameSet::Lock() {
  const DWORD r = WaitForSingleObject(mutex, INFINITE);
  // An abandoned mutex is owned by this caller all the same and must be released. The dead holder
  // may have stopped halfway through a change, so layout and entries have to be checked under each
  // new lock.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;  // a holder that died left the words as they were
}

void SharedNameSet::Unlock() { ReleaseMutex(mutex); }

uint32_t SharedNameSet::Get(uint32_t offset) const { return LoadLe32(base + offset); }

void SharedNameSet::Put(uint32_t offset, uint32_t value) { StoreLe32(base + offset, value); }

// The sum is taken in 64 bits so that an offset near the top of the range cannot wrap to a small
// one.
uint32_t SharedNameSet::Word(uint32_t offset) const { return (uint64_t)offset + 4 <= size ? Get(offset) : 0; }

uint32_t SharedNameSet::HeapWord(uint32_t offset) const {
  Layout l;
  return Sound(&l) && (uint64_t)offset + 4 <= l.heapEnd ? Get(l.heap + offset) : 0;
}

// The layout words must describe the layout Format writes: the heap right after the bucket
// heads, a free list of at least one pair inside a heap header that fits in the mapping.
bool SharedNameSet::Sound(Layout* l) const {
  l->buckets = Get(NC_BUCKETS);
  l->heap = Get(NC_HEAP_OFFSET);
  // With 10 buckets the heap must start at 32 + 40 = 72. This also keeps every bucket head below
  // the heap.
  if (l->buckets == 0 || (uint64_t)l->heap != NC_BUCKET_HEADS + 4ull * l->buckets) return false;
  if ((uint64_t)l->heap + NH_PAIRS + 8 > size) return false;
  l->pairs = Get(l->heap + NH_PAIR_CAPACITY);
  l->header = Get(l->heap + NH_HEADER_SIZE);
  l->heapEnd = size - l->heap;
  // The header is 16 bytes of fixed words plus pairs + 1 slots of 8, the extra one for the
  // terminator: 80 pairs take 16 + 648 = 664 bytes.
  return l->pairs > 0 && (uint64_t)l->header == 8ull * ((uint64_t)l->pairs + 3) && l->header <= l->heapEnd;
}

// An entry is sound when its offset lies in the block area, its block header carries a
// matching check byte, the block lies inside the mapping, and the name ends inside the
// block and has exactly the length the block was allocated for.
bool SharedNameSet::Entry(const Layout& l, uint32_t e, EntryView* view) const {
  // e is a mapping offset just past the block's header word, so the first possible entry lies 4
  // bytes after the heap header.
  const uint64_t low = (uint64_t)l.heap + l.header + 4;
  if (e % 4 != 0 || e < low || (uint64_t)e + NE_NAME + 1 > size) return false;
  const uint32_t word = Get(e - 4);
  const uint32_t s = word & kMaxBlock;
  if (word != NameCacheBlockHeader(s) || s < 4 + NE_NAME + 1 || (uint64_t)e - 4 + s > size) return false;
  const char* name = reinterpret_cast<const char*>(base + e + NE_NAME);
  const uint32_t room = s - 4 - NE_NAME;
  const void* end = memchr(name, 0, room);
  if (!end) return false;
  const uint32_t length = (uint32_t)(static_cast<const char*>(end) - name);
  // A block of 28 admits names of 4 to 7 bytes; a terminator found outside that range means the
  // block or the name was altered.
  if (NameCacheBlockSize(length + 16) != s) return false;
  // The view points into the mapping, so it holds only under the lock and until the entry is
  // removed.
  if (view) *view = EntryView{name, length};
  return true;
}

bool SharedNameSet::Entry(const Layout& l, uint32_t e) const { return Entry(l, e, nullptr); }

int SharedNameSet::InitIfNew() {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_OK;
  const uint32_t users = Get(NC_USERS);
  if (users == 0) {
    Put(NC_USERS, 1);
    // The argument is the free-list capacity, and an eighth of it the bucket count: 80 gives 80
    // pairs, 10 buckets and a heap at 4 * 18 = 72. Below 8 there is no bucket and FormatLocked
    // answers NAMESET_MISS.
    Put(NC_BUCKETS, bucketArgument / 8);
    Put(NC_HEAP_OFFSET, 4 * (bucketArgument / 8 + 8));
    r = FormatLocked();
  } else {
    Put(NC_USERS, users + 1);
  }
  Unlock();
  return r;
}

int SharedNameSet::Attach() {
  if (!Lock()) return NAMESET_NO_LOCK;
  const uint32_t users = Get(NC_USERS);
  // A count of 0 stays 0, so that the next InitIfNew still formats. NAMESET_OK says only that the
  // lock was obtained.
  if (users != 0) Put(NC_USERS, users + 1);
  Unlock();
  return NAMESET_OK;
}

int SharedNameSet::Detach() {
  if (!Lock()) return NAMESET_NO_LOCK;
  const uint32_t users = Get(NC_USERS);
  // The last one out leaves the data in place, but at 0 the next InitIfNew wipes it. Without the
  // test a surplus Detach would wrap the count to a huge one and InitIfNew would no longer format.
  if (users != 0) Put(NC_USERS, users - 1);
  Unlock();
  return NAMESET_OK;
}

int SharedNameSet::Format() {
  if (!Lock()) return NAMESET_NO_LOCK;
  const int r = FormatLocked();
  Unlock();
  return r;
}

// Needs the lock held and both NC_BUCKETS and NC_HEAP_OFFSET set. Those two come from the mapping,
// the pair capacity from this object.
int SharedNameSet::FormatLocked() {
  const uint32_t buckets = Get(NC_BUCKETS);
  const uint64_t heap = Get(NC_HEAP_OFFSET);
  const uint64_t capacity = bucketArgument;
  const uint64_t header = 8 * (capacity + 3);
  if (capacity == 0 || buckets == 0 || heap != NC_BUCKET_HEADS + 4ull * buckets || heap + header > size ||
      heap + 8 * capacity + 24 > size) {
    return NAMESET_MISS;
  }
  const uint32_t h = (uint32_t)heap;
  // Everything after the heap header starts as one free block: with argument 80 the heap is at 72
  // and its header takes 664, so size - 736 bytes remain.
  const uint32_t free = (uint32_t)(size - heap - 8 * capacity - 24);
  Put(h + NH_CAPACITY, free);
  Put(h + NH_FREE, free);
  Put(h + NH_HEADER_SIZE, (uint32_t)header);
  Put(h + NH_PAIR_CAPACITY, (uint32_t)capacity);
  Put(h + NH_PAIRS, free);
  Put(h + NH_PAIRS + 4, (uint32_t)header);
  // A pair of size 0 ends the list, so the slots behind it need no clearing.
  Put(h + NH_PAIRS + 8, 0);
  Put(h + NH_PAIRS + 12, 0);
  Put(NC_HITS, 0);
  Put(NC_MISSES, 0);
  Put(NC_ENTRIES, 0);
  Put(NC_OLDEST, 0);
  Put(NC_NEWEST, 0);
  // Old entries keep their bytes, but no bucket head leads to them any more.
  memset(base + NC_BUCKET_HEADS, 0, 4ull * buckets);
  return NAMESET_OK;
}

// The entry holding name in the bucket's chain, or 0; *previous gets its predecessor (0 at
// the head). A damaged link ends the walk.
uint32_t SharedNameSet::Find(const Layout& l, const char* name, size_t length, uint32_t bucket,
                             uint32_t* previous) const {
  uint32_t prev = 0;
  uint32_t e = Get(HeadSlot(bucket));
  // A damaged link can form a loop. The smallest entry block takes 24 bytes, so size / 16 + 1
  // steps are more than an undamaged chain can need.
  for (uint32_t guard = 0; e && guard < ChainLimit(); ++guard) {
    EntryView v;
    if (!Entry(l, e, &v)) return 0;
    if (v.length == length && memcmp(v.name, name, length) == 0) {
      if (previous) *previous = prev;
      return e;
    }
    prev = e;
    e = Get(e + NE_NEXT);
  }
  return 0;
}

// Whether entry is in the bucket's chain; *previous as for Find.
bool SharedNameSet::FindPrevious(const Layout& l, uint32_t entry, uint32_t bucket, uint32_t* previous) const {
  uint32_t prev = 0;
  uint32_t e = Get(HeadSlot(bucket));
  for (uint32_t guard = 0; e && guard < ChainLimit(); ++guard) {
    if (!Entry(l, e)) return false;
    if (e == entry) {
      *previous = prev;
      return true;
    }
    prev = e;
    e = Get(e + NE_NEXT);
  }
  return false;
}

// Removes free pair index; the later pairs, terminator included, move down.
void SharedNameSet::RemovePair(const Layout& l, uint32_t i) {
  uint32_t j = i;
  for (; j < l.pairs; ++j) {
    const uint32_t size = Get(PairSlot(l, j + 1));
    if (size == 0) break;
    Put(PairSlot(l, j), size);
    Put(PairSlot(l, j) + 4, Get(PairSlot(l, j + 1) + 4));
  }
  Put(PairSlot(l, j), 0);
  Put(PairSlot(l, j) + 4, 0);
}

// First fit: takes the front of the first pair with at least s bytes and returns a heap offset. 0
// means none, as blocks start after the header. From 1000 free bytes at 664, a block of 28 leaves
// 972 at 692.
uint32_t SharedNameSet::AllocBlock(const Layout& l, uint32_t s) {
  for (uint32_t i = 0; i < l.pairs; ++i) {
    const uint32_t slot = PairSlot(l, i);
    const uint32_t free = Get(slot);
    if (free == 0) return 0;
    if (free < s) continue;
    const uint32_t at = Get(slot + 4);
    if (at % 4 != 0 || at < l.header || (uint64_t)at + s > l.heapEnd) return 0;
    Put(slot, free - s);
    Put(slot + 4, at + s);
    // A pair left at size 0 would read as the terminator and hide the pairs behind it.
    if (free == s) RemovePair(l, i);
    Put(l.heap + at, NameCacheBlockHeader(s));
    Put(l.heap + NH_FREE, Get(l.heap + NH_FREE) - s);
    return at;
  }
  return 0;
}

// Keeps the free list sorted by offset and joins touching neighbours. With 40 bytes free at 700
// and 100 at 768, freeing 28 at 740 makes one pair of 168 at 700 and drops the later pair.
void SharedNameSet::FreeBlock(const Layout& l, uint32_t o) {
  if (o % 4 != 0 || o < l.header || o + 4ull > l.heapEnd) return;
  const uint32_t word = Get(l.heap + o);
  const uint32_t s = word & kMaxBlock;
  if (word != NameCacheBlockHeader(s) || s < 4 || s % 4 != 0 || o + (uint64_t)s > l.heapEnd) return;
  // With its header zeroed, the block fails the check byte if it is freed again or reached through
  // a leftover link.
  Put(l.heap + o, 0);
  // The first pair at a higher offset (or the terminator), and the one before it.
  uint32_t i = 0;
  uint32_t nextSize = 0, nextAt = 0;
  for (; i < l.pairs; ++i) {
    nextSize = Get(PairSlot(l, i));
    nextAt = Get(PairSlot(l, i) + 4);
    if (nextSize == 0 || nextAt >= o) break;
  }
  if (i == l.pairs) nextSize = Get(PairSlot(l, i)), nextAt = Get(PairSlot(l, i) + 4);
  const bool hasNext = nextSize != 0;
  const uint32_t prevSize = i > 0 ? Get(PairSlot(l, i - 1)) : 0;
  const uint32_t prevAt = i > 0 ? Get(PairSlot(l, i - 1) + 4) : 0;
  if (i > 0 && (uint64_t)prevAt + prevSize == o) {
    uint32_t grown = prevSize + s;
    const bool merge = hasNext && (uint64_t)o + s == nextAt;
    if (merge) grown += nextSize;
    Put(PairSlot(l, i - 1), grown);
    if (merge) RemovePair(l, i);
  } else if (hasNext && (uint64_t)o + s == nextAt) {
    Put(PairSlot(l, i), nextSize + s);
    Put(PairSlot(l, i) + 4, o);
  } else {
    uint32_t count = i;
    while (count < l.pairs && Get(PairSlot(l, count)) != 0) ++count;
    if (count >= l.pairs) return;  // the list is full: the block is lost
    // Moves from the end down so that no pair is overwritten before it is copied. Starting at
    // count + 1 takes the terminator along, for which the header has one slot beyond l.pairs.
    for (uint32_t j = count + 1; j > i; --j) {
      Put(PairSlot(l, j), Get(PairSlot(l, j - 1)));
      Put(PairSlot(l, j) + 4, Get(PairSlot(l, j - 1) + 4));
    }
    Put(PairSlot(l, i), s);
    Put(PairSlot(l, i) + 4, o);
  }
  Put(l.heap + NH_FREE, Get(l.heap + NH_FREE) + s);
}

// Returns a mapping offset to an entry linked nowhere yet: the caller must put it in a bucket's
// chain and in the recency list. The length limit keeps the block size within the header's 24
// bits.
uint32_t SharedNameSet::MakeEntry(const Layout& l, const char* name, size_t length) {
  if (length + 16 > kMaxBlock - 8) return 0;
  const uint32_t at = AllocBlock(l, NameCacheBlockSize((uint32_t)length + 16));
  if (!at) return 0;
  const uint32_t e = l.heap + at + 4;
  Put(e + NE_OLDER, 0);
  Put(e + NE_NEWER, 0);
  Put(e + NE_NEXT, 0);
  memcpy(base + e + NE_NAME, name, length);
  base[e + NE_NAME + length] = 0;
  Put(NC_ENTRIES, Get(NC_ENTRIES) + 1);
  return e;
}

// Neighbours are checked before they are written, since a damaged link could point at layout
// words. When e is an end of the list, its neighbour on the other side takes that place.
void SharedNameSet::UnlinkRecency(const Layout& l, uint32_t e) {
  const uint32_t older = Get(e + NE_OLDER);
  const uint32_t newer = Get(e + NE_NEWER);
  if (older && Entry(l, older)) Put(older + NE_NEWER, newer);
  if (newer && Entry(l, newer)) Put(newer + NE_OLDER, older);
  if (Get(NC_OLDEST) == e) Put(NC_OLDEST, newer);
  if (Get(NC_NEWEST) == e) Put(NC_NEWEST, older);
  Put(e + NE_OLDER, 0);
  Put(e + NE_NEWER, 0);
}

// e must be out of the list already, or its former neighbours would go on pointing at it. The
// first entry becomes both newest and oldest.
void SharedNameSet::LinkNewest(const Layout& l, uint32_t e) {
  const uint32_t newest = Get(NC_NEWEST);
  Put(e + NE_OLDER, newest);
  Put(e + NE_NEWER, 0);
  if (newest && Entry(l, newest)) Put(newest + NE_NEWER, e);
  Put(NC_NEWEST, e);
  if (!Get(NC_OLDEST)) Put(NC_OLDEST, e);
}

void SharedNameSet::LinkOldest(const Layout& l, uint32_t e) {
  const uint32_t oldest = Get(NC_OLDEST);
  Put(e + NE_NEWER, oldest);
  Put(e + NE_OLDER, 0);
  if (oldest && Entry(l, oldest)) Put(oldest + NE_OLDER, e);
  Put(NC_OLDEST, e);
  if (!Get(NC_NEWEST)) Put(NC_NEWEST, e);
}

// Takes a checked entry out of the recency list and of its bucket's chain and frees it.
void SharedNameSet::RemoveEntry(const Layout& l, uint32_t e, uint32_t previous, uint32_t bucket) {
  UnlinkRecency(l, e);
  // The chain is closed around e before its block goes back to the free list. FreeBlock wants a
  // heap offset, hence e less its header word and the heap's start.
  Put(previous ? previous + NE_NEXT : HeadSlot(bucket), Get(e + NE_NEXT));
  FreeBlock(l, e - 4 - l.heap);
  const uint32_t entries = Get(NC_ENTRIES);
  if (entries) Put(NC_ENTRIES, entries - 1);
}

// A lookup changes the counters but not the recency order, so it does not protect a name from
// eviction.
int SharedNameSet::Contains(const char* name) {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_MISS;
  Layout l;
  if (Sound(&l)) {
    const size_t length = strlen(name);
    if (Find(l, name, length, Bucket(name, length, l.buckets), nullptr)) {
      Put(NC_HITS, Get(NC_HITS) + 1);
      r = NAMESET_OK;
    } else {
      Put(NC_MISSES, Get(NC_MISSES) + 1);
    }
  }
  Unlock();
  return r;
}

// Does not evict: without room the answer is NAMESET_MISS. A name already present keeps its place
// in the recency order, and neither counter moves.
int SharedNameSet::Add(const char* name) {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_MISS;
  Layout l;
  if (Sound(&l)) {
    const size_t length = strlen(name);
    const uint32_t bucket = Bucket(name, length, l.buckets);
    if (Find(l, name, length, bucket, nullptr)) {
      r = NAMESET_OK;
    } else if (const uint32_t e = MakeEntry(l, name, length)) {
      // Appended at the end of its chain (a damaged link is cut there), and first in line
      // for eviction.
      uint32_t slot = HeadSlot(bucket);
      for (uint32_t guard = 0; guard < ChainLimit(); ++guard) {
        const uint32_t next = Get(slot);
        if (!next || !Entry(l, next)) break;
        slot = next + NE_NEXT;
      }
      Put(slot, e);
      LinkOldest(l, e);
      r = NAMESET_OK;
    }
  }
  Unlock();
  return r;
}

int SharedNameSet::Touch(const char* name) {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_MISS;
  Layout l;
  if (Sound(&l)) {
    const size_t length = strlen(name);
    const uint32_t bucket = Bucket(name, length, l.buckets);
    if (const uint32_t found = Find(l, name, length, bucket, nullptr)) {
      Put(NC_HITS, Get(NC_HITS) + 1);
      if (Get(NC_NEWEST) != found) {
        UnlinkRecency(l, found);
        LinkNewest(l, found);
      }
      r = NAMESET_OK;
    } else {
      // One eviction may not be enough, because the new name can need more than the freed block
      // and its free neighbours offer. Oldest entries go one by one until it fits or a check
      // fails.
      uint32_t e = MakeEntry(l, name, length);
      // Each eviction frees a block, so the walk is bounded by the entries there can be.
      for (uint32_t guard = 0; !e && guard < ChainLimit(); ++guard) {
        const uint32_t oldest = Get(NC_OLDEST);
        EntryView victim;
        if (!oldest || !Entry(l, oldest, &victim)) break;
        // The victim's bucket is worked out from its name while the block holding that name is
        // still allocated.
        const uint32_t victimBucket = Bucket(victim.name, victim.length, l.buckets);
        uint32_t previous = 0;
        if (!FindPrevious(l, oldest, victimBucket, &previous)) break;
        RemoveEntry(l, oldest, previous, victimBucket);
        e = MakeEntry(l, name, length);
      }
      // Counted as a miss even when the name then goes in, so NAMESET_OK does not tell whether it
      // was there before.
      Put(NC_MISSES, Get(NC_MISSES) + 1);
      if (e) {
        // The head is read only now, because an eviction may have removed the first entry of this
        // same bucket.
        Put(e + NE_NEXT, Get(HeadSlot(bucket)));
        Put(HeadSlot(bucket), e);
        LinkNewest(l, e);
        r = NAMESET_OK;
      }
    }
  }
  Unlock();
  return r;
}

int SharedNameSet::Remove(const char* name) {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_MISS;
  Layout l;
  if (Sound(&l)) {
    const size_t length = strlen(name);
    const uint32_t bucket = Bucket(name, length, l.buckets);
    uint32_t previous = 0;
    if (const uint32_t e = Find(l, name, length, bucket, &previous)) {
      RemoveEntry(l, e, previous, bucket);
      r = NAMESET_OK;
    }
  }
  Unlock();
  return r;
}

int NameCacheClient::Open(uint32_t mappingSize, uint32_t bucketArgument) {
  return OpenNamed(KRT_CACHE_NAME, mappingSize, bucketArgument);
}

int NameCacheClient::OpenNamed(const WCHAR* name, uint32_t mappingSize, uint32_t bucketArgument) {
  // A repeated call ignores its arguments and reports how the earlier one ended. After a failed
  // InitIfNew, set stays while attached is null, so Close has to come before another try.
  if (set) return attached ? 0 : -1;
  set = SharedNameSet::Create(name, mappingSize, bucketArgument);
  if (!set) return -1;
  if (set->InitIfNew() != NAMESET_OK) return -1;
  attached = set;
  return 0;
}

void NameCacheClient::Close() {
  // Only an attached client lowers the user count, and it must do so while the mutex and the view
  // still exist.
  if (attached) attached->Detach();
  attached = nullptr;
  SharedNameSet::Destroy(set);
  set = nullptr;
}

// The key lives in the client's one utf8 buffer until the next call overwrites it. That happens
// outside the shared mutex, so two threads must not use one client at the same time.
const char* NameCacheClient::Key(const WCHAR* path) {
  if (!attached || !path) return nullptr;
  return ToUtf8(path, utf8, sizeof utf8) ? utf8 : nullptr;
}

// 0 stands alike for a miss, a path that does not fit the buffer, a client that is not open and a
// lock not obtained.
int NameCacheClient::Contains(const WCHAR* path) {
  const char* key = Key(path);
  return key && attached->Contains(key) == NAMESET_OK ? 1 : 0;
}

int NameCacheClient::Add(const WCHAR* path) {
  const char* key = Key(path);
  return key && attached->Add(key) == NAMESET_OK ? 1 : 0;
}

int NameCacheClient::Touch(const WCHAR* path) {
  const char* key = Key(path);
  return key && attached->Touch(key) == NAMESET_OK ? 1 : 0;
}

int NameCacheClient::Remove(const WCHAR* path) {
  const char* key = Key(path);
  return key && attached->Remove(key) == NAMESET_OK ? 1 : 0;
}
