// The pre-filter: reads one object in windows, looks up every two-byte pair among the
// pattern keys of one category and collects the candidate records.
#include <string.h>

#include "store/sig_index.h"
#include "support/byte_order.h"

static uint64_t RegionEnd(uint32_t start, uint32_t length, uint64_t size) {
  // 64-bit, so a start and length near 4 GiB cannot wrap round to a small end.
  if (length == 0) return size;
  uint64_t end = (uint64_t)start + length;
  return end < size ? end : size;
}

static int32_t AddCandidate(SigMatcher* m, SigIndexRecord* record) {
  record->mark = m->serial;
  int32_t unique = 1;
  return HashTable::Insert(&m->candidates, record->key, record, &unique) ? 0 : -1;
}

void SigMatcher::Destroy(SigMatcher* m) {
  if (!m) return;
  if (m->candidates.bucket) HashTable::Free(&m->candidates);
  ZdFree(m->copy);
  ZdFree(m->window);
  ZdFree(m->starts);
  ZdFree(m->stage);
  ZdFree(m);
}

// The serial of a new matcher. Serial 0 is never handed out, so a fresh record (mark 0) is
// never taken for a candidate; when the serial wraps, every mark is cleared so an old mark
// cannot pass for a new one.
static uint32_t NextSerial(SigIndex* index) {
  if (++index->matcherSerial == 0) {
    HashIter it;
    for (HashEntry* e = HashTable::First(&index->byKey, &it); e; e = HashTable::Next(&it)) {
      ((SigIndexRecord*)e->value)->mark = 0;
    }
    index->matcherSerial = 1;
  }
  return index->matcherSerial;
}

// Per object only the candidate set, the window and the marks start again; the pattern
// structures are the index's.
SigMatcher* SigMatcher::Create(SigIndex* index, uint32_t category) {
  ZdContext* ctx = index->ctx;
  SigCategoryFilter* filter = nullptr;
  if (SigIndex::PrepareFilter(index, category, &filter) != 0) return nullptr;
  SigMatcher* m = (SigMatcher*)ZdAllocZero(ctx, sizeof(SigMatcher));
  if (!m) return nullptr;
  m->index = index;
  m->category = category;
  m->filter = filter;
  m->serial = NextSerial(index);
  if (filter) {
    m->window = (uint8_t*)ZdAlloc(ctx, SIG_WINDOW_SIZE);
    m->starts = (uint16_t*)ZdAlloc(ctx, sizeof(uint16_t) * SIG_WINDOW_SIZE);
    if (!m->window || !m->starts) goto fail;
  }
  if (HashTable::Init(ctx, &m->candidates, SIG_CANDIDATE_TABLE_REQUEST) != 0) goto fail;
  {
    HashIter it;
    for (HashEntry* e = HashTable::First(&index->plain[category], &it); e; e = HashTable::Next(&it)) {
      if (AddCandidate(m, (SigIndexRecord*)e->value) != 0) goto fail;
    }
  }
  return m;
fail:
  Destroy(m);
  return nullptr;
}

// Folds A-Z to a-z, eight bytes at a time.
static void FoldWindow(uint8_t* bytes, uint32_t length) {
  const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x;
    memcpy(&x, bytes + i, 8);
    uint64_t low7 = x & ~high;
    uint64_t atLeastA = low7 + (0x80 - 'A') * ones;   // high bit set where low7 >= 'A'
    uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;  // high bit set where low7 > 'Z'
    uint64_t upper = atLeastA & ~aboveZ & ~x & high;
    x |= upper >> 2;  // 0x80 >> 2 is the case bit
    memcpy(bytes + i, &x, 8);
  }
  for (; i < length; ++i) {
    uint8_t c = bytes[i];
    if (c >= 'A' && c <= 'Z') bytes[i] = (uint8_t)(c + ('a' - 'A'));
  }
}

// Skip-table shift of the block that starts at p.
struct Block2 {
  static constexpr uint32_t kBytes = 2;
  static uint32_t Shift(const uint8_t* table, const uint8_t* p) { return table[LoadLe16(p)]; }
};
struct Block3 {
  static constexpr uint32_t kBytes = 3;
  static uint32_t Shift(const uint8_t* table, const uint8_t* p) { return table[SigBlockHash3(p[0], p[1], p[2])]; }
};
struct Block3Packed {
  static constexpr uint32_t kBytes = 3;
  static uint32_t Shift(const uint8_t* table, const uint8_t* p) {
    return SigPackedShift(table, SigBlockHash3(p[0], p[1], p[2]));
  }
};

