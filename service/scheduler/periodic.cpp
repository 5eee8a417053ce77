// The periodic jobs' shared behaviour.
#include "scheduler/periodic.h"

#include "scheduler/scheduler_limits.h"
#include "scheduler/scheduler_time.h"
#include "settings/setting_ids.h"

namespace {
// Works out when a periodic job is next due: an interval from now after success, a retry time from
// now after failure. A wake-up hold-off is kept apart from the due time. The setters call the key,
// listener and scheduling hooks that the jobs override. The prompt flag is shared between the
// jobs, so that one prompt is open at a time.
bool g_promptOpen = false;
}  // namespace

bool SchedulerPromptOpen() { return g_promptOpen; }
void SetSchedulerPromptOpen(bool open) { g_promptOpen = open; }

int AVPeriodic::SetInterval(int minutes) {
  if (minutes < 0) return kSchedInvalid;
  if (minutes == interval_) return kSchedOk;
  interval_ = minutes;
  // The new interval applies at once and stays in force when saving it fails; the answer then
  // reports just the failed save.
  ScheduleNext();
  if (!env_ || IntervalKey() < 0) return kSchedOk;
  return env_->SetInt(IntervalKey(), minutes) == 0 ? kSchedOk : kSchedSaveFailed;
}

int AVPeriodic::SetRetryInterval(int minutes) {
  if (minutes < 0) return kSchedInvalid;
  if (minutes == retry_) return kSchedOk;
  retry_ = minutes;
  if (!env_ || RetryKey() < 0) return kSchedOk;
  return env_->SetInt(RetryKey(), minutes) == 0 ? kSchedOk : kSchedSaveFailed;
}

int AVPeriodic::SetEnabled(int flag) {
  const bool on = flag != 0;
  if (on == enabled_) return kSchedOk;
  int rc = kSchedOk;
  if (env_ && EnabledKey() >= 0 && env_->SetBool(EnabledKey(), on ? 1 : 0) != 0) rc = kSchedSaveFailed;
  ApplyEnabled(on);
  return rc;
}

void AVPeriodic::ApplyEnabled(bool on) {
  enabled_ = on;
  if (on) {
    // Dropped first so that enabling does not register the listener twice. enabled_ is already set
    // by now because ScheduleNext ignores a disabled job.
    UnadviseListener();
    if (AdviseListener() == 0) ScheduleNext();
    return;
  }
  busy_ = false;
  UnadviseListener();
  // The page that disables a job sets its interval again when it enables it.
  SetInterval(0);
}

void AVPeriodic::OnJobEnded(int code) {
  if (code != 0)
    ScheduleRetry();
  else
    ScheduleNext();
}

int AVPeriodic::Init(SchedulerEnv* env, HWND window) {
  if (!env) return kSchedInvalid;
  env_ = env;
  window_ = window;
  int v = 0;
  powerThreshold_ = env_->GetInt(kIntPowerThreshold, &v) == 0 ? v : kDefaultPowerThreshold;
  wakeupDelay_ = env_->GetInt(kIntWakeupDelay, &v) == 0 && v >= 0 ? v : kDefaultWakeupDelay;
  return kSchedOk;
}

void AVPeriodic::Term() {
  // Must run while env_ is set, since the jobs unregister through it. enabled_ is then cleared
  // directly, because SetEnabled would save the job as disabled.
  UnadviseListener();
  enabled_ = false;
  busy_ = false;
  next_ = 0;
  holdOff_ = 0;
  env_ = nullptr;
  window_ = nullptr;
}

void AVPeriodic::ScheduleNext() {
  busy_ = false;
  if (enabled_ && interval_ >= 1) next_ = SchedNowMs() + SchedMinutesMs(interval_);
}

void AVPeriodic::ScheduleRetry() {
  busy_ = false;
  if (enabled_) next_ = SchedNowMs() + SchedMinutesMs(retry_);
}

bool AVPeriodic::IsDue() const { return SchedNowMs() >= next_; }

bool AVPeriodic::IsHeldOff() {
  if (holdOff_ == 0) return false;
  // A delay of 1 minute holds the job for 60,000 ms after wake-up; once that time is reached the
  // hold-off is cleared.
  if (holdOff_ > SchedNowMs()) return true;
  holdOff_ = 0;
  return false;
}

void AVPeriodic::HoldOffAfterWakeup() { holdOff_ = SchedNowMs() + SchedMinutesMs(wakeupDelay_); }

bool AVPeriodic::BatteryAllows() {
  int low = 0;
  return env_ && env_->IsBatteryLow(powerThreshold_, &low) == 0 && !low;
}
