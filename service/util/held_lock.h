// A critical section held for the life of a scope.
#pragma once
#include "qnzplat/kernel.h"

class HeldLock {
 public:
  explicit HeldLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~HeldLock() { LeaveCriticalSection(cs_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};