// Lanes over parts of a window's positions walked side by side, so the skip-table loads of
// one lane overlap the others' (each step waits on its own load).
static constexpr uint32_t kLanes = 8;

// The positions of [from, from + count) that the skip table lets through, as offsets from
// from, lane k's in starts[k * part, ...) in ascending order, n[k] of them.
template <typename B>
static void FindStarts(const SigCategoryFilter* f, const uint8_t* bytes, uint32_t from, uint32_t count,
                       uint16_t* starts, uint32_t part, uint32_t n[kLanes]) {
  const uint8_t* block = bytes + f->shortest - B::kBytes;  // block of a start position i is at block + i
  const uint8_t* shift = f->shift;
  uint32_t at[kLanes], end[kLanes];
  for (uint32_t k = 0; k < kLanes; ++k) {
    at[k] = from + (k * part < count ? k * part : count);
    end[k] = from + ((k + 1) * part < count ? (k + 1) * part : count);
    n[k] = 0;
  }
  // A position is written down always and kept only when its shift is 0, so the walk has no
  // branch on the table's answer. While a lane has a position left, n[k] < part, so the
  // write stays inside the lane's part.
  // Each lane a step, spelt out so the lanes stay in registers.
  auto step = [&](uint32_t k) __attribute__((always_inline)) {
    const uint32_t i = at[k];
    const uint32_t s = B::Shift(shift, block + i);
    const uint32_t hit = s == 0;
    starts[k * part + n[k]] = (uint16_t)(i - from);
    n[k] += hit;
    at[k] = i + s + hit;
  };
  static_assert(kLanes == 8, "the walk below steps eight lanes");
  while ((at[0] < end[0]) & (at[1] < end[1]) & (at[2] < end[2]) & (at[3] < end[3]) & (at[4] < end[4]) &
         (at[5] < end[5]) & (at[6] < end[6]) & (at[7] < end[7])) {
    step(0);
    step(1);
    step(2);
    step(3);
    step(4);
    step(5);
    step(6);
    step(7);
  }
  for (uint32_t k = 0; k < kLanes; ++k) {
    for (uint32_t i = at[k]; i < end[k];) {
      const uint32_t s = B::Shift(shift, block + i);
      const uint32_t hit = s == 0;
      starts[k * part + n[k]] = (uint16_t)(i - from);
      n[k] += hit;
      i += s + hit;
    }
  }
}

// Matches the start positions [from, to) of a folded buffer, at most SIG_WINDOW_SIZE of them.
static int32_t MatchStarts(SigMatcher* m, const uint8_t* bytes, uint32_t length, uint64_t windowEnd, uint32_t from,
                           uint32_t to) {
  const SigCategoryFilter* f = m->filter;
  uint16_t* starts = m->starts;  // offsets from from
  const uint32_t count = to - from;
  // kLanes parts of at most SIG_WINDOW_SIZE / kLanes positions fill at most the whole array.
  const uint32_t part = (count + kLanes - 1) / kLanes;
  uint32_t n[kLanes];
  if (f->shiftPacked) FindStarts<Block3Packed>(f, bytes, from, count, starts, part, n);
  else if (f->blockBytes == 3) FindStarts<Block3>(f, bytes, from, count, starts, part, n);
  else FindStarts<Block2>(f, bytes, from, count, starts, part, n);

  const uint8_t* present = f->keyPresent;
  const uint64_t passed = m->passed;
  for (uint32_t k = 0; k < kLanes; ++k) {
    for (uint32_t j = 0; j < n[k]; ++j) {
      uint32_t i = from + starts[k * part + j];
      uint32_t key = LoadLe16(bytes + i);
      if (!(present[key >> 3] & (1u << (key & 7)))) continue;
      uint32_t left = length - i;
      // The next bytes after the key, as the nodes keep theirs: only those a node can cover.
      uint32_t next = 0;
      memcpy(&next, bytes + i + 2, left - 2 < 4 ? left - 2 : 4);
      const SigFilterNode* node = f->nodes + f->bucketFirst[key & f->bucketMask];
      const SigFilterNode* last = f->nodes + f->bucketFirst[(key & f->bucketMask) + 1];
      for (; node < last; ++node) {
        if (node->key != key || node->regionStart >= windowEnd || node->length > left) continue;
        if ((next & node->nextMask) != node->next) continue;  // differs in the bytes kept here
        if (node->dropEnd <= passed) continue;  // its region ended before this window
        if (node->record->mark == m->serial) continue;  // already a candidate
        if (node->length > 6 && memcmp(node->bytes + 6, bytes + i + 6, (size_t)node->length - 6) != 0) continue;
        if (AddCandidate(m, node->record) != 0) return -1;
      }
    }
  }
  return 0;
}

