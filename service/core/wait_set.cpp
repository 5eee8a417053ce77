// The wait set: one wait over the listed events and the thread's window input.
#include "core/wait_set.h"

#include <stdio.h>

#include "core/service_names.h"
#include "qnzplat/device.h"
#include "qnzplat/window.h"

// Waits on up to eight events together with window input and runs one routine per wake-up. Wait
// copies the entries' handles, and the index it gets back leads to the entry to invoke. The event
// is reset before the routine runs, so a signal set during the routine wakes the next Wait. The
// set holds pointers to entries it does not own, so they must stay in place while listed.
void WaitEntry::Invoke() {
  if (event) ResetEvent(event);
  if (routine) routine(context, type);
}

void WaitEntry::Close() {
  if (event) CloseHandle(event);
  *this = WaitEntry{};
}

bool WaitSet::Add(WaitEntry* entry) {
  if (!entry || count_ >= kWaitSetMaxEntries) return false;
  entries_[count_++] = entry;
  return true;
}

int WaitSet::Wait(int timeoutSeconds) {
  HANDLE handles[kWaitSetMaxEntries];
  for (int i = 0; i < count_; ++i) handles[i] = entries_[i]->event;
  DWORD ms = timeoutSeconds < 0 ? INFINITE : (DWORD)timeoutSeconds * 1000u;
  DWORD r = MsgWaitForMultipleObjectsEx((DWORD)count_, handles, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (r == WAIT_TIMEOUT) return 1;
  // With six entries, results 0 to 5 name an event and 6 means window input.
  if (r == (DWORD)count_) {
    if (input_) input_->Invoke();
    return 0;
  }
  if (r < (DWORD)count_) {
    entries_[r]->Invoke();
    return 0;
  }
  if (r == WAIT_FAILED) {
    // Waiting again at once would spin: drop the entry whose handle went bad, else back off.
    for (int i = 0; i < count_; ++i) {
      if (WaitForSingleObject(handles[i], 0) != WAIT_FAILED) continue;
      char line[96];
      snprintf(line, sizeof line, "wait set: entry of type %d dropped (its handle failed)", entries_[i]->type);
      PlatDeviceLog(kServiceLogName, line);
      // The entry leaves the list without being closed, so Clear no longer reaches it and its
      // owner has to close it.
      for (int j = i; j + 1 < count_; ++j) entries_[j] = entries_[j + 1];
      entries_[--count_] = nullptr;
      return 2;
    }
    if (!failureLogged_) PlatDeviceLog(kServiceLogName, "wait set: wait failed");
    failureLogged_ = true;
    Sleep(kWaitFailedBackOffMs);
  }
  return 2;
}

void WaitSet::Clear() {
  for (int i = 0; i < count_; ++i) entries_[i]->Close();
  for (WaitEntry*& e : entries_) e = nullptr;
  count_ = 0;
}
