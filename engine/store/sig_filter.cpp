// The pre-filter structures of one category: its pattern nodes packed by bucket, the key
// bitmap, the skip table and the distinct regions. Built once per index, then only read.
#include "store/sig_index.h"

#include <string.h>

#include "support/byte_order.h"

void SigCategoryFilter::Destroy(SigCategoryFilter* f) {
  if (!f) return;
  ZdFree(f->bucketFirst);
  ZdFree(f->nodes);
  ZdFree(f->regions);
  ZdFree(f->keyPresent);
  ZdFree(f->shift);
  ZdFree(f);
}

static int CompareRegions(const void* a, const void* b) {
  const SigFilterRegion* x = (const SigFilterRegion*)a;
  const SigFilterRegion* y = (const SigFilterRegion*)b;
  if (x->start != y->start) return x->start < y->start ? -1 : 1;
  if (x->length != y->length) return x->length < y->length ? -1 : 1;
  return 0;
}

// For each two-byte block, how far the walk may move on when that block lies at offset
// shortest - 2 from the current position. Only positions where some pattern could start are
// then looked up, in the same ascending order as a full walk.
static void BuildSkipTable(SigCategoryFilter* f) {
  const uint32_t span = f->shortest;
  const uint32_t blockBytes = f->blockBytes;
  const uint32_t most = span - blockBytes + 1;
  const size_t slots = (size_t)1 << (blockBytes == 3 ? SIG_BLOCK3_BITS : 16);
  memset(f->shift, (int)(f->shiftPacked ? most | (most << 4) : most), f->shiftPacked ? slots / 2 : slots);
  for (uint32_t i = 0; i < f->nodeCount; ++i) {
    const uint8_t* bytes = f->nodes[i].bytes;
    for (uint32_t k = 0; k + blockBytes <= span; ++k) {
      uint32_t block = blockBytes == 3 ? SigBlockHash3(bytes[k], bytes[k + 1], bytes[k + 2])
                                       : LoadLe16(bytes + k);
      uint32_t s = span - blockBytes - k;
      if (f->shiftPacked) {
        const uint32_t half = (block & 1) << 2;
        uint8_t* cell = &f->shift[block >> 1];
        if (s < SigPackedShift(f->shift, block)) *cell = (uint8_t)((*cell & ~(15u << half)) | (s << half));
      } else if (s < f->shift[block]) {
        f->shift[block] = (uint8_t)s;
      }
    }
  }
}

// Calls visit(node, user) for every node of the category in the order the nodes are pushed
// onto their buckets: records as the category table walks, each record's nodes in list order.
template <typename Visit>
static void ForEachNode(HashTable* patterned, uint32_t category, Visit visit) {
  HashIter it;
  for (HashEntry* e = HashTable::First(patterned, &it); e; e = HashTable::Next(&it)) {
    const SigIndexRecord* record = (const SigIndexRecord*)e->value;
    for (const SigPatternNode* node = record->nodes; node; node = node->nextOfRecord) {
      if (node->category == category) visit(node);
    }
  }
}