int32_t SigMatcher::MatchBuffer(SigMatcher* m, uint8_t* bytes, uint32_t length, uint64_t windowEnd) {
  FoldWindow(bytes, length);
  if (!m->filter) return 0;
  const uint32_t span = m->filter->shortest;
  if (length < span || length < 2) return 0;
  const uint32_t count = length - span + 1;  // no pattern can start after count - 1
  for (uint32_t from = 0; from < count; from += SIG_WINDOW_SIZE) {
    uint32_t to = count - from > SIG_WINDOW_SIZE ? from + SIG_WINDOW_SIZE : count;
    if (MatchStarts(m, bytes, length, windowEnd, from, to) != 0) return -1;
  }
  return 0;
}

// Over the regions still open (bounded ones not ended by passed) that start inside the
// object: the smallest start, the largest span from it to a region end, and the earliest
// end of a bounded open region. Distinct regions only: the same answer as over every node.
static void Survey(const SigMatcher* m, uint64_t size, uint64_t* first, uint64_t* span, uint64_t* nextDrop) {
  uint64_t d = UINT64_MAX, last = 0, drop = UINT64_MAX;
  const SigCategoryFilter* f = m->filter;
  for (uint32_t r = 0; f && r < f->regionCount; ++r) {
    const SigFilterRegion* region = &f->regions[r];
    if (region->length != 0) {
      uint64_t end = (uint64_t)region->start + region->length;
      if (end <= m->passed) continue;
      if (end < drop) drop = end;
    }
    if (region->start >= size) continue;
    if (region->start < d) d = region->start;
    uint64_t end = RegionEnd(region->start, region->length, size);
    if (end > last) last = end;
  }
  *first = d == UINT64_MAX ? 0 : d;
  *span = d == UINT64_MAX ? 0 : last - d;
  *nextDrop = drop;
}

// The scan of an object of size bytes starts: nothing read, every region open.
static void Start(SigMatcher* m, uint64_t size) {
  m->size = size;
  m->at = 0;
  m->passed = 0;
  m->stepBack = m->filter ? m->filter->stepBack : SIG_WINDOW_OVERLAP;
  Survey(m, size, &m->first, &m->span, &m->nextDrop);
}

// The next window to match, [*start, *start + *length): 1, or 0 when the scan is over.
static int32_t NextWindow(const SigMatcher* m, uint64_t* start, uint32_t* length) {
  const uint64_t b = m->at, d = m->first, c = m->span, size = m->size;
  if (b >= size || c == 0) return 0;
  uint64_t from = d >= b ? d : (b > m->stepBack ? b - m->stepBack : 0);
  uint64_t len = d + c - from;
  if (len > SIG_WINDOW_SIZE) len = SIG_WINDOW_SIZE;
  if (len > size - from) len = size - from;
  if (len == 0 || from + len <= b) return 0;  // no progress possible: every region is behind
  *start = from;
  *length = (uint32_t)len;
  return 1;
}

// Matches the window just read into m->window. 0 or -1.
static int32_t TakeWindow(SigMatcher* m, uint64_t start, uint32_t length) {
  m->at = start + length;
  if (SigMatcher::MatchBuffer(m, m->window, length, m->at) != 0) return -1;
  // Regions that end at or before here take no part from here on.
  m->passed = m->at;
  if (m->at >= m->nextDrop) Survey(m, m->size, &m->first, &m->span, &m->nextDrop);
  return 0;
}

int32_t SigMatcher::Scan(SigMatcher* m, uint64_t size, SigReadAtFn reader, void* user) {
  Start(m, size);
  uint64_t start;
  uint32_t len;
  while (NextWindow(m, &start, &len)) {
    int32_t got = reader(user, start, m->window, len);
    if (got != (int32_t)len) {
      if (got >= 0) ZdSetError(m->index->ctx, ZD_E_FILE_READ);
      return -1;
    }
    if (TakeWindow(m, start, len) != 0) return -1;
  }
  return 0;
}

