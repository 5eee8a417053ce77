// One volume's verdict cache: the paths last found clean, keyed by the name as the file
// system resolves it (separators and case folded as it folds them), with a generation that
// every invalidation bumps so that a scan racing a write never stores its stale verdict.
#pragma once
#include <stdint.h>

#include "fsfilter_limits.h"
#include "qnzplat/platform.h"

namespace fsf {

class VerdictCache {
 public:
  VerdictCache();
  ~VerdictCache();
  VerdictCache(const VerdictCache&) = delete;
  VerdictCache& operator=(const VerdictCache&) = delete;

  // 1 allow when the path is a stored one, else 0 (nothing known).
  int Lookup(const WCHAR* path);
  // The generation to hand back to Store.
  uint32_t Generation();
  // Stores an allow verdict unless the cache was invalidated since `generation`.
  void Store(const WCHAR* path, uint32_t generation);
  // Forgets the path; a name that cannot be keyed forgets everything.
  void Invalidate(const WCHAR* path);
  void Clear();
  // Clears the cache when the shared epoch moved since the last call.
  void SyncEpoch(uint32_t epoch);
  // Paths held now.
  uint32_t Count();

  // The key of a path: "\" and the components folded, one "\" between them; false when
  // the path is null or its key does not fit kPathUnits units with the terminator.
  static bool MakeKey(const WCHAR* path, WCHAR* key, uint32_t* length);

 private:
  struct Entry {
    WCHAR* key;         // kept path, not terminated; null when the slot is free
    uint32_t hash;
    uint32_t next;      // next slot + 1 in the bucket chain or the free list; 0 none
    uint16_t length;
    bool referenced;    // looked up since the eviction hand last passed
  };

  bool Ready();
  uint32_t Find(const WCHAR* key, uint32_t length, uint32_t hash, uint32_t* previous) const;
  void Unlink(uint32_t slot, uint32_t previous);
  uint32_t TakeSlot();
  void ClearLocked();

  CRITICAL_SECTION lock_;
  Entry* slots_ = nullptr;     // kVerdictEntries, made at the first store
  uint32_t* buckets_ = nullptr;  // kVerdictBuckets heads (slot + 1)
  uint32_t freeHead_ = 0;      // slot + 1
  uint32_t used_ = 0;          // slots ever handed out (the rest were never used)
  uint32_t count_ = 0;
  uint32_t hand_ = 0;
  uint32_t generation_ = 0;
  uint32_t epoch_ = 0;
};

}  // namespace fsf
