// Signature record items: the TLV walk over a record body and the record's reported info.
#pragma once
#include <stdint.h>
#include "store/store_limits.h"

// One item of a record body. data points into the body; length is the item's own L.
struct SigTlvItem {
  uint16_t type;
  uint16_t length;
  uint32_t offset;  // of the item header within the body
  const uint8_t* data;
};

// Cursor over the items of one body. Every item handed out lies wholly inside the body.
struct SigTlv {
  const uint8_t* body;
  uint32_t length;
  uint32_t next;  // offset of the next item header

  // 1 with the first item, 0 when the body holds none.
  static int First(SigTlv* walk, const uint8_t* body, uint32_t length, SigTlvItem* item);
  // 1 with the next item, 0 at the end of the list.
  static int Next(SigTlv* walk, SigTlvItem* item);
  // 1 with the first item of that type, 0 when absent.
  static int Find(const uint8_t* body, uint32_t length, uint16_t type, SigTlvItem* item);
};

// A pre-filter pattern item taken apart; bytes point into the item.
struct SigPatternItem {
  uint32_t regionStart;
  uint32_t regionLength;  // 0: to the end of the object
  uint8_t length;
  const uint8_t* bytes;
};

// What a detection reports of its record.
struct SigRecordInfo {
  char name[SIG_NAME_FIELD];  // at most 63 characters and a NUL, so it fits any 64-byte field
  uint32_t valueSecond;       // item 5
  uint32_t valueFirst;        // item 6
  uint32_t categoryCount;
  uint8_t categories[SIG_CATEGORY_COUNT];
};

struct SigRecord {
  // Clears info and fills it from the body; malformed items are left out. Always 0.
  static int GetInfo(const uint8_t* body, uint32_t length, SigRecordInfo* info);
  // 0 and the pattern when the item is well formed (P >= 2, 9 + P <= L), else -1.
  static int ParsePattern(const SigTlvItem* item, SigPatternItem* pattern);
  // 0 and the count and bytes of a well-formed category item (n <= L - 1), else -1.
  static int ParseCategories(const SigTlvItem* item, uint32_t* count, const uint8_t** list);
};
