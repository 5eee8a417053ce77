// The periodic device scan job.
#include "scheduler/periodic_scan.h"

#include "core/service_names.h"
#include "qnzplat/device.h"
#include "scheduler/scheduler_prompt.h"
#include "scheduler/scheduler_time.h"
#include "settings/setting_ids.h"

// Decides at each tick whether the periodic device scan should run, then starts it or asks first
// with a prompt. The end of the job's own scan, or of another device scan that succeeded, leads to
// a new due time, counted from the last recorded scan where possible. busy_ lasts from the start
// to that end or to a refusal, and keeps a second start away.
void AVScanEventPeriodic::OnScanEnded(AVScan* scan, int endCode) { job_->OnScanEnded(scan, endCode); }

int AVPeriodicScan::IntervalKey() const { return kIntSchedScanDelta; }
int AVPeriodicScan::RetryKey() const { return kIntRetryScanDelta; }
int AVPeriodicScan::EnabledKey() const { return kBoolPeriodicScanEnabled; }

int AVPeriodicScan::AdviseListener() {
  if (!env_) return -1;
  if (env_->AdviseScan(&listener_) != 0) return -1;
  advised_ = true;
  return 0;
}

void AVPeriodicScan::UnadviseListener() {
  if (env_ && advised_) env_->UnadviseScan(&listener_);
  advised_ = false;
}

int AVPeriodicScan::Init(SchedulerEnv* env, HWND window) {
  int rc = AVPeriodic::Init(env, window);
  if (rc != 0) return rc;
  scan_.SetMode(1);
  LoadSettings();
  return kSchedOk;
}

void AVPeriodicScan::LoadSettings() {
  if (!env_) return;
  int v = 0;
  // A missing, zero or negative value takes the default, so the 0 saved when the job was disabled
  // does not survive a reload.
  const int interval = env_->GetInt(kIntSchedScanDelta, &v) == 0 && v > 0 ? v : kDefaultScanInterval;
  retry_ = env_->GetInt(kIntRetryScanDelta, &v) == 0 && v > 0 ? v : kDefaultScanRetry;
  autoAction_ = GetAutoAction();
  scan_.SetAutoAction(autoAction_);
  withoutPrompt_ = GetWithoutPrompt() != 0;
  const bool on = env_->GetBool(kBoolPeriodicScanEnabled, &v) == 0 ? v != 0 : true;
  // ScheduleNext clears busy_ and recomputes the due time, so a change to an unrelated setting
  // must not lead to it while a scan runs. next_ is still 0 on the first load.
  const bool changed = interval != interval_ || on != enabled_ || next_ == 0;
  interval_ = interval;
  enabled_ = on;
  if (on && !advised_) AdviseListener();
  if (!on) {
    busy_ = false;
    UnadviseListener();
  }
  if (changed && on) ScheduleNext();
}

bool AVPeriodicScan::MayStart() {
  // The order matters: PostponeAfterRecentScan may move next_, so it is asked once the job is due,
  // and the battery is queried last.
  return enabled_ && interval_ >= 1 && !busy_ && !scan_.IsActive() && !IsHeldOff() && IsDue() &&
         !PostponeAfterRecentScan() && BatteryAllows();
}

void AVPeriodicScan::Tick() {
  if (SchedulerPromptOpen() || !MayStart()) return;
  if (withoutPrompt_) {
    StartScan();
    return;
  }
  if (ShowPromptAsync(window_, kPromptScan) == 0) SetSchedulerPromptOpen(true);
}

void AVPeriodicScan::StartNow() {
  // Conditions may have changed while the prompt was open. If they no longer hold, next_ stays as
  // it is and a later tick can ask again.
  if (MayStart()) StartScan();
}

void AVPeriodicScan::StartScan() {
  busy_ = true;
  scan_.SetAutoAction(autoAction_);
  // A refused start sends no end event: without a retry the job would stay busy.
  if (env_ && env_->StartScan(&scan_) == 0) {
    PlatDeviceLog(kServiceLogName, "scheduler: periodic scan started");
    return;
  }
  PlatDeviceLog(kServiceLogName, "scheduler: periodic scan refused, retry later");
  ScheduleRetry();
}

void AVPeriodicScan::OnPromptAnswer(int answer) {
  SetSchedulerPromptOpen(false);
  // A no counts from now, because ScheduleNext counts from the last scan: with that 10 days back
  // and a 7-day interval, the job could be due again at once. Other answers leave next_ alone, so
  // the prompt can return.
  if (answer == 6)
    StartNow();
  else if (answer == 7)
    next_ = SchedNowMs() + SchedMinutesMs(interval_);
}

bool AVPeriodicScan::PostponeAfterRecentScan() {
  CmnTimeRecord last{};
  int64_t lastMs = 0;
  if (!env_ || !env_->GetLastScanTime(&last) || !SchedRecordMs(last, &lastMs)) return false;
  const int64_t after = lastMs + SchedMinutesMs(interval_);
  // In minutes, with next_ at 1000 and an interval of 600, a scan at 700 moves next_ to 1300,
  // while one at 400 gives 1000 and leaves the job due.
  if (lastMs < next_ && after > next_) {
    next_ = after;
    return true;
  }
  return false;
}

void AVPeriodicScan::ScheduleNext() {
  busy_ = false;
  if (!enabled_ || interval_ < 1) return;
  const int64_t now = SchedNowMs();
  int64_t base = now;
  CmnTimeRecord last{};
  int64_t lastMs = 0;
  // A record in the future or too close to now is passed over and the interval runs from now. An
  // old record may put next_ in the past, which makes the job due at once.
  if (env_ && env_->GetLastScanTime(&last) && SchedRecordMs(last, &lastMs) && lastMs <= now - kScheduleBasePastMs)
    base = lastMs;
  next_ = base + SchedMinutesMs(interval_);
}

void AVPeriodicScan::OnScanEnded(AVScan* scan, int code) {
  if (!enabled_ || !scan) return;
  // The own scan is known by identity: a device scan reports the kind of its last phase,
  // which is the message phase when that phase ended the scan.
  if (scan == &scan_) {
    if (code != 0)
      ScheduleRetry();
    else
      ScheduleNext();
    return;
  }
  // Another scan's failure leaves this schedule alone; the retry is for the job's own scan.
  if (scan->GetKind() == kKindDeviceFiles && code == 0) ScheduleNext();
}

int AVPeriodicScan::SetAutoAction(int action) {
  if (action < 0 || action > kMaxScanAutoAction) return kSchedInvalid;
  autoAction_ = action;
  scan_.SetAutoAction(action);
  if (!env_) return kSchedOk;
  return env_->SetInt(kIntScanAutoAction, action) == 0 ? kSchedOk : kSchedSaveFailed;
}

int AVPeriodicScan::GetAutoAction() {
  int v = 0;
  if (!env_ || env_->GetInt(kIntScanAutoAction, &v) != 0 || v < 0 || v > kMaxScanAutoAction)
    return kDefaultScanAutoAction;
  return v;
}

int AVPeriodicScan::SetWithoutPrompt(int flag) {
  const bool on = flag != 0;
  if (on == withoutPrompt_) return kSchedOk;
  withoutPrompt_ = on;
  if (!env_) return kSchedOk;
  return env_->SetBool(kBoolScanWithoutPrompt, on ? 1 : 0) == 0 ? kSchedOk : kSchedSaveFailed;
}

int AVPeriodicScan::GetWithoutPrompt() {
  int v = 0;
  return env_ && env_->GetBool(kBoolScanWithoutPrompt, &v) == 0 && v ? 1 : 0;
}
