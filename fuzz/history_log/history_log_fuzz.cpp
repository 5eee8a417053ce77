// Fuzz target of the history log's files. Input: u16 index length (little-endian), the
// index bytes, then the record file. Both are copied into buffers of their exact size so any
// read past them is caught; texts are copied out into exact-size buffers; a record placed
// among the slots found must overlap none of them.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "history/history_check.h"
#include "history/history_limits.h"
#include "history/history_place.h"

namespace {

void CopyTexts(void*, int, const HistoryRecordHead* h, const uint8_t* text1, const uint8_t* text2) {
  std::vector<WCHAR> a(h->length1 + 1), b(h->length2 + 1);
  HistoryCopyText(text1, h->length1, a.data());
  HistoryCopyText(text2, h->length2, b.data());
  if (a[h->length1] != 0 || b[h->length2] != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t indexSize = data[0] | (data[1] << 8);
  if (indexSize > size - 2) indexSize = size - 2;
  std::vector<uint8_t> index(data + 2, data + 2 + indexSize);
  std::vector<uint8_t> records(data + 2 + indexSize, data + size);
  HistoryImageReport r;
  int rc = HistoryCheckImage(index.data(), index.size(), records.data(), records.size(), &r, CopyTexts, nullptr);
  if (rc == 0 && (r.damaged || r.overlaps || r.readable != r.used)) abort();
  if (!r.headerOk) return 0;

  HistorySlot extents[kHistoryMaxCapacity];
  uint32_t n = 0;
  for (uint32_t i = 0; i < r.used; ++i) {
    HistorySlot s;
    HistoryDecodeSlot(index.data() + kHistoryHeaderBytes + kHistorySlotBytes * i, &s);
    if (HistoryCheckSlot(&r.header, &s) == 0) extents[n++] = s;
  }
  uint32_t want = kHistoryRecordMinBytes + (data[size - 1] % 64) * 2;
  uint32_t at = 0;
  if (HistoryPlaceRecord(extents, n, want, &at) != 0) return 0;
  for (uint32_t i = 0; i < n; ++i)
    if ((uint64_t)at + want > extents[i].offset && at < (uint64_t)extents[i].offset + extents[i].length) abort();
  return 0;
}
