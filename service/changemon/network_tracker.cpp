// The network tracker's probe, hold-off and settings.
#include "changemon/network_tracker.h"

#include "scheduler/scheduler_env.h"
#include "scheduler/scheduler_limits.h"
#include "scheduler/scheduler_time.h"
#include "settings/setting_ids.h"

// Once the probe time has passed, each tick probes the network and compares the answer with the
// last state; a change to available starts the hold-off, which IsHoldingOff clears when it finds
// it over.
int NetworkTracker::Init(SchedulerEnv* env) {
  env_ = env;
  probeMs_ = 0;
  LoadSettings();
  return 0;
}

void NetworkTracker::LoadSettings() {
  if (!env_) return;
  int v = 0;
  const bool probing = env_->GetBool(kBoolNetProbeEnabled, &v) == 0 && v != 0;
  upDelay_ = env_->GetInt(kIntIpUpDelay, &v) == 0 && v >= 0 ? v : kDefaultIpUpDelay;
  // With the last state left at available, probing turned on again later does not take a working
  // network for one that just came up.
  if (probing_ && !probing) {
    lastState_ = 0;
    holdOffMs_ = 0;
  }
  probing_ = probing;
}

int NetworkTracker::Probe() {
  int unavailable = 1;
  // A probe that fails counts the network as not available.
  if (!env_ || env_->ProbeNetwork(&unavailable) != 0) return 1;
  return unavailable ? 1 : 0;
}

void NetworkTracker::Tick() {
  if (!env_ || !probing_ || probeMs_ == 0) return;
  const int64_t now = SchedNowMs();
  if (now < probeMs_) return;
  const int state = Probe();
  if (state == lastState_) return;
  lastState_ = state;
  // Only the change from 1 to 0 starts a hold-off; a drop merely updates the state and leaves a
  // running hold-off alone.
  if (state == 0) holdOffMs_ = now + SchedMinutesMs(upDelay_);
}

int NetworkTracker::GetState() { return probing_ ? Probe() : 0; }

bool NetworkTracker::IsHoldingOff() {
  if (holdOffMs_ == 0) return false;
  if (SchedNowMs() < holdOffMs_) return true;
  holdOffMs_ = 0;
  return false;
}
