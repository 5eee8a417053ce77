// The network tracker's place in the scheduler. Probing is not built yet: the tracker
// reports the network as available and never holds off, and keeps the probe time the update
// job stamps, so the probe can be added behind the same calls.
#pragma once
#include <stdint.h>

class SchedulerEnv;

class NetworkTracker {
 public:
  int Init(SchedulerEnv*) { return 0; }
  void Term() {}
  void OnSettingsChanged() {}
  void Tick() {}
  // 0 available, 1 not available.
  int GetState() const { return 0; }
  bool IsHoldingOff() const { return false; }
  // 0 clears it: no probe.
  void SetProbeTime(int64_t ms) { probeMs_ = ms; }
  int64_t probeTime() const { return probeMs_; }

 private:
  int64_t probeMs_ = 0;
};
