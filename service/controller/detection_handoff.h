// The one-slot hand-off of a detection record from a worker thread to the main thread. The
// worker waits while a record is still untaken; the main thread takes only a record that is
// there, so a take without one neither answers stale data nor frees the slot twice. Once
// closing, offers are dropped instead of waited for.
#pragma once
#include <atomic>

#include "core/service_limits.h"
#include "qnzplat/kernel.h"

template <typename Record>
class DetectionHandOff {
 public:
  DetectionHandOff() { InitializeCriticalSection(&lock_); semaphore_ = CreateSemaphoreW(nullptr, 1, 1, nullptr); }
  ~DetectionHandOff() {
    if (semaphore_) CloseHandle(semaphore_);
    DeleteCriticalSection(&lock_);
  }
  DetectionHandOff(const DetectionHandOff&) = delete;
  DetectionHandOff& operator=(const DetectionHandOff&) = delete;

  bool ok() const { return semaphore_ != nullptr; }

  // Worker: 0 stored (the caller then sends its event), -1 dropped (closing or no slot).
  int Offer(const Record& record) {
    inside_++;
    int rc = -1;
    for (;;) {
      if (closing_ || !semaphore_) break;
      DWORD w = WaitForSingleObject(semaphore_, kMailboxCloseCheckMs);
      if (w == WAIT_TIMEOUT) continue;
      if (w != WAIT_OBJECT_0) break;
      if (closing_) {
        ReleaseSemaphore(semaphore_, 1, nullptr);
        break;
      }
      EnterCriticalSection(&lock_);
      slot_ = record;
      full_ = true;
      LeaveCriticalSection(&lock_);
      rc = 0;
      break;
    }
    inside_--;
    return rc;
  }

  // Main thread: 1 with the waiting record (the slot is free again), 0 when none waits.
  int Take(Record* out) {
    EnterCriticalSection(&lock_);
    bool had = full_;
    if (had) {
      if (out) *out = slot_;
      full_ = false;
    }
    LeaveCriticalSection(&lock_);
    if (had) ReleaseSemaphore(semaphore_, 1, nullptr);
    return had ? 1 : 0;
  }

  // Shutdown: no offer blocks from now on; answers once no worker is inside Offer.
  void Close() {
    closing_ = true;
    while (inside_.load() > 0) Sleep(kMailboxCloseCheckMs / 10);
  }

 private:
  CRITICAL_SECTION lock_;
  HANDLE semaphore_ = nullptr;
  Record slot_{};
  bool full_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<int> inside_{0};
};
