// Builds a signature record body item by item (used by the database tool and by tests).
#include "store/sig_record_writer.h"

#include <string.h>

#include "support/byte_order.h"

// Must run before any Add call. It drops the buffer pointer without freeing it, so a writer
// already in use needs Free first.
void SigRecordWriter::Init(ZdContext* ctx, SigRecordWriter* w) {
  memset(w, 0, sizeof(*w));
  w->ctx = ctx;
}

// Both limits are checked before the buffer is touched, so a failed add leaves the earlier items
// intact. data must not point into the writer's own buffer, which may be freed before data is
// copied.
int32_t SigRecordWriter::AddItem(SigRecordWriter* w, uint16_t type, const void* data, uint32_t length) {
  // Five data bytes are padded to 8, so the first such item ends at 4 + 8 = 12.
  uint64_t padded = ((uint64_t)length + SIG_ITEM_ALIGN - 1) & ~(uint64_t)(SIG_ITEM_ALIGN - 1);
  uint64_t end = (uint64_t)w->length + SIG_ITEM_HEADER + padded;
  if (length >= SIG_ITEM_END || end > SDB_MAX_RECORD_END) {
    ZdSetError(w->ctx, ZD_E_SDB_RANGE);
    return -1;
  }
  if (end > w->capacity) {
    // Doubling keeps regrowth rare. The cap is never below end, which was checked against the same
    // limit.
    uint32_t capacity = (uint32_t)(end * 2 > SDB_MAX_RECORD_END ? SDB_MAX_RECORD_END : end * 2);
    uint8_t* grown = (uint8_t*)ZdAlloc(w->ctx, capacity);
    if (!grown) return -1;
    if (w->length) memcpy(grown, w->bytes, w->length);
    ZdFree(w->bytes);
    w->bytes = grown;
    w->capacity = capacity;
  }
  uint8_t* p = w->bytes + w->length;
  StoreLe16(p, (uint16_t)length);
  StoreLe16(p + 2, type);
  if (length) memcpy(p + SIG_ITEM_HEADER, data, length);
  // Zeroed padding keeps leftover heap bytes out of the record.
  memset(p + SIG_ITEM_HEADER + length, 0, (size_t)(padded - length));
  w->length = (uint32_t)end;
  return 0;
}

int32_t SigRecordWriter::AddCategories(SigRecordWriter* w, const uint8_t* categories, uint32_t count) {
  // Room for the count byte and the 255 entries it can express.
  uint8_t data[1 + 255];
  if (count > 255) {
    ZdSetError(w->ctx, ZD_E_SIG_CATEGORY);
    return -1;
  }
  data[0] = (uint8_t)count;
  if (count) memcpy(data + 1, categories, count);
  return AddItem(w, SIG_ITEM_CATEGORIES, data, count + 1);
}

// The NUL is not stored, as the item's length bounds the name. GetInfo adds its own and cuts
// longer names to 63 characters.
int32_t SigRecordWriter::AddName(SigRecordWriter* w, const char* name) {
  return AddItem(w, SIG_ITEM_NAME, name, (uint32_t)strlen(name));
}

int32_t SigRecordWriter::AddValue(SigRecordWriter* w, uint16_t type, uint16_t value) {
  uint8_t data[2];
  StoreLe16(data, value);
  return AddItem(w, type, data, 2);
}

// Lays the item out as ParsePattern reads it: start, length, pattern length, then the bytes.
int32_t SigRecordWriter::AddPattern(SigRecordWriter* w, uint32_t regionStart, uint32_t regionLength,
                                    const uint8_t* pattern, uint32_t patternLength) {
  uint8_t data[SIG_PATTERN_HEADER + SIG_PATTERN_MAX];
  if (patternLength < SIG_PATTERN_MIN || patternLength > SIG_PATTERN_MAX) {
    ZdSetError(w->ctx, ZD_E_SIG_PATTERNS);
    return -1;
  }
  StoreLe32(data, regionStart);
  StoreLe32(data + 4, regionLength);
  data[8] = (uint8_t)patternLength;
  // Patterns are stored lower case, as the matcher compares them with folded bytes.
  for (uint32_t i = 0; i < patternLength; ++i) {
    uint8_t c = pattern[i];
    data[SIG_PATTERN_HEADER + i] = (c >= 'A' && c <= 'Z') ? (uint8_t)(c + ('a' - 'A')) : c;
  }
  return AddItem(w, SIG_ITEM_PATTERN, data, SIG_PATTERN_HEADER + patternLength);
}

// The context is kept, so the writer can take items again without another Init.
void SigRecordWriter::Free(SigRecordWriter* w) {
  ZdFree(w->bytes);
  w->bytes = nullptr;
  w->length = 0;
  w->capacity = 0;
}
