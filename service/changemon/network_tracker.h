// The network tracker: probes the network from shortly before a scheduled update is due,
// and holds updates off for IpUpDelay minutes after the network came up. Main thread only.
#pragma once
#include <stdint.h>

class SchedulerEnv;

class NetworkTracker {
 public:
  // Takes the environment, clears the probe time and reads the settings.
  int Init(SchedulerEnv* env);
  void Term() { env_ = nullptr; }
  // NetProbeEnabled and IpUpDelay again; probing turned off counts the network available.
  void LoadSettings();
  void OnSettingsChanged() { LoadSettings(); }
  // Probes once the probe time has passed; the network coming up starts the hold-off.
  void Tick();
  // 0 available, 1 not available; a probe at every call while probing is on, else 0.
  int GetState();
  // Clears a hold-off that has passed.
  bool IsHoldingOff();
  // 0 clears it: no probe.
  void SetProbeTime(int64_t ms) { probeMs_ = ms; }
  int64_t probeTime() const { return probeMs_; }
  int64_t holdOff() const { return holdOffMs_; }
  bool probing() const { return probing_; }

 private:
  int Probe();

  SchedulerEnv* env_ = nullptr;
  bool probing_ = false;
  int upDelay_ = 1;
  int64_t holdOffMs_ = 0;  // 0: none
  int lastState_ = 1;
  int64_t probeMs_ = 0;  // 0: none
};
