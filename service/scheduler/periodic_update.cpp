// The periodic update job and the policy job.
#include "scheduler/periodic_update.h"

#include "scheduler/scheduler_prompt.h"
#include "scheduler/scheduler_time.h"
#include "settings/setting_ids.h"

// Runs the update job and the policy job, which both ask the tracker for the network state. An
// update starts, or is asked for, when its interval has passed, when the network comes back, or at
// start-up. Its end sets the next due time or a retry, and a new schedule also sets the tracker's
// probe time. The policy job has no prompt: it sends its request when due and sets its own next
// time.
void AVUpdateEventPeriodic::OnUpdateEnded(int endCode) { job_->OnJobEnded(endCode); }

int AVPeriodicUpdate::IntervalKey() const { return kIntSchedUpdateDelta; }
int AVPeriodicUpdate::RetryKey() const { return kIntRetryUpdateDelta; }
int AVPeriodicUpdate::EnabledKey() const { return kBoolPeriodicUpdateEnabled; }

int AVPeriodicUpdate::AdviseListener() {
  if (!env_ || env_->AdviseUpdate(&listener_) != 0) return -1;
  advised_ = true;
  return 0;
}

void AVPeriodicUpdate::UnadviseListener() {
  if (env_ && advised_) env_->UnadviseUpdate(&listener_);
  advised_ = false;
}

int AVPeriodicUpdate::Init(SchedulerEnv* env, HWND window) {
  int rc = AVPeriodic::Init(env, window);
  if (rc != 0) return rc;
  LoadSettings();
  if (!updateOnRestart_) return kSchedOk;
  // The start-up update does not wait for the interval, but gives way to a hold-off, a low or
  // unreadable battery, a non-zero radio answer or an update already running.
  int low = 0;
  if (tracker_->IsHoldingOff() || IsHeldOff() || env_->IsBatteryLow(powerThreshold_, &low) != 0 ||
      env_->IsPhoneRadioOff() != 0 || low || env_->UpdateInProgress())
    return kSchedOk;
  // The start-up update stands for the network as it is now: otherwise the first tick would
  // see "available" as an arrival and ask again at once after a no.
  lastNetState_ = tracker_->GetState();
  if (withoutPrompt_)
    StartUpdate();
  else
    Prompt();
  return kSchedOk;
}

void AVPeriodicUpdate::LoadSettings() {
  if (!env_) return;
  int v = 0;
  const int interval = env_->GetInt(kIntSchedUpdateDelta, &v) == 0 ? v : kDefaultUpdateInterval;
  retry_ = env_->GetInt(kIntRetryUpdateDelta, &v) == 0 ? v : kDefaultUpdateRetry;
  updateOnRestart_ = GetUpdateOnRestart() != 0;
  onNetwork_ = GetOnNetwork() != 0;
  withoutPrompt_ = GetWithoutPrompt() != 0;
  const bool on = env_->GetBool(kBoolPeriodicUpdateEnabled, &v) == 0 ? v != 0 : true;
  const bool changed = interval != interval_ || on != enabled_ || next_ == 0;
  interval_ = interval < 0 ? 0 : interval;
  enabled_ = on;
  if (on && !advised_) AdviseListener();
  if (!on) {
    busy_ = false;
    UnadviseListener();
  }
  // Also reached by a job just disabled: ScheduleNext then sets no due time but clears the
  // tracker's probe time.
  if (changed) ScheduleNext();
}

bool AVPeriodicUpdate::MayStart() {
  // The due time is left out because a network arrival may start an update early. env_ is used
  // unchecked, so callers test it first.
  return enabled_ && !busy_ && !env_->UpdateInProgress() && !tracker_->IsHoldingOff() && !IsHeldOff() &&
         BatteryAllows();
}

void AVPeriodicUpdate::Tick() {
  if (!env_ || SchedulerPromptOpen() || !MayStart()) return;
  bool due = interval_ != 0 && SchedNowMs() >= next_;
  const int state = tracker_->GetState();
  // A loss clears endedSinceLoss_, so the next arrival makes the job due even with interval 0. An
  // update that ended in between sets the flag again, and the arrival is ignored.
  if (onNetwork_ && state != lastNetState_) {
    if (state == 0) {
      if (!endedSinceLoss_) due = true;
    } else {
      endedSinceLoss_ = false;
    }
    // Stored so that one arrival counts once. The early return above leaves it untouched, so a
    // change during a hold-off is noticed at the first tick that gets here.
    lastNetState_ = state;
  }
  if (!due) return;
  if (withoutPrompt_)
    StartUpdate();
  else
    Prompt();
}

void AVPeriodicUpdate::Prompt() {
  if (SchedulerPromptOpen()) return;
  if (ShowPromptAsync(window_, kPromptUpdate) == 0) SetSchedulerPromptOpen(true);
}

void AVPeriodicUpdate::StartNow() {
  if (env_ && MayStart()) StartUpdate();
}

void AVPeriodicUpdate::StartUpdate() {
  // Set before the call so that an end event arriving during it finds the job busy.
  busy_ = true;
  tracker_->SetProbeTime(0);
  // A refused start sends no end event: without a retry the job would stay busy.
  if (env_->StartUpdate(1) != 0) ScheduleRetry();
}

void AVPeriodicUpdate::OnNetConnect() {
  if (!env_ || !onNetwork_ || !enabled_ || SchedulerPromptOpen() || busy_ || env_->UpdateInProgress()) return;
  // The prompt comes up without the hold-off and battery checks; StartNow makes them on a yes.
  if (withoutPrompt_)
    StartNow();
  else
    Prompt();
}

