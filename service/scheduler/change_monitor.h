// The change monitor's place in the scheduler. Change scans are not built yet: the monitor
// keeps the on-access listener's volume checker and frees the notifications that reach it.
#pragma once

class OnAccessVolumeChecker;
class SchedulerEnv;

class ChangeMonitor {
 public:
  int Init(SchedulerEnv*) { return 0; }
  void Term() {}
  void OnSettingsChanged() {}
  // The after-sync scan; false while it is not built.
  bool AfterSyncScanEnabled() const { return false; }
  void StartAfterSyncScan() {}
  void SetOnAccessChecker(OnAccessVolumeChecker* checker) { checker_ = checker; }
  OnAccessVolumeChecker* onAccessChecker() const { return checker_; }

 private:
  OnAccessVolumeChecker* checker_ = nullptr;
};
