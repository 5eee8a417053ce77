// The main loop's wait set: up to eight entries, each an event and the routine run when it
// fires, plus the entry run when window input is available.
#pragma once
#include "core/service_limits.h"
#include "qnzplat/kernel.h"

typedef void (*WaitRoutine)(void* context, int type);

struct WaitEntry {
  HANDLE event = nullptr;
  WaitRoutine routine = nullptr;
  void* context = nullptr;
  int type = 0;
  // Resets the event first, then runs the routine.
  void Invoke();
  // Closes the event and empties the entry.
  void Close();
};

class WaitSet {
 public:
  // false when the set is full.
  bool Add(WaitEntry* entry);
  void SetInputEntry(WaitEntry* entry) { input_ = entry; }
  // Timeout in seconds, -1 for none. 0 an entry ran, 1 timed out, 2 nothing ran (an index
  // outside the set, or a failed wait: a handle that went bad is dropped from the set, and
  // a failure without one backs off before the next wait).
  int Wait(int timeoutSeconds);
  // Closes every listed entry and empties the set.
  void Clear();
  int count() const { return count_; }

 private:
  WaitEntry* entries_[kWaitSetMaxEntries] = {};
  int count_ = 0;
  WaitEntry* input_ = nullptr;
  bool failureLogged_ = false;
};
