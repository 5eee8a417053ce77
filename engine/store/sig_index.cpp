// The signature index: records by key and by category, built from krt.sdb, and walks over
// the records of one category.
#include "store/sig_index.h"

#include <string.h>

#include "support/byte_order.h"
// Copies each used database record into memory, files it by key and by category, and turns its
// pattern items into nodes for the category filters. Build drives this: it walks the database,
// inserts each record into byKey, hands it to AddRecord, and prepares the filters once the tables
// are complete. byKey owns the records; category tables, filters and enumeration sets merely point
// at them, so none may be used after Destroy. An enumeration runs Begin, then Next until it
// answers 0 or -1, then End, which frees its set and copy buffer.
static uint8_t FoldByte(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + ('a' - 'A')) : c; }

static void FreeRecord(SigIndexRecord* record) {
  if (!record) return;
  SigPatternNode* node = record->nodes;
  while (node) {
    SigPatternNode* next = node->nextOfRecord;
    ZdFree(node);
    node = next;
  }
  ZdFree(record->body);
  ZdFree(record);
}

void SigIndex::Destroy(SigIndex* index) {
  if (!index) return;
  // Build can fail midway. The index is allocated zeroed, so a null bucket marks a table that was
  // never reached.
  if (index->byKey.bucket) {
    HashIter it;
    for (HashEntry* e = HashTable::First(&index->byKey, &it); e; e = HashTable::Next(&it)) {
      // Records are freed through byKey alone; a record listed in several categories would
      // otherwise be freed once per table.
      FreeRecord((SigIndexRecord*)e->value);
    }
    HashTable::Free(&index->byKey);
  }
  for (uint32_t c = 0; c < SIG_CATEGORY_COUNT; ++c) {
    if (index->plain[c].bucket) HashTable::Free(&index->plain[c]);
    if (index->patterned[c].bucket) HashTable::Free(&index->patterned[c]);
    SigCategoryFilter::Destroy(index->filters[c]);
  }
  ZdFree(index);
}

static int32_t MakeNode(SigIndex* index, SigIndexRecord* record, const SigPatternItem* pattern, uint8_t category) {
  // Node and pattern bytes share one allocation, so a single ZdFree releases both.
  SigPatternNode* node = (SigPatternNode*)ZdAlloc(index->ctx, sizeof(SigPatternNode) + pattern->length);
  if (!node) return -1;
  node->regionStart = pattern->regionStart;
  node->regionLength = pattern->regionLength;
  node->length = pattern->length;
  node->category = category;
  node->bytes = (uint8_t*)(node + 1);
  // Stored patterns should already be lower case; folding here keeps an upper-case byte from
  // making a pattern that can never match the folded object bytes.
  for (uint32_t i = 0; i < pattern->length; ++i) node->bytes[i] = FoldByte(pattern->bytes[i]);
  // Taken after folding, so that it agrees with folded object bytes, and needs a pattern of at
  // least two bytes: "AB" folds to 0x61 0x62 and gives key 0x6261.
  node->key = LoadLe16(node->bytes);
  node->record = record;
  node->nextOfRecord = record->nodes;
  record->nodes = node;
  return 0;
}

