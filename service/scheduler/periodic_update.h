// The periodic signature update (due every SchedUpdateDelta minutes after the last update
// check, on network arrival, and at start-up) and the policy-update request that shares its
// setters. Main thread only.
#pragma once
#include "changemon/network_tracker.h"
#include "scheduler/periodic.h"
#include "scheduler/scheduler_limits.h"
#include "update/update_manager.h"

class AVPeriodicUpdate;

// Forwards the end of every update to the job.
class AVUpdateEventPeriodic : public AVUpdateEvent {
 public:
  explicit AVUpdateEventPeriodic(AVPeriodicUpdate* job) : job_(job) {}
  void OnUpdateEnded(int endCode) override;

 private:
  AVPeriodicUpdate* job_;
};

class AVPeriodicUpdate : public AVPeriodic {
 public:
  explicit AVPeriodicUpdate(NetworkTracker* tracker, int interval = kDefaultUpdateInterval,
                            int retry = kDefaultUpdateRetry)
      : AVPeriodic(interval, retry), tracker_(tracker) {}
  // May start the start-up update.
  int Init(SchedulerEnv* env, HWND window) override;
  void LoadSettings() override;
  void OnJobEnded(int code) override;
  void Tick() override;
  void ScheduleNext() override;
  void OnPromptAnswer(int answer) override;
  void StartNow();
  void OnNetConnect();

  // 0 (also unchanged), 10 when the key cannot be saved.
  int SetUpdateOnRestart(int flag);
  int SetOnNetwork(int flag);
  int SetWithoutPrompt(int flag);
  int GetUpdateOnRestart();
  int GetOnNetwork();
  int GetWithoutPrompt();
  bool endedSinceNetworkLoss() const { return endedSinceLoss_; }

 protected:
  int IntervalKey() const override;
  int RetryKey() const override;
  int EnabledKey() const override;
  int AdviseListener() override;
  void UnadviseListener() override;
  bool MayStart();
  void StartUpdate();
  void Prompt();
  // The tracker probes ahead of the next due update, and not at all without one.
  void StampNetworkTracker();
  int SaveFlag(int id, int flag, bool* cached);

  NetworkTracker* tracker_;
  bool updateOnRestart_ = true;
  bool onNetwork_ = true;
  bool withoutPrompt_ = false;
  // The tracker starts at "not available", so the first "available" counts once.
  int lastNetState_ = 1;
  bool endedSinceLoss_ = false;
  bool advised_ = false;
  AVUpdateEventPeriodic listener_{this};
};

class AVPolicyUpdate : public AVPeriodicUpdate {
 public:
  explicit AVPolicyUpdate(NetworkTracker* tracker) : AVPeriodicUpdate(tracker, kDefaultPolicyInterval, 0) {}
  int Init(SchedulerEnv* env, HWND window) override;
  void LoadSettings() override;
  void Tick() override;
  void ScheduleNext() override { AVPeriodic::ScheduleNext(); }
  void OnPromptAnswer(int) override {}
  int retryCount() const { return retryCount_; }

 protected:
  int IntervalKey() const override;
  int RetryKey() const override { return -1; }
  int EnabledKey() const override;
  int AdviseListener() override { return 0; }
  void UnadviseListener() override {}

 private:
  int retryCount_ = 0;
};