int32_t SigMatcher::FeedBegin(SigMatcher* m, uint64_t size) {
  Start(m, size);
  m->fed = 0;
  m->stageStart = 0;
  m->stageCount = 0;
  m->feedFailed = 0;
  if (!m->filter) return 0;  // no windows: nothing to keep
  // A window and the step back before it, and a window's worth of room to take bytes in.
  const uint64_t capacity = (uint64_t)SIG_WINDOW_SIZE * 2 + m->stepBack;
  if (capacity > UINT32_MAX) return -1;
  if (m->stageCapacity < capacity) {
    ZdFree(m->stage);
    m->stage = (uint8_t*)ZdAlloc(m->index->ctx, (size_t)capacity);
    m->stageCapacity = m->stage ? (uint32_t)capacity : 0;
    if (!m->stage) return -1;
  }
  return 0;
}

// Matches every window whose bytes are all staged.
static int32_t MatchStaged(SigMatcher* m) {
  uint64_t start;
  uint32_t len;
  while (NextWindow(m, &start, &len) && start + len <= m->stageStart + m->stageCount) {
    // Windows only go forward past the step back; one behind the stage cannot be matched.
    if (start < m->stageStart) return -1;
    memcpy(m->window, m->stage + (start - m->stageStart), len);
    if (TakeWindow(m, start, len) != 0) return -1;
  }
  return 0;
}

int32_t SigMatcher::Feed(SigMatcher* m, const uint8_t* bytes, uint32_t length) {
  if (m->feedFailed) return -1;
  // Bytes past the size given are no part of the object the windows were planned for.
  if (m->fed >= m->size) return 0;
  if (length > m->size - m->fed) length = (uint32_t)(m->size - m->fed);
  if (!m->filter) {
    m->fed += length;
    return 0;
  }
  while (length > 0) {
    uint64_t start;
    uint32_t len;
    const int32_t pending = NextWindow(m, &start, &len);
    if (!pending) {  // every window is matched: the rest is only counted
      m->fed += length;
      return 0;
    }
    if (m->stageCount == m->stageCapacity) {
      // Keep from where the next window starts; a later window that would want bytes before
      // it fails the feed (it never does: windows only step back within the one before).
      const uint64_t end = m->stageStart + m->stageCount;
      const uint64_t keep = start < end ? start : end;
      const uint64_t drop = keep > m->stageStart ? keep - m->stageStart : 0;
      if (drop == 0) {
        m->feedFailed = 1;
        return -1;
      }
      memmove(m->stage, m->stage + drop, (size_t)(m->stageCount - drop));
      m->stageCount -= (uint32_t)drop;
      m->stageStart = keep;
    }
    if (m->stageCount == 0 && start > m->fed) {
      // Bytes before the next window are read by no window.
      const uint64_t skip = start - m->fed < length ? start - m->fed : length;
      m->fed += skip;
      bytes += skip;
      length -= (uint32_t)skip;
      m->stageStart = m->fed;
      continue;
    }
    uint32_t take = m->stageCapacity - m->stageCount;
    if (take > length) take = length;
    memcpy(m->stage + m->stageCount, bytes, take);
    m->stageCount += take;
    m->fed += take;
    bytes += take;
    length -= take;
    if (MatchStaged(m) != 0) {
      m->feedFailed = 1;
      return -1;
    }
  }
  return 0;
}

int32_t SigMatcher::FeedEnd(SigMatcher* m) {
  if (m->feedFailed || m->fed != m->size) return -1;
  uint64_t start;
  uint32_t len;
  // Every byte came, so a window still to match means the feed went wrong.
  return NextWindow(m, &start, &len) ? -1 : 0;
}

static int32_t HandOut(SigMatcher* m, HashEntry* e, const uint8_t** body, uint32_t* length, uint32_t* key) {
  if (!e) return 0;
  const SigIndexRecord* record = (const SigIndexRecord*)e->value;
  if (SigIndex::CopyRecordData(m->index->ctx, &m->copy, &m->copyCapacity, record->body, record->length) != 0)
    return -1;
  m->copyLength = record->length;
  *body = m->copy;
  *length = record->length;
  *key = record->key;
  return 1;
}

int32_t SigMatcher::FirstCandidate(SigMatcher* m, const uint8_t** body, uint32_t* length, uint32_t* key) {
  return HandOut(m, HashTable::First(&m->candidates, &m->iter), body, length, key);
}

int32_t SigMatcher::NextCandidate(SigMatcher* m, const uint8_t** body, uint32_t* length, uint32_t* key) {
  return HandOut(m, HashTable::Next(&m->iter), body, length, key);
}
