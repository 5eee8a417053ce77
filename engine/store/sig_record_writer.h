// Builds a signature record body item by item (used by the database tool and by tests).
#pragma once
#include <stdint.h>
#include "base/zd_context.h"
#include "store/store_limits.h"

struct SigRecordWriter {
  ZdContext* ctx;
  uint8_t* bytes;
  uint32_t length;
  uint32_t capacity;

  static void Init(ZdContext* ctx, SigRecordWriter* writer);
  // Appends one item with its padding. 0, or -1 when the body would pass the record limit.
  static int32_t AddItem(SigRecordWriter* writer, uint16_t type, const void* data, uint32_t length);
  static int32_t AddCategories(SigRecordWriter* writer, const uint8_t* categories, uint32_t count);
  static int32_t AddName(SigRecordWriter* writer, const char* name);
  static int32_t AddValue(SigRecordWriter* writer, uint16_t type, uint16_t value);
  static int32_t AddPattern(SigRecordWriter* writer, uint32_t regionStart, uint32_t regionLength,
                            const uint8_t* pattern, uint32_t patternLength);
  static void Free(SigRecordWriter* writer);
};
