// The signature index (records by key and by category) and the pre-filter matcher that picks
// the candidate records for one object.
#pragma once
#include <stdint.h>
#include "base/base_library.h"
#include "base/zd_context.h"
#include "store/sdb.h"
#include "store/sig_record.h"
#include "store/store_limits.h"

struct SigIndexRecord;

// One pattern item of a record under one of its categories. Its bytes follow the node.
struct SigPatternNode {
  SigPatternNode* nextOfRecord;
  uint32_t regionStart;
  uint32_t regionLength;  // 0: to the end of the object
  uint16_t key;           // first two pattern bytes, little-endian
  uint8_t length;
  uint8_t category;
  uint8_t* bytes;         // lower-case
  SigIndexRecord* record;
};

struct SigIndexRecord {
  SigPatternNode* nodes;
  uint32_t key;
  uint32_t length;
  uint8_t* body;      // a copy, unscrambled
  uint32_t mark;      // last matcher that took it as a candidate
};

// One pattern node as a category filter holds it: what the per-position test reads, packed.
struct SigFilterNode {
  uint64_t dropEnd;      // end of a bounded region; UINT64_MAX when the region runs to the end
  const uint8_t* bytes;  // the pattern node's bytes
  SigIndexRecord* record;
  uint32_t regionStart;
  // Up to four pattern bytes after the key as a word read from memory (those past the
  // pattern's end zero, and masked out of the object's word too), tested before any pointer
  // is followed.
  uint32_t next;
  uint32_t nextMask;
  uint16_t key;
  uint8_t length;
};

// The shift of a slot of a packed skip table.
static inline uint32_t SigPackedShift(const uint8_t* table, uint32_t slot) {
  return (uint32_t)(table[slot >> 1] >> ((slot & 1) << 2)) & 15u;
}

// Slot of a three-byte block in the skip table.
static inline uint32_t SigBlockHash3(uint32_t b0, uint32_t b1, uint32_t b2) {
  return ((b0 | (b1 << 8) | (b2 << 16)) * 2654435761u) >> (32 - SIG_BLOCK3_BITS);
}

// A distinct pattern region of a category: what decides the windows read.
struct SigFilterRegion {
  uint32_t start;
  uint32_t length;  // 0: to the end of the object
};

// The pre-filter structures of one category, built once with the index and only read by
// matchers, so the per-object cost does not depend on how many records there are.
struct SigCategoryFilter {
  uint32_t bucketBits;
  uint32_t bucketMask;
  uint32_t bucketCount;
  uint32_t* bucketFirst;  // bucketCount + 1 offsets into nodes; a bucket's nodes in walk order
  SigFilterNode* nodes;
  uint32_t nodeCount;
  SigFilterRegion* regions;
  uint32_t regionCount;
  uint32_t shortest;      // span of the skip table: the shortest pattern, at most SIG_SKIP_SPAN_MAX
  uint32_t stepBack;      // bytes a window starts before the end of the last one
  uint8_t* keyPresent;    // one bit per two-byte key with a node (a fast first test)
  // Skip table over blocks of blockBytes (2, or 3 hashed by SigBlockHash3): no pattern (all
  // at least shortest bytes long) can start at a position whose block at shortest - blockBytes
  // has a shift above 0; the walk jumps that far.
  uint32_t blockBytes;
  // Three-byte tables whose shifts all fit four bits keep two slots a byte (slot s in the low
  // half of byte s / 2 when even): half the cache lines to bring in for each object.
  uint32_t shiftPacked;
  uint8_t* shift;

  // The filter of one category of a built index; null when out of memory.
  static SigCategoryFilter* Build(ZdContext* ctx, HashTable* patterned, uint32_t category);
  static void Destroy(SigCategoryFilter* filter);  // ignores null
};

// Walk over all records of one category (no-pattern records first, then patterned ones).
struct SigCategoryEnum {
  struct SigIndex* index;
  HashTable set;
  HashIter iter;
  int32_t started;
  uint8_t* copy;
  uint32_t capacity;
};

struct SigIndex {
  ZdContext* ctx;
  HashTable byKey;
  HashTable plain[SIG_CATEGORY_COUNT];      // records without pattern items
  HashTable patterned[SIG_CATEGORY_COUNT];  // records with pattern items
  uint32_t tablesMade;                       // how many category tables exist (for cleanup)
  uint32_t matcherSerial;
  SigCategoryFilter* filters[SIG_CATEGORY_COUNT];  // null for a category without patterns
  uint64_t filtersReady;                     // bit c: filters[c] matches the category's records

