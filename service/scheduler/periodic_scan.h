// The periodic device scan: due every SchedScanDelta minutes after the last recorded scan,
// asked for with a prompt unless ScanWithoutPrompt, run as the job's own unattended device
// scan; any device scan that completes moves the schedule.
#pragma once
#include "scan/scan_objects.h"
#include "scheduler/periodic.h"
#include "scheduler/scheduler_limits.h"

class AVPeriodicScan;

// Forwards the end of every scan the scan manager announces to the job.
class AVScanEventPeriodic : public AVScanEvent {
 public:
  explicit AVScanEventPeriodic(AVPeriodicScan* job) : job_(job) {}
  void OnScanEnded(AVScan* scan, int endCode) override;

 private:
  AVPeriodicScan* job_;
};

class AVPeriodicScan : public AVPeriodic {
 public:
  AVPeriodicScan() : AVPeriodic(kDefaultScanInterval, kDefaultScanRetry) {}
  int Init(SchedulerEnv* env, HWND window) override;
  void LoadSettings() override;
  // A disabled job keeps 0 as its interval; the page is shown the default then.
  int GetInterval() override { return interval_ > 0 ? interval_ : kDefaultScanInterval; }
  void OnScanEnded(AVScan* scan, int code) override;
  void Tick() override;
  void ScheduleNext() override;
  void OnPromptAnswer(int answer) override;
  // The yes answer: the tick's conditions again, then the scan.
  void StartNow();

  // 0, 3 outside 0 to 5, 10 when it cannot be saved.
  int SetAutoAction(int action);
  int GetAutoAction();
  int SetWithoutPrompt(int flag);
  int GetWithoutPrompt();
  const AVDeviceScan* scan() const { return &scan_; }

 protected:
  int IntervalKey() const override;
  int RetryKey() const override;
  int EnabledKey() const override;
  int AdviseListener() override;
  void UnadviseListener() override;

 private:
  bool MayStart();
  // Moves next to the last scan + interval when a scan ran since the schedule was made.
  bool PostponeAfterRecentScan();
  void StartScan();

  AVScanEventPeriodic listener_{this};
  AVDeviceScan scan_;
  int autoAction_ = kDefaultScanAutoAction;
  bool withoutPrompt_ = false;
  bool advised_ = false;
};
