// Signature record items: the TLV walk over a record body and the record's reported info.
#include "store/sig_record.h"

#include <string.h>

#include "support/byte_order.h"

// Reads the item at walk->next. Each item is bounded by its real offset, so the padding that
// separates items can never let a header or data be read past the body.
static int TlvAt(SigTlv* walk, SigTlvItem* item) {
  // The sums are done in 64 bits, so an offset near 4 GiB plus header and data cannot wrap and
  // pass the length checks.
  uint64_t off = walk->next;
  if (off + SIG_ITEM_HEADER > walk->length) return 0;
  const uint8_t* p = walk->body + off;
  uint16_t len = LoadLe16(p);
  if (len == SIG_ITEM_END) return 0;
  // An item whose data would run past the body ends the walk just as the end marker does. The
  // caller gets 0 in both cases and cannot tell a cut body from a finished one.
  if (off + SIG_ITEM_HEADER + len > walk->length) return 0;
  item->length = len;
  item->type = LoadLe16(p + 2);
  item->offset = (uint32_t)off;
  item->data = p + SIG_ITEM_HEADER;
  // The step to the next header rounds the data up to 4 bytes: 5 data bytes at offset 0 give 4 + 8
  // = 12.
  uint64_t next = off + SIG_ITEM_HEADER + (((uint64_t)len + SIG_ITEM_ALIGN - 1) & ~(uint64_t)(SIG_ITEM_ALIGN - 1));
  // The last item may lack its padding, so next is held at the body's length and the following
  // call returns 0.
  walk->next = next > walk->length ? walk->length : (uint32_t)next;
  return 1;
}

int SigTlv::First(SigTlv* walk, const uint8_t* body, uint32_t length, SigTlvItem* item) {
  walk->body = body;
  // A null body counts as empty, so the walk ends before any byte is read.
  walk->length = body ? length : 0;
  walk->next = 0;
  return TlvAt(walk, item);
}

int SigTlv::Next(SigTlv* walk, SigTlvItem* item) { return TlvAt(walk, item); }

// Items pass through the caller's item during the search, so after a 0 it may hold the last item
// walked, not a match.
int SigTlv::Find(const uint8_t* body, uint32_t length, uint16_t type, SigTlvItem* item) {
  SigTlv walk;
  for (int more = First(&walk, body, length, item); more; more = Next(&walk, item)) {
    if (item->type == type) return 1;
  }
  return 0;
}

int SigRecord::ParsePattern(const SigTlvItem* item, SigPatternItem* pattern) {
  if (item->length < SIG_PATTERN_HEADER) return -1;
  // The header length check above makes byte 8 readable. With P = 2 the item needs at least 9 + 2
  // = 11 bytes.
  uint8_t p = item->data[8];
  if (p < SIG_PATTERN_MIN || (uint32_t)SIG_PATTERN_HEADER + p > item->length) return -1;
  pattern->regionStart = LoadLe32(item->data);
  pattern->regionLength = LoadLe32(item->data + 4);
  pattern->length = p;
  pattern->bytes = item->data + SIG_PATTERN_HEADER;
  return 0;
}

int SigRecord::ParseCategories(const SigTlvItem* item, uint32_t* count, const uint8_t** list) {
  if (item->length < 1) return -1;
  uint32_t n = item->data[0];
  if (n > (uint32_t)item->length - 1) return -1;
  *count = n;
  *list = item->data + 1;
  return 0;
}

int SigRecord::GetInfo(const uint8_t* body, uint32_t length, SigRecordInfo* info) {
  memset(info, 0, sizeof(*info));
  SigTlv walk;
  SigTlvItem item;
  // The first well-formed item of each type counts, as a lookup by type would find it.
  uint32_t seen = 0;
  for (int more = SigTlv::First(&walk, body, length, &item); more; more = SigTlv::Next(&walk, &item)) {
    // Types of 32 and above have no bit in seen, and shifting by them would be undefined. They
    // fall through to the default case.
    if (item.type < 32 && (seen & (1u << item.type))) continue;
    if (item.type < 32) seen |= 1u << item.type;
    switch (item.type) {
      case SIG_ITEM_NAME: {
        size_t n = item.length < SIG_NAME_FIELD - 1 ? item.length : SIG_NAME_FIELD - 1;
        memcpy(info->name, item.data, n);
        info->name[n] = 0;
        break;
      }
      case SIG_ITEM_VALUE_SECOND:
        // A value too short to read gives its seen bit back, so a later well-formed item of the
        // same type can still count.
        if (item.length >= 2) info->valueSecond = LoadLe16(item.data);
        else seen &= ~(1u << SIG_ITEM_VALUE_SECOND);
        break;
      case SIG_ITEM_VALUE_FIRST:
        if (item.length >= 2) info->valueFirst = LoadLe16(item.data);
        else seen &= ~(1u << SIG_ITEM_VALUE_FIRST);
        break;
      case SIG_ITEM_CATEGORIES: {
        uint32_t n;
        const uint8_t* list;
        if (SigRecord::ParseCategories(&item, &n, &list) != 0) {
          seen &= ~(1u << SIG_ITEM_CATEGORIES);
          break;
        }
        // The count byte can say up to 255 but the array holds 64, so a list of 70 keeps its first
        // 64.
        if (n > SIG_CATEGORY_COUNT) n = SIG_CATEGORY_COUNT;
        memcpy(info->categories, list, n);
        info->categoryCount = n;
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
