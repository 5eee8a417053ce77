// The shared clean-name cache: set operations over the mapping's heap, and the client.
#include "name_cache.h"

#include <string.h>

#include <new>

#include "krtengine_limits.h"

namespace {

const uint32_t kHashSeed = 1315423911u;
const uint32_t kMaxBlock = 0xFFFFFFu;  // 24 bits of block size

// Wide name with the prefix, cut to the named-object limit after it.
void ObjectName(WCHAR* out, size_t cap, const WCHAR* prefix, const WCHAR* name) {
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

uint32_t NameCacheBlockSize(uint32_t dataBytes) { return (dataBytes + 8u) & ~3u; }

uint32_t NameCacheBlockHeader(uint32_t size) {
  const uint32_t check = ~(size + (size >> 8) + (size >> 16)) & 0xFFu;
  return (size & kMaxBlock) | (check << 24);
}

uint32_t SharedNameSet::Bucket(const char* name, uint32_t bucketCount) {
  uint32_t h = kHashSeed;
  for (const char* p = name; *p; ++p) h ^= (h << 5) + (h >> 2) + (uint32_t)(int32_t)(signed char)*p;
  return bucketCount ? (h & 0x7FFFFFFFu) % bucketCount : 0;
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
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;  // a holder that died left the words as they were
}

void SharedNameSet::Unlock() { ReleaseMutex(mutex); }

uint32_t SharedNameSet::Word(uint32_t offset) const { return offset + 4 <= size ? *W(offset) : 0; }

uint8_t* SharedNameSet::Heap() const { return base + *W(NC_HEAP_OFFSET); }

uint32_t SharedNameSet::HeapWord(uint32_t offset) const {
  return Sound() && (uint64_t)*W(NC_HEAP_OFFSET) + offset + 4 <= size ? *HW(offset) : 0;
}

// Any process can write the mapping, so its layout words are checked before they are used.
bool SharedNameSet::Sound() const {
  const uint32_t buckets = *W(NC_BUCKETS);
  const uint32_t heap = *W(NC_HEAP_OFFSET);
  if (buckets == 0 || (uint64_t)heap != NC_BUCKET_HEADS + 4ull * buckets) return false;
  if ((uint64_t)heap + NH_PAIRS + 8 > size) return false;
  const uint32_t pairs = *HW(NH_PAIR_CAPACITY);
  const uint32_t header = *HW(NH_HEADER_SIZE);
  return pairs > 0 && (uint64_t)header == 8ull * ((uint64_t)pairs + 3) && (uint64_t)heap + header <= size;
}

bool SharedNameSet::EntryValid(uint32_t e) const {
  const uint64_t low = (uint64_t)*W(NC_HEAP_OFFSET) + *HW(NH_HEADER_SIZE) + 4;
  return e % 4 == 0 && e >= low && (uint64_t)e + NE_NAME + 1 <= size;
}

int SharedNameSet::InitIfNew() {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_OK;
  if (*W(NC_USERS) == 0) {
    *W(NC_USERS) = 1;
    *W(NC_BUCKETS) = bucketArgument / 8;
    *W(NC_HEAP_OFFSET) = 4 * (bucketArgument / 8 + 8);
    r = FormatLocked();
  } else {
    *W(NC_USERS) += 1;
  }
  Unlock();
  return r;
}

int SharedNameSet::Attach() {
  if (!Lock()) return NAMESET_NO_LOCK;
  if (*W(NC_USERS) != 0) *W(NC_USERS) += 1;
  Unlock();
  return NAMESET_OK;
}

int SharedNameSet::Detach() {
  if (!Lock()) return NAMESET_NO_LOCK;
  if (*W(NC_USERS) != 0) *W(NC_USERS) -= 1;
  Unlock();
  return NAMESET_OK;
}

int SharedNameSet::Format() {
  if (!Lock()) return NAMESET_NO_LOCK;
  const int r = FormatLocked();
  Unlock();
  return r;
}

int SharedNameSet::FormatLocked() {
  const uint32_t buckets = *W(NC_BUCKETS);
  const uint64_t heap = *W(NC_HEAP_OFFSET);
  const uint64_t capacity = bucketArgument;
  const uint64_t header = 8 * (capacity + 3);
  if (capacity == 0 || buckets == 0 || heap != NC_BUCKET_HEADS + 4ull * buckets || heap + header > size ||
      heap + 8 * capacity + 24 > size) {
    return NAMESET_MISS;
  }
  const uint32_t free = (uint32_t)(size - heap - 8 * capacity - 24);
  *HW(NH_CAPACITY) = free;
  *HW(NH_FREE) = free;
  *HW(NH_HEADER_SIZE) = (uint32_t)header;
  *HW(NH_PAIR_CAPACITY) = (uint32_t)capacity;
  *HW(NH_PAIRS) = free;
  *HW(NH_PAIRS + 4) = (uint32_t)header;
  *HW(NH_PAIRS + 8) = 0;
  *HW(NH_PAIRS + 12) = 0;
  *W(NC_HITS) = 0;
  *W(NC_MISSES) = 0;
  *W(NC_ENTRIES) = 0;
  *W(NC_OLDEST) = 0;
  *W(NC_NEWEST) = 0;
  memset(W(NC_BUCKET_HEADS), 0, 4ull * buckets);
  return NAMESET_OK;
}

// The entry holding name, or 0; *previous gets its predecessor in the chain (0 at the head).
uint32_t SharedNameSet::Find(const char* name, uint32_t* previous) const {
  const uint32_t buckets = *W(NC_BUCKETS);
  const uint32_t bucket = Bucket(name, buckets);
  const size_t length = strlen(name);
  uint32_t prev = 0;
  uint32_t e = *W(NC_BUCKET_HEADS + 4 * bucket);
  for (uint32_t guard = 0; e && guard < size / 16; ++guard) {
    if (!EntryValid(e)) return 0;
    const char* stored = reinterpret_cast<const char*>(base + e + NE_NAME);
    const size_t room = size - (e + NE_NAME);
    if (length < room && memcmp(stored, name, length + 1) == 0) {
      if (previous) *previous = prev;
      return e;
    }
    prev = e;
    e = *Link(e, NE_NEXT);
  }
  return 0;
}

uint32_t SharedNameSet::AllocBlock(uint32_t s) {
  const uint32_t pairs = *HW(NH_PAIR_CAPACITY);
  const uint32_t header = *HW(NH_HEADER_SIZE);
  for (uint32_t i = 0; i < pairs; ++i) {
    uint32_t* pair = HW(NH_PAIRS + 8 * i);
    if (pair[0] == 0) return 0;
    if (pair[0] < s) continue;
    const uint32_t at = pair[1];
    if (at < header || (uint64_t)*W(NC_HEAP_OFFSET) + at + s > size) return 0;
    pair[1] += s;
    pair[0] -= s;
    if (pair[0] == 0) {  // the later pairs, terminator included, move down
      uint32_t j = i;
      for (; j < pairs && HW(NH_PAIRS + 8 * (j + 1))[0] != 0; ++j) {
        HW(NH_PAIRS + 8 * j)[0] = HW(NH_PAIRS + 8 * (j + 1))[0];
        HW(NH_PAIRS + 8 * j)[1] = HW(NH_PAIRS + 8 * (j + 1))[1];
      }
      HW(NH_PAIRS + 8 * j)[0] = 0;
      HW(NH_PAIRS + 8 * j)[1] = 0;
    }
    *HW(at) = NameCacheBlockHeader(s);
    *HW(NH_FREE) -= s;
    return at;
  }
  return 0;
}

void SharedNameSet::FreeBlock(uint32_t o) {
  const uint32_t header = *HW(NH_HEADER_SIZE);
  const uint64_t heapEnd = size - (uint64_t)*W(NC_HEAP_OFFSET);
  if (o % 4 != 0 || o < header || o + 4ull > heapEnd) return;
  const uint32_t word = *HW(o);
  const uint32_t s = word & kMaxBlock;
  if (word != NameCacheBlockHeader(s) || s < 4 || o + (uint64_t)s > heapEnd) return;
  *HW(o) = 0;
  const uint32_t pairs = *HW(NH_PAIR_CAPACITY);
  uint32_t i = 0;
  while (i < pairs && HW(NH_PAIRS + 8 * i)[0] != 0 && HW(NH_PAIRS + 8 * i)[1] < o) ++i;
  if (i >= pairs + 1) return;
  uint32_t* next = HW(NH_PAIRS + 8 * i);
  const bool hasNext = next[0] != 0;
  uint32_t* prev = i > 0 ? HW(NH_PAIRS + 8 * (i - 1)) : nullptr;
  if (prev && (uint64_t)prev[1] + prev[0] == o) {
    prev[0] += s;
    if (hasNext && (uint64_t)o + s == next[1]) {
      prev[0] += next[0];
      uint32_t j = i;
      for (; j < pairs && HW(NH_PAIRS + 8 * (j + 1))[0] != 0; ++j) {
        HW(NH_PAIRS + 8 * j)[0] = HW(NH_PAIRS + 8 * (j + 1))[0];
        HW(NH_PAIRS + 8 * j)[1] = HW(NH_PAIRS + 8 * (j + 1))[1];
      }
      HW(NH_PAIRS + 8 * j)[0] = 0;
      HW(NH_PAIRS + 8 * j)[1] = 0;
    }
  } else if (hasNext && (uint64_t)o + s == next[1]) {
    next[1] = o;
    next[0] += s;
  } else {
    uint32_t count = i;
    while (count < pairs && HW(NH_PAIRS + 8 * count)[0] != 0) ++count;
    if (count >= pairs) return;  // the list is full: the block is lost
    for (uint32_t j = count + 1; j > i; --j) {
      HW(NH_PAIRS + 8 * j)[0] = HW(NH_PAIRS + 8 * (j - 1))[0];
      HW(NH_PAIRS + 8 * j)[1] = HW(NH_PAIRS + 8 * (j - 1))[1];
    }
    next[0] = s;
    next[1] = o;
  }
  *HW(NH_FREE) += s;
}

uint32_t SharedNameSet::MakeEntry(const char* name) {
  const uint64_t length = strlen(name);
  if (length + 16 > kMaxBlock - 8) return 0;
  const uint32_t at = AllocBlock(NameCacheBlockSize((uint32_t)length + 16));
  if (!at) return 0;
  const uint32_t e = *W(NC_HEAP_OFFSET) + at + 4;
  *Link(e, NE_OLDER) = 0;
  *Link(e, NE_NEWER) = 0;
  *Link(e, NE_NEXT) = 0;
  memcpy(base + e + NE_NAME, name, length + 1);
  *W(NC_ENTRIES) += 1;
  return e;
}

void SharedNameSet::UnlinkRecency(uint32_t e) {
  const uint32_t older = *Link(e, NE_OLDER);
  const uint32_t newer = *Link(e, NE_NEWER);
  if (older && EntryValid(older)) *Link(older, NE_NEWER) = newer;
  if (newer && EntryValid(newer)) *Link(newer, NE_OLDER) = older;
  if (*W(NC_OLDEST) == e) *W(NC_OLDEST) = newer;
  if (*W(NC_NEWEST) == e) *W(NC_NEWEST) = older;
  *Link(e, NE_OLDER) = 0;
  *Link(e, NE_NEWER) = 0;
}

void SharedNameSet::LinkNewest(uint32_t e) {
  const uint32_t newest = *W(NC_NEWEST);
  *Link(e, NE_OLDER) = newest;
  *Link(e, NE_NEWER) = 0;
  if (newest && EntryValid(newest)) *Link(newest, NE_NEWER) = e;
  *W(NC_NEWEST) = e;
  if (!*W(NC_OLDEST)) *W(NC_OLDEST) = e;
}

void SharedNameSet::LinkOldest(uint32_t e) {
  const uint32_t oldest = *W(NC_OLDEST);
  *Link(e, NE_NEWER) = oldest;
  *Link(e, NE_OLDER) = 0;
  if (oldest && EntryValid(oldest)) *Link(oldest, NE_OLDER) = e;
  *W(NC_OLDEST) = e;
  if (!*W(NC_NEWEST)) *W(NC_NEWEST) = e;
}

void SharedNameSet::UnlinkChain(uint32_t e, uint32_t previous) {
  const uint32_t next = *Link(e, NE_NEXT);
  if (previous) {
    *Link(previous, NE_NEXT) = next;
  } else {
    const char* name = reinterpret_cast<const char*>(base + e + NE_NAME);
    *W(NC_BUCKET_HEADS + 4 * Bucket(name, *W(NC_BUCKETS))) = next;
  }
}

void SharedNameSet::RemoveEntry(uint32_t e, uint32_t previous) {
  UnlinkRecency(e);
  UnlinkChain(e, previous);
  FreeBlock(e - 4 - *W(NC_HEAP_OFFSET));
  if (*W(NC_ENTRIES)) *W(NC_ENTRIES) -= 1;
}

int SharedNameSet::Contains(const char* name) {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_MISS;
  if (Sound()) {
    if (Find(name, nullptr)) {
      *W(NC_HITS) += 1;
      r = NAMESET_OK;
    } else {
      *W(NC_MISSES) += 1;
    }
  }
  Unlock();
  return r;
}

int SharedNameSet::Add(const char* name) {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_MISS;
  if (Sound()) {
    if (Find(name, nullptr)) {
      r = NAMESET_OK;
    } else if (const uint32_t e = MakeEntry(name)) {
      // Appended at the end of its chain, and first in line for eviction.
      uint32_t* link = W(NC_BUCKET_HEADS + 4 * Bucket(name, *W(NC_BUCKETS)));
      for (uint32_t guard = 0; *link && EntryValid(*link) && guard < size / 16; ++guard) link = Link(*link, NE_NEXT);
      *link = e;
      LinkOldest(e);
      r = NAMESET_OK;
    }
  }
  Unlock();
  return r;
}

int SharedNameSet::Touch(const char* name) {
  if (!Lock()) return NAMESET_NO_LOCK;
  int r = NAMESET_MISS;
  if (Sound()) {
    if (const uint32_t found = Find(name, nullptr)) {
      *W(NC_HITS) += 1;
      if (*W(NC_NEWEST) != found) {
        UnlinkRecency(found);
        LinkNewest(found);
      }
      r = NAMESET_OK;
    } else {
      uint32_t e = MakeEntry(name);
      while (!e && *W(NC_OLDEST)) {
        const uint32_t oldest = *W(NC_OLDEST);
        if (!EntryValid(oldest)) break;
        uint32_t previous = 0;
        const char* victim = reinterpret_cast<const char*>(base + oldest + NE_NAME);
        if (Find(victim, &previous) != oldest) break;
        RemoveEntry(oldest, previous);
        e = MakeEntry(name);
      }
      *W(NC_MISSES) += 1;
      if (e) {
        uint32_t* head = W(NC_BUCKET_HEADS + 4 * Bucket(name, *W(NC_BUCKETS)));
        *Link(e, NE_NEXT) = *head;
        *head = e;
        LinkNewest(e);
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
  uint32_t previous = 0;
  if (Sound()) {
    if (const uint32_t e = Find(name, &previous)) {
      RemoveEntry(e, previous);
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
  if (set) return attached ? 0 : -1;
  set = SharedNameSet::Create(name, mappingSize, bucketArgument);
  if (!set) return -1;
  if (set->InitIfNew() != NAMESET_OK) return -1;
  attached = set;
  return 0;
}

void NameCacheClient::Close() {
  if (attached) attached->Detach();
  attached = nullptr;
  SharedNameSet::Destroy(set);
  set = nullptr;
}

const char* NameCacheClient::Key(const WCHAR* path) {
  if (!attached || !path) return nullptr;
  return ToUtf8(path, utf8, sizeof utf8) ? utf8 : nullptr;
}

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
