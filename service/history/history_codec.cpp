// Coding of the history log's index header, slots and records.
#include "history/history_codec.h"

#include <string.h>

#include "history/history_limits.h"

namespace {

// Turns header, slots and records into little-endian bytes and back, one byte at a time, so
// neither the machine's byte order nor struct padding matters. A decoded header has to pass
// HistoryCheckHeader first, because the slot check and the slot walk rely on its capacity,
// nextSlot and dataEnd. HistoryCheckSlot then bounds a record within the data, and
// HistoryDecodeRecord checks the record's own contents.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

void HistoryEncodeHeader(const HistoryHeader* h, uint8_t out[16]) {
  Put32(out, h->dataEnd);
  Put32(out + 4, h->reuseStart);
  Put16(out + 8, h->nextSlot);
  Put16(out + 10, h->reuseLength);
  Put16(out + 12, h->capacity);
  out[14] = h->wrapped;
  out[15] = 0;
}

void HistoryDecodeHeader(const uint8_t in[16], HistoryHeader* h) {
  h->dataEnd = Get32(in);
  h->reuseStart = Get32(in + 4);
  h->nextSlot = Get16(in + 8);
  h->reuseLength = Get16(in + 10);
  h->capacity = Get16(in + 12);
  h->wrapped = in[14];
  h->reserved = in[15];
}

void HistoryEncodeSlot(const HistorySlot* s, uint8_t out[8]) {
  Put32(out, s->offset);
  Put16(out + 4, s->length);
  // The last two bytes are written as zero, and HistoryDecodeSlot ignores them.
  Put16(out + 6, 0);
}

void HistoryDecodeSlot(const uint8_t in[8], HistorySlot* s) {
  s->offset = Get32(in);
  s->length = Get16(in + 4);
}

// The minimum covers the head and both terminators; texts of 3 and 2 units add 2 * 5 = 10 bytes to
// it.
uint32_t HistoryRecordSize(uint32_t length1, uint32_t length2) {
  return kHistoryRecordMinBytes + 2 * (length1 + length2);
}

// Before the first wrap the slots below nextSlot are in use: with capacity 100 and nextSlot 7 that
// is 7 slots, after a wrap all 100.
uint32_t HistoryUsedSlots(const HistoryHeader* h) { return h->wrapped ? h->capacity : h->nextSlot; }

int HistoryCheckHeader(const HistoryHeader* h, uint64_t indexSize, uint64_t recordSize) {
  if (h->capacity > kHistoryMaxCapacity || h->wrapped > 1) return -1;
  if (h->capacity == 0) {
    // Without slots the one valid state is an empty, unwrapped log; otherwise nextSlot must be an
    // index inside the table.
    if (h->nextSlot != 0 || h->wrapped) return -1;
  } else if (h->nextSlot >= h->capacity) {
    return -1;
  }
  if (indexSize < kHistoryHeaderBytes + (uint64_t)kHistorySlotBytes * HistoryUsedSlots(h)) return -1;
  if ((uint64_t)h->dataEnd > recordSize) return -1;
  return 0;
}

int HistoryCheckSlot(const HistoryHeader* h, const HistorySlot* s) {
  if (s->length < kHistoryRecordMinBytes) return -1;
  // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
  return (uint64_t)s->offset + s->length <= h->dataEnd ? 0 : -1;
}

int HistoryEncodeRecord(const HistoryRecordHead* head, const WCHAR* text1, const WCHAR* text2, uint8_t* out,
                        size_t size) {
  uint64_t need = HistoryRecordSize(head->length1, head->length2);
  // Checked before the first write, so out is untouched on failure.
  if (need > kHistoryRecordMaxBytes || need > size) return -1;
  int32_t fields[6] = {head->time.year, head->time.month, head->time.day,
                       head->time.hour, head->time.minute, head->time.second};
  for (int i = 0; i < 6; ++i) Put32(out + 4 * i, (uint32_t)fields[i]);
  Put16(out + 24, head->length1);
  Put16(out + 26, head->length2);
  Put32(out + 28, (uint32_t)head->category);
  Put32(out + 32, (uint32_t)head->severity);
  Put32(out + 36, (uint32_t)head->code);
  uint8_t* p = out + kHistoryRecordHeadBytes;
  for (uint32_t i = 0; i < head->length1; ++i, p += 2) Put16(p, text1[i]);
  Put16(p, 0);
  p += 2;
  for (uint32_t i = 0; i < head->length2; ++i, p += 2) Put16(p, text2[i]);
  Put16(p, 0);
  return 0;
}

int HistoryDecodeRecord(const uint8_t* in, size_t size, HistoryRecordHead* head, size_t* text1At,
                        size_t* text2At) {
  if (size < kHistoryRecordMinBytes || size > kHistoryRecordMaxBytes) return -1;
  HistoryRecordHead h;
  h.time.year = (int32_t)Get32(in);
  h.time.month = (int32_t)Get32(in + 4);
  h.time.day = (int32_t)Get32(in + 8);
  h.time.hour = (int32_t)Get32(in + 12);
  h.time.minute = (int32_t)Get32(in + 16);
  h.time.second = (int32_t)Get32(in + 20);
  h.length1 = Get16(in + 24);
  h.length2 = Get16(in + 26);
  h.category = (int32_t)Get32(in + 28);
  h.severity = (int32_t)Get32(in + 32);
  h.code = (int32_t)Get32(in + 36);
  // Ties both stored lengths to the size given, which keeps the reads below inside the record.
  if ((uint64_t)HistoryRecordSize(h.length1, h.length2) != size) return -1;
  size_t at1 = kHistoryRecordHeadBytes;
  // Steps over the first text and its two-byte terminator: a length of 3 puts at2 8 bytes after
  // at1.
  size_t at2 = at1 + 2 * (size_t)h.length1 + 2;
  // Each text ends with its terminator exactly where its length says, and holds none before.
  if (Get16(in + at2 - 2) != 0 || Get16(in + size - 2) != 0) return -1;
  for (size_t p = at1; p < at2 - 2; p += 2)
    if (Get16(in + p) == 0) return -1;
  for (size_t p = at2; p < size - 2; p += 2)
    if (Get16(in + p) == 0) return -1;
  *head = h;
  if (text1At) *text1At = at1;
  if (text2At) *text2At = at2;
  return 0;
}

int HistoryNewestSlot(const HistoryHeader* h) {
  if (h->capacity == 0 || (!h->wrapped && h->nextSlot == 0)) return -1;
  // The latest entry went into the final slot and nextSlot returned to 0.
  if (h->nextSlot == 0) return h->capacity - 1;  // wrapped
  return h->nextSlot - 1;
}

int HistoryOlderSlot(const HistoryHeader* h, int slot) {
  if (h->capacity == 0 || slot < 0 || slot >= h->capacity) return -1;
  if (h->wrapped) {
    int older = slot == 0 ? h->capacity - 1 : slot - 1;
    // Coming back to the newest slot ends the walk. With capacity 4 and nextSlot 2 it goes 1, 0,
    // 3, 2, and the next would be 1 again.
    return older == HistoryNewestSlot(h) ? -1 : older;
  }
  return slot == 0 ? -1 : slot - 1;
}
