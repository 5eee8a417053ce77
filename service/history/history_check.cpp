// The in-memory check and newest-first walk of a history log.
#include "history/history_check.h"

#include <string.h>

#include <algorithm>

#include "history/history_limits.h"

// Checks a log's two byte images and reports what it finds. A bad header ends the check, since the
// slot walk depends on it; after that, damaged entries are counted and passed over while intact
// ones go to the sink. The extents of the intact records are then sorted by offset to find shared
// bytes.
int HistoryCheckImage(const uint8_t* index, size_t indexSize, const uint8_t* records, size_t recordSize,
                      HistoryImageReport* r, HistoryEntrySink sink, void* context) {
  memset(r, 0, sizeof *r);
  if (indexSize < kHistoryHeaderBytes) return -1;
  HistoryDecodeHeader(index, &r->header);
  const HistoryHeader* h = &r->header;
  r->headerOk = HistoryCheckHeader(h, indexSize, recordSize) == 0;
  if (!r->headerOk) return -1;
  r->used = HistoryUsedSlots(h);

  // The header check caps the capacity at this size, so the walk, with one visit per slot, stays
  // within the array.
  HistorySlot extents[kHistoryMaxCapacity];
  uint32_t n = 0;
  // The walk visits each used slot once, newest first.
  for (int s = HistoryNewestSlot(h); s >= 0; s = HistoryOlderSlot(h, s)) {
    HistorySlot slot;
    HistoryDecodeSlot(index + kHistoryHeaderBytes + (size_t)kHistorySlotBytes * s, &slot);
    HistoryRecordHead head;
    size_t at1 = 0, at2 = 0;
    if (HistoryCheckSlot(h, &slot) != 0 ||
        HistoryDecodeRecord(records + slot.offset, slot.length, &head, &at1, &at2) != 0) {
      ++r->damaged;
      continue;
    }
    ++r->readable;
    r->liveBytes += slot.length;
    extents[n++] = slot;
    if (sink) sink(context, s, &head, records + slot.offset + at1, records + slot.offset + at2);
  }
  std::sort(extents, extents + n, [](const HistorySlot& a, const HistorySlot& b) { return a.offset < b.offset; });
  uint64_t end = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && extents[i].offset < end) ++r->overlaps;
    // Keeps the furthest end, not the latest: after records at 0-100 and 10-20, one at 30 still
    // counts as an overlap, while one starting at 100 does not.
    end = std::max<uint64_t>(end, (uint64_t)extents[i].offset + extents[i].length);
  }
  r->liveEnd = (uint32_t)end;
  return r->damaged || r->overlaps ? -1 : 0;
}

void HistoryCopyText(const uint8_t* at, uint32_t units, WCHAR* out) {
  for (uint32_t i = 0; i < units; ++i) out[i] = (WCHAR)(at[2 * i] | (at[2 * i + 1] << 8));
  out[units] = 0;
}
