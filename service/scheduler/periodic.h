// The base of the scheduler's periodic jobs: interval and retry in minutes, enabled and busy
// flags, the next due time and the hold-off after wake-up, and the setters the option pages
// call. Main thread only.
#pragma once
#include <stdint.h>

#include "qnzplat/window.h"
#include "scheduler/scheduler_env.h"

class AVScan;

class AVPeriodic {
 public:
  AVPeriodic(int interval, int retry) : interval_(interval), retry_(retry) {}
  virtual ~AVPeriodic() = default;
  // 0, 3 for a negative value, 10 when it cannot be saved.
  virtual int SetInterval(int minutes);
  virtual int SetRetryInterval(int minutes);
  virtual int GetInterval() { return interval_; }
  virtual int GetRetryInterval() { return retry_; }
  // 0, or 10 when the enabled key cannot be saved (the change applies all the same).
  virtual int SetEnabled(int flag);
  virtual int GetEnabled() { return enabled_ ? 1 : 0; }
  // The end of the job's update (or of a scan it counts as its own): non-zero retries.
  virtual void OnJobEnded(int code);
  virtual void OnScanEnded(AVScan* /*scan*/, int /*code*/) {}
  // Takes the environment and the window prompt answers go to; reads the power threshold and
  // the wake-up delay.
  virtual int Init(SchedulerEnv* env, HWND window);
  virtual void Term();
  virtual void Tick() = 0;
  virtual void ScheduleNext();
  // The job's saved settings again (interval, retry, enabled and its own).
  virtual void LoadSettings() {}
  // wParam's prompt answered: 6 yes, 7 no, anything else only closes it.
  virtual void OnPromptAnswer(int /*answer*/) {}

  void ScheduleRetry();
  bool IsDue() const;
  // Clears a hold-off that has passed.
  bool IsHeldOff();
  void HoldOffAfterWakeup();
  bool busy() const { return busy_; }
  int64_t next() const { return next_; }
  int64_t holdOff() const { return holdOff_; }

 protected:
  // Keys of the job's settings; -1 for none.
  virtual int IntervalKey() const = 0;
  virtual int RetryKey() const = 0;
  virtual int EnabledKey() const = 0;
  // The job's listener with its manager: 0 registered.
  virtual int AdviseListener() { return 0; }
  virtual void UnadviseListener() {}
  // Battery not low (on AC power it is not low); a failed query says no.
  bool BatteryAllows();
  void ApplyEnabled(bool on);

  int interval_;
  int retry_;
  int powerThreshold_ = 20;
  bool enabled_ = false;
  bool busy_ = false;
  int wakeupDelay_ = 1;
  int64_t next_ = 0;
  int64_t holdOff_ = 0;  // 0: none
  SchedulerEnv* env_ = nullptr;
  HWND window_ = nullptr;
};

// One prompt at a time over both jobs; main thread only.
bool SchedulerPromptOpen();
void SetSchedulerPromptOpen(bool open);
