// The launcher's run: single instance, reboot flag, pending file operations while the
// on-access filter is suspended, supervision, reboot flag again.
#include "launcher.h"

#include "launcher_log.h"
#include "launcher_names.h"
#include "pending_ops.h"
#include "product_key.h"
#include "reboot_flag.h"
#include "supervisor.h"
#include "qnzplat/kernel.h"

namespace {

// The on-access filter scans while fOnAccessEnable is missing or 2; 1 suspends it. The
// value is put back as it was after the operations (a missing one deleted again) unless
// something else changed it meanwhile.
struct OnAccessSuspension {
  bool suspended = false;
  bool wasMissing = false;
};

OnAccessSuspension SuspendOnAccess() {
  OnAccessSuspension s;
  DWORD v = 0;
  const bool present = GetProductDword(kValOnAccess, &v) == 0;
  if (!present || v == 2) {
    s.wasMissing = !present;
    s.suspended = SetProductDword(kValOnAccess, 1) == 0;
  }
  return s;
}

void RestoreOnAccess(const OnAccessSuspension& s) {
  DWORD v = 0;
  if (!s.suspended || GetProductDword(kValOnAccess, &v) != 0 || v != 1) return;
  if (s.wasMissing) DeleteProductValue(kValOnAccess);
  else SetProductDword(kValOnAccess, 2);
}

}  // namespace

int LauncherRun() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kLauncherMutexName);
  if (!mutex) return 0;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    LauncherLog("another launcher runs: ending");
    CloseHandle(mutex);
    return 0;
  }
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kLauncherStopEventName);
  if (!stop) {
    CloseHandle(mutex);
    return 0;
  }
  LauncherLog("start-up");
  if (HandleRebootFlag() == kRebootStop) {
    LauncherLog("ending after the reboot flag");
    CloseHandle(stop);
    CloseHandle(mutex);
    return 0;
  }
  OnAccessSuspension s = SuspendOnAccess();
  int handled = RunPendingOps();
  RestoreOnAccess(s);
  LauncherLog("pending operations handled: " + std::to_string(handled));
  Supervise(stop);
  CloseHandle(stop);
  HandleRebootFlag();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  LauncherLog("ended");
  return 0;
}
