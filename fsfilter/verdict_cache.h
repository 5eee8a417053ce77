// One volume's verdict cache: the last path found clean, with a generation that every
// invalidation bumps so that a scan racing a write never stores its stale verdict.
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

  // 1 allow when the path is the stored one, else 0 (nothing known).
  int Lookup(const WCHAR* path);
  // The generation to hand back to Store.
  uint32_t Generation();
  // Stores an allow verdict unless the cache was invalidated since `generation`.
  void Store(const WCHAR* path, uint32_t generation);
  void Invalidate(const WCHAR* path);
  void Clear();

 private:
  static bool Matches(const WCHAR* a, const WCHAR* b);
  CRITICAL_SECTION lock_;
  WCHAR path_[kPathUnits];
  uint8_t verdict_ = 0;
  uint32_t generation_ = 0;
};

}  // namespace fsf