  // Every used record of the database, which must be open for reading. Null on failure:
  // one record that cannot be indexed fails the whole index.
  static SigIndex* Build(ZdContext* ctx, SdbHandle* db);
  static void Destroy(SigIndex* index);  // ignores null
  // Files a record already in the by-key table under its categories. 0 or -1. The filters of
  // those categories are made again when a matcher next needs them.
  static int32_t AddRecord(SigIndex* index, SigIndexRecord* record);
  // The filter of a category, made when missing or out of date. 0 (filter may be null: no
  // patterns) or -1.
  static int32_t PrepareFilter(SigIndex* index, uint32_t category, SigCategoryFilter** filter);

  static int32_t CategoryEnumBegin(SigIndex* index, uint32_t category, SigCategoryEnum* walk);
  // 1 with the next record (body valid until the next call), 0 at the end, -1 on error.
  static int32_t CategoryEnumNext(SigCategoryEnum* walk, const uint8_t** body, uint32_t* length, uint32_t* key);
  static void CategoryEnumEnd(SigCategoryEnum* walk);

  // Copies a body into a reusable buffer grown to length + 1 when too small. 0 or -1.
  static int32_t CopyRecordData(ZdContext* ctx, uint8_t** buffer, uint32_t* capacity, const uint8_t* body,
                                uint32_t length);
};

// Reads length bytes of the object at offset; answers the bytes read, or -1.
typedef int32_t (*SigReadAtFn)(void* user, uint64_t offset, void* buffer, uint32_t length);

// Candidate records for one object of one category, over the category's shared filter.
// Records carry the mark of the last matcher that took them (a shortcut before the set's own
// duplicate check), so the matchers of one index run on one thread.
struct SigMatcher {
  SigIndex* index;
  uint32_t category;
  const SigCategoryFilter* filter;  // null: the category has no patterns
  HashTable candidates;
  HashIter iter;
  uint8_t* copy;
  uint32_t copyCapacity;
  uint32_t copyLength;
  uint32_t serial;         // marks records already taken as candidates
  uint64_t passed;         // end of the last window: bounded regions ending here are done
  uint8_t* window;         // SIG_WINDOW_SIZE bytes
  uint16_t* starts;        // positions of one window that pass the skip table
  // Where the scan stands: the object's size, the end of the last window, and the survey of
  // the open regions (first start, span, earliest end of a bounded one).
  uint64_t size;
  uint64_t at;
  uint64_t first;
  uint64_t span;
  uint64_t nextDrop;
  uint64_t stepBack;
  // The push form: bytes fed so far, and the staged bytes [stageStart, stageStart + stageCount).
  uint64_t fed;
  uint8_t* stage;
  uint32_t stageCapacity;
  uint32_t stageCount;
  uint64_t stageStart;
  int32_t feedFailed;

  static SigMatcher* Create(SigIndex* index, uint32_t category);
  // Reads the object once in windows and collects the candidates. 0 or -1.
  static int32_t Scan(SigMatcher* matcher, uint64_t size, SigReadAtFn reader, void* user);
  // The same scan over the object's bytes handed in order as they come, in pieces of any
  // size: the windows, and so the candidates, are those Scan would take. FeedBegin with the
  // object's size (0 or -1, no memory); Feed (0, or -1 once the feed went wrong); FeedEnd:
  // 0 when exactly size bytes came and every window was matched, else the candidates are
  // not to be used.
  static int32_t FeedBegin(SigMatcher* matcher, uint64_t size);
  static int32_t Feed(SigMatcher* matcher, const uint8_t* bytes, uint32_t length);
  static int32_t FeedEnd(SigMatcher* matcher);
  // Matches one window whose last byte is at windowEnd - 1; folds it to lower case in place.
  static int32_t MatchBuffer(SigMatcher* matcher, uint8_t* bytes, uint32_t length, uint64_t windowEnd);
  // 1 with a candidate (body valid until the next call), 0 at the end, -1 on error.
  static int32_t FirstCandidate(SigMatcher* matcher, const uint8_t** body, uint32_t* length, uint32_t* key);
  static int32_t NextCandidate(SigMatcher* matcher, const uint8_t** body, uint32_t* length, uint32_t* key);
  static void Destroy(SigMatcher* matcher);  // ignores null
};