// The whole body is walked before anything is filed, because the presence of patterns picks the
// table and the category item may come after them. A failure can leave the record filed under some
// categories; byKey still owns it.
int32_t SigIndex::AddRecord(SigIndex* index, SigIndexRecord* record) {
  SigTlv walk;
  SigTlvItem item;
  SigTlvItem categories;
  int haveCategories = 0;
  SigPatternItem patterns[SIG_MAX_PATTERNS];
  uint32_t patternCount = 0;
  for (int more = SigTlv::First(&walk, record->body, record->length, &item); more; more = SigTlv::Next(&walk, &item)) {
    if (item.type == SIG_ITEM_CATEGORIES && !haveCategories) {
      categories = item;
      haveCategories = 1;
    } else if (item.type == SIG_ITEM_PATTERN) {
      // The count is tested first, so ParsePattern never gets a slot past the end of the array.
      if (patternCount == SIG_MAX_PATTERNS || SigRecord::ParsePattern(&item, &patterns[patternCount]) != 0) {
        ZdSetError(index->ctx, ZD_E_SIG_PATTERNS);
        return -1;
      }
      ++patternCount;
    }
  }
  uint32_t count = 0;
  const uint8_t* list = nullptr;
  if (!haveCategories || SigRecord::ParseCategories(&categories, &count, &list) != 0 || count == 0) {
    ZdSetError(index->ctx, ZD_E_SIG_NO_CATEGORY);
    return -1;
  }
  uint64_t filed = 0;  // a category listed twice files the record once
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t category = list[i];
    if (category >= SIG_CATEGORY_COUNT) {
      ZdSetError(index->ctx, ZD_E_SIG_CATEGORY);
      return -1;
    }
    // The range check has to come before this shift. With the list 3, 5, 3 and two patterns, the
    // second 3 is skipped and four nodes are made, not six.
    if (filed & (1ull << category)) continue;
    filed |= 1ull << category;
    // Cleared before the insert, so a failure further on still leaves the filter marked out of
    // date.
    index->filtersReady &= ~(1ull << category);
    HashTable* table = patternCount ? &index->patterned[category] : &index->plain[category];
    if (!HashTable::Insert(table, record->key, record, nullptr)) return -1;
    for (uint32_t p = 0; p < patternCount; ++p) {
      if (MakeNode(index, record, &patterns[p], category) != 0) return -1;
    }
  }
  return 0;
}

SigIndex* SigIndex::Build(ZdContext* ctx, SdbHandle* db) {
  SigIndex* index = (SigIndex*)ZdAllocZero(ctx, sizeof(SigIndex));
  if (!index) return nullptr;
  index->ctx = ctx;
  if (HashTable::Init(ctx, &index->byKey, SIG_BYKEY_TABLE_REQUEST) != 0) goto fail;
  for (uint32_t c = 0; c < SIG_CATEGORY_COUNT; ++c) {
    if (HashTable::Init(ctx, &index->plain[c], SIG_CATEGORY_TABLE_REQUEST) != 0) goto fail;
    if (HashTable::Init(ctx, &index->patterned[c], SIG_CATEGORY_TABLE_REQUEST) != 0) goto fail;
  }
  {
    // The inner block ends the scope of these variables before the fail label, since a goto may
    // not jump forward into the scope of an initialized variable.
    SdbEntry entry;
    int more = SdbFirst(db, &entry);
    while (more == 1) {
      SigIndexRecord* record = (SigIndexRecord*)ZdAllocZero(ctx, sizeof(SigIndexRecord));
      if (!record) goto fail;
      record->key = entry.key;
      record->length = entry.size;
      record->body = (uint8_t*)ZdAlloc(ctx, (size_t)entry.size + 1);
      if (!record->body) {
        FreeRecord(record);
        goto fail;
      }
      // Reads the current record, which SdbFirst or SdbNext has just set. Only a short read sets
      // the damaged error here; a negative answer keeps the error already there.
      int32_t got = SdbRead(db, 0, record->body, entry.size);
      if (got != (int32_t)entry.size) {
        if (got >= 0) ZdSetError(ctx, ZD_E_SDB_DAMAGED);
        FreeRecord(record);
        goto fail;
      }
      if (!HashTable::Insert(&index->byKey, record->key, record, nullptr)) {
        FreeRecord(record);
        goto fail;
      }
      // From here on byKey holds the record, so Destroy frees it; a FreeRecord on this path would
      // free it twice.
      if (AddRecord(index, record) != 0) goto fail;
      more = SdbNext(db, &entry);
    }
    if (more < 0) goto fail;
  }
  // Every scan of the index shares these, so they are made here once and not per object.
  for (uint32_t c = 0; c < SIG_CATEGORY_COUNT; ++c) {
    SigCategoryFilter* filter;
    if (PrepareFilter(index, c, &filter) != 0) goto fail;
  }
  return index;
fail:
  Destroy(index);
  return nullptr;
}