SigCategoryFilter* SigCategoryFilter::Build(ZdContext* ctx, HashTable* patterned, uint32_t category) {
  SigCategoryFilter* f = (SigCategoryFilter*)ZdAllocZero(ctx, sizeof(SigCategoryFilter));
  if (!f) return nullptr;
  const uint32_t records = HashTable::Count(patterned);
  f->bucketBits = records == 0 ? 1 : FloorLog2(records) + 1;
  f->bucketCount = 1u << f->bucketBits;
  f->bucketMask = f->bucketCount - 1;

  uint64_t count = 0;
  ForEachNode(patterned, category, [&](const SigPatternNode*) { ++count; });
  // At most SIG_MAX_PATTERNS nodes per record, so this always fits; checked all the same.
  if (count > (uint64_t)records * SIG_MAX_PATTERNS || count > UINT32_MAX / sizeof(SigFilterNode)) {
    ZdSetError(ctx, ZD_E_NO_MEMORY);
    Destroy(f);
    return nullptr;
  }
  f->nodeCount = (uint32_t)count;
  const size_t nodeBytes = sizeof(SigFilterNode) * (count ? count : 1);
  f->bucketFirst = (uint32_t*)ZdAllocZero(ctx, sizeof(uint32_t) * ((size_t)f->bucketCount + 1));
  f->nodes = (SigFilterNode*)ZdAlloc(ctx, nodeBytes);
  f->regions = (SigFilterRegion*)ZdAlloc(ctx, sizeof(SigFilterRegion) * (count ? count : 1));
  f->keyPresent = (uint8_t*)ZdAllocZero(ctx, SIG_KEY_COUNT / 8);
  uint32_t* cursor = (uint32_t*)ZdAlloc(ctx, sizeof(uint32_t) * f->bucketCount);
  if (!f->bucketFirst || !f->nodes || !f->regions || !f->keyPresent || !cursor) {
    ZdFree(cursor);
    Destroy(f);
    return nullptr;
  }

  // Each bucket holds its nodes most recently pushed first, as a list pushed at its front
  // would walk them.
  ForEachNode(patterned, category, [&](const SigPatternNode* node) { ++f->bucketFirst[(node->key & f->bucketMask) + 1]; });
  for (uint32_t b = 0; b < f->bucketCount; ++b) {
    f->bucketFirst[b + 1] += f->bucketFirst[b];
    cursor[b] = f->bucketFirst[b + 1];
  }
  f->stepBack = SIG_WINDOW_OVERLAP;
  uint32_t shortest = 0, at = 0;
  ForEachNode(patterned, category, [&](const SigPatternNode* node) {
    SigFilterNode* out = &f->nodes[--cursor[node->key & f->bucketMask]];
    out->regionStart = node->regionStart;
    out->dropEnd = node->regionLength ? (uint64_t)node->regionStart + node->regionLength : UINT64_MAX;
    out->key = node->key;
    out->length = node->length;
    out->bytes = node->bytes;
    out->record = node->record;
    uint8_t next[4] = {0, 0, 0, 0}, mask[4] = {0, 0, 0, 0};
    for (uint32_t k = 2; k < node->length && k < 6; ++k) {
      next[k - 2] = node->bytes[k];
      mask[k - 2] = 0xFF;
    }
    memcpy(&out->next, next, 4);
    memcpy(&out->nextMask, mask, 4);
    f->regions[at++] = SigFilterRegion{node->regionStart, node->regionLength};
    f->keyPresent[node->key >> 3] |= (uint8_t)(1u << (node->key & 7));
    // A window starts far enough back that the longest pattern crossing its start edge
    // still lies wholly inside it.
    if ((uint32_t)node->length - 1 > f->stepBack) f->stepBack = (uint32_t)node->length - 1;
    if (shortest == 0 || node->length < shortest) shortest = node->length;
  });
  ZdFree(cursor);

  if (f->nodeCount > 1 && HeapSort(ctx, f->regions, f->nodeCount, sizeof(SigFilterRegion), CompareRegions) != 0) {
    Destroy(f);
    return nullptr;
  }
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < f->nodeCount; ++i) {
    if (distinct == 0 || CompareRegions(&f->regions[distinct - 1], &f->regions[i]) != 0) f->regions[distinct++] = f->regions[i];
  }
  f->regionCount = distinct;

  f->shortest = shortest < SIG_SKIP_SPAN_MAX ? shortest : SIG_SKIP_SPAN_MAX;
  if (f->shortest < 2) f->shortest = 2;
  const uint64_t blocks = (uint64_t)f->nodeCount * (f->shortest - 1);
  f->blockBytes = f->shortest >= SIG_BLOCK3_MIN_SPAN && blocks > SIG_KEY_COUNT / SIG_BLOCK3_LOAD_DIVISOR ? 3 : 2;
  f->shiftPacked = f->blockBytes == 3 && f->shortest - f->blockBytes + 1 <= 15;
  f->shift = (uint8_t*)ZdAlloc(ctx, ((size_t)1 << (f->blockBytes == 3 ? SIG_BLOCK3_BITS : 16)) >> f->shiftPacked);
  if (!f->shift) {
    Destroy(f);
    return nullptr;
  }
  BuildSkipTable(f);
  return f;
}
