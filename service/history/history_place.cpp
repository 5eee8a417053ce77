// First-fit placement of records among the live ones.
#include "history/history_place.h"

#include <algorithm>

int HistoryPlaceRecord(HistorySlot* extents, size_t count, uint32_t size, uint32_t* offset) {
  std::sort(extents, extents + count,
            [](const HistorySlot& a, const HistorySlot& b) { return a.offset < b.offset; });
  uint64_t free = 0;  // first byte not covered by the extents seen so far
  for (size_t i = 0; i < count; ++i) {
    if ((uint64_t)extents[i].offset >= free + size) break;
    free = std::max<uint64_t>(free, (uint64_t)extents[i].offset + extents[i].length);
  }
  if (free + size > UINT32_MAX) return -1;
  *offset = (uint32_t)free;
  return 0;
}

uint32_t HistoryExtentsEnd(const HistorySlot* extents, size_t count) {
  uint64_t end = 0;
  for (size_t i = 0; i < count; ++i) end = std::max<uint64_t>(end, (uint64_t)extents[i].offset + extents[i].length);
  return (uint32_t)std::min<uint64_t>(end, UINT32_MAX);
}