int32_t SigIndex::PrepareFilter(SigIndex* index, uint32_t category, SigCategoryFilter** filter) {
  *filter = nullptr;
  if (category >= SIG_CATEGORY_COUNT) {
    ZdSetError(index->ctx, ZD_E_SIG_CATEGORY);
    return -1;
  }
  const uint64_t bit = 1ull << category;
  if (!(index->filtersReady & bit)) {
    // A filter pointer handed out earlier for this category is dead after this. The slot is nulled
    // at once so that a failed rebuild leaves nothing for Destroy to free again.
    SigCategoryFilter::Destroy(index->filters[category]);
    index->filters[category] = nullptr;
    HashTable* patterned = &index->patterned[category];
    if (HashTable::Count(patterned) != 0) {
      index->filters[category] = SigCategoryFilter::Build(index->ctx, patterned, category);
      if (!index->filters[category]) return -1;
    }
    // Set for a category without patterns too, where the null filter is the valid answer. A failed
    // build returns before this, so the next call tries again.
    index->filtersReady |= bit;
  }
  *filter = index->filters[category];
  return 0;
}

int32_t SigIndex::CopyRecordData(ZdContext* ctx, uint8_t** buffer, uint32_t* capacity, const uint8_t* body,
                                 uint32_t length) {
  // A capacity of 11 takes a 10-byte body with its closing zero; an 11-byte body needs a new
  // buffer. That one is allocated before the old one is freed, so on failure the caller's buffer
  // and capacity still hold.
  if (*buffer == nullptr || *capacity < (uint64_t)length + 1) {
    uint8_t* grown = (uint8_t*)ZdAlloc(ctx, (size_t)length + 1);
    if (!grown) return -1;
    ZdFree(*buffer);
    *buffer = grown;
    *capacity = length + 1;
  }
  if (length) memcpy(*buffer, body, length);
  (*buffer)[length] = 0;
  return 0;
}

static int32_t AddAllOf(HashTable* set, HashTable* from) {
  HashIter it;
  for (HashEntry* e = HashTable::First(from, &it); e; e = HashTable::Next(&it)) {
    int32_t unique = 1;
    if (!HashTable::Insert(set, e->key, e->value, &unique)) return -1;
  }
  return 0;
}

int32_t SigIndex::CategoryEnumBegin(SigIndex* index, uint32_t category, SigCategoryEnum* walk) {
  // Zeroed before any check can fail, so CategoryEnumEnd may be called even after a failed begin.
  memset(walk, 0, sizeof(*walk));
  walk->index = index;
  if (category >= SIG_CATEGORY_COUNT) {
    ZdSetError(index->ctx, ZD_E_SIG_CATEGORY);
    return -1;
  }
  if (HashTable::Init(index->ctx, &walk->set, SIG_CANDIDATE_TABLE_REQUEST) != 0) return -1;
  // The set is a snapshot: records filed under the category later do not show up in this walk.
  if (AddAllOf(&walk->set, &index->plain[category]) != 0 || AddAllOf(&walk->set, &index->patterned[category]) != 0) {
    CategoryEnumEnd(walk);
    return -1;
  }
  return 0;
}

int32_t SigIndex::CategoryEnumNext(SigCategoryEnum* walk, const uint8_t** body, uint32_t* length, uint32_t* key) {
  if (!walk->set.bucket) return 0;
  HashEntry* e = walk->started ? HashTable::Next(&walk->iter) : HashTable::First(&walk->set, &walk->iter);
  walk->started = 1;
  if (!e) return 0;
  const SigIndexRecord* record = (const SigIndexRecord*)e->value;
  if (CopyRecordData(walk->index->ctx, &walk->copy, &walk->capacity, record->body, record->length) != 0) return -1;
  *body = walk->copy;
  *length = record->length;
  *key = record->key;
  return 1;
}

void SigIndex::CategoryEnumEnd(SigCategoryEnum* walk) {
  if (walk->set.bucket) HashTable::Free(&walk->set);
  // With the bucket null, a later CategoryEnumNext answers 0 and a second CategoryEnumEnd does not
  // free the set again.
  walk->set.bucket = nullptr;
  ZdFree(walk->copy);
  walk->copy = nullptr;
  walk->capacity = 0;
}