void AVPeriodicUpdate::OnPromptAnswer(int answer) {
  SetSchedulerPromptOpen(false);
  if (answer == 6) {
    StartNow();
  } else if (answer == 7) {
    // Counted from now: ScheduleNext starts from the last check and could make the job due again
    // at once.
    next_ = SchedNowMs() + SchedMinutesMs(interval_);
    StampNetworkTracker();
  }
}

void AVPeriodicUpdate::OnJobEnded(int code) {
  if (!enabled_) return;
  // An update that ends while the job is not busy is not the job's own: its success moves the
  // schedule, its failure sets no retry.
  if (busy_ || code == 0) {
    if (code != 0)
      ScheduleRetry();
    else
      ScheduleNext();
  }
  endedSinceLoss_ = true;
}

void AVPeriodicUpdate::ScheduleNext() {
  busy_ = false;
  if (enabled_ && interval_ > 0) {
    const int64_t now = SchedNowMs();
    int64_t base = now;
    CmnTimeRecord last{};
    int64_t lastMs = 0;
    // With an interval of 60 minutes and a usable record 20 minutes old, the job is due in 40
    // minutes; a record too recent to use gives the full 60.
    if (env_ && env_->GetLastUpdateCheck(&last) && SchedRecordMs(last, &lastMs) &&
        lastMs <= now - kScheduleBasePastMs)
      base = lastMs;
    next_ = base + SchedMinutesMs(interval_);
  }
  StampNetworkTracker();
}

void AVPeriodicUpdate::StampNetworkTracker() {
  if (!enabled_ || interval_ <= 0) {
    tracker_->SetProbeTime(0);
    return;
  }
  int delay = kDefaultIpUpDelay;
  if (!env_ || env_->GetInt(kIntIpUpDelay, &delay) != 0 || delay < 0) delay = kDefaultIpUpDelay;
  // With next_ at minute 600 and a delay of 5, the probe time is minute 595.
  tracker_->SetProbeTime(next_ - SchedMinutesMs(delay));
}

int AVPeriodicUpdate::SaveFlag(int id, int flag, bool* cached) {
  const bool on = flag != 0;
  // An unchanged flag is not written again. A changed one stays in force even when the save fails.
  if (on == *cached) return kSchedOk;
  *cached = on;
  if (!env_) return kSchedOk;
  return env_->SetBool(id, on ? 1 : 0) == 0 ? kSchedOk : kSchedSaveFailed;
}

int AVPeriodicUpdate::SetUpdateOnRestart(int flag) { return SaveFlag(kBoolUpdateOnRestart, flag, &updateOnRestart_); }
int AVPeriodicUpdate::SetOnNetwork(int flag) {
  return SaveFlag(kBoolPeriodicUpdateOnNetworkEnabled, flag, &onNetwork_);
}
int AVPeriodicUpdate::SetWithoutPrompt(int flag) { return SaveFlag(kBoolUpdateWithoutPrompt, flag, &withoutPrompt_); }

namespace {
int ReadFlag(SchedulerEnv* env, int id, int fallback) {
  int v = 0;
  if (!env || env->GetBool(id, &v) != 0) return fallback;
  return v ? 1 : 0;
}
}  // namespace

int AVPeriodicUpdate::GetUpdateOnRestart() { return ReadFlag(env_, kBoolUpdateOnRestart, 1); }
int AVPeriodicUpdate::GetOnNetwork() { return ReadFlag(env_, kBoolPeriodicUpdateOnNetworkEnabled, 1); }
int AVPeriodicUpdate::GetWithoutPrompt() { return ReadFlag(env_, kBoolUpdateWithoutPrompt, 0); }

int AVPolicyUpdate::IntervalKey() const { return kIntPolicyUpdateInterval; }
int AVPolicyUpdate::EnabledKey() const { return kBoolPolicyUpdateEnabled; }

int AVPolicyUpdate::Init(SchedulerEnv* env, HWND window) {
  int rc = AVPeriodic::Init(env, window);
  if (rc != 0) return rc;
  LoadSettings();
  // Due at the first tick.
  if (enabled_) next_ = SchedNowMs();
  return kSchedOk;
}

void AVPolicyUpdate::LoadSettings() {
  if (!env_) return;
  int v = 0;
  const int interval = env_->GetInt(kIntPolicyUpdateInterval, &v) == 0 ? v : kDefaultPolicyInterval;
  const bool on = env_->GetBool(kBoolPolicyUpdateEnabled, &v) == 0 ? v != 0 : true;
  const bool changed = (interval != interval_ && on) || (on && !enabled_);
  interval_ = interval < 0 ? 0 : interval;
  enabled_ = on;
  if (changed) AVPeriodic::ScheduleNext();
}

void AVPolicyUpdate::Tick() {
  // An interval below 1 schedules no request (else one would go at every tick).
  if (!env_ || !enabled_ || interval_ < 1 || !IsDue()) return;
  const int64_t now = SchedNowMs();
  if (tracker_->GetState() == 0) {
    env_->RequestPolicyUpdate(1);
    // The next request is scheduled as soon as this one is sent, without waiting for a result.
    next_ = now + SchedMinutesMs(interval_);
    retryCount_ = 0;
    return;
  }
  // next_ stays put while the network is away, so its return brings a request at the next tick.
  // With interval 60 and retryCount_ 0, requests go just after the due time, then when more than
  // 60 and 120 minutes overdue. The cast keeps the product in 64 bits.
  if (now - next_ > SchedMinutesMs((int64_t)retryCount_ * interval_)) {
    ++retryCount_;
    env_->RequestPolicyUpdate(0);
  }
}
