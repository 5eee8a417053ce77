// One volume's verdict cache.
#include "verdict_cache.h"

namespace fsf {

VerdictCache::VerdictCache() {
  InitializeCriticalSection(&lock_);
  path_[0] = 0;
}

VerdictCache::~VerdictCache() { DeleteCriticalSection(&lock_); }

bool VerdictCache::Matches(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return false;
  for (uint32_t i = 0; i < kPathUnits; ++i) {
    if (WCharLower(a[i]) != WCharLower(b[i])) return false;
    if (a[i] == 0) return true;
  }
  return true;  // equal over the whole width
}

int VerdictCache::Lookup(const WCHAR* path) {
  EnterCriticalSection(&lock_);
  const int r = verdict_ == 1 && Matches(path_, path) ? 1 : 0;
  LeaveCriticalSection(&lock_);
  return r;
}

uint32_t VerdictCache::Generation() {
  EnterCriticalSection(&lock_);
  const uint32_t g = generation_;
  LeaveCriticalSection(&lock_);
  return g;
}

void VerdictCache::Store(const WCHAR* path, uint32_t generation) {
  if (!path) return;
  EnterCriticalSection(&lock_);
  if (generation == generation_) {
    WStrCopyN(path_, path, kPathUnits);
    path_[kPathUnits - 1] = 0;
    verdict_ = 1;
  }
  LeaveCriticalSection(&lock_);
}

void VerdictCache::Invalidate(const WCHAR* path) {
  EnterCriticalSection(&lock_);
  ++generation_;  // whatever was being scanned may have changed
  if (verdict_ && Matches(path_, path)) {
    verdict_ = 0;
    path_[0] = 0;
  }
  LeaveCriticalSection(&lock_);
}

void VerdictCache::Clear() {
  EnterCriticalSection(&lock_);
  ++generation_;
  verdict_ = 0;
  path_[0] = 0;
  LeaveCriticalSection(&lock_);
}

}  // namespace fsf
