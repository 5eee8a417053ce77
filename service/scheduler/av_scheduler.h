// The scheduler: a hidden window on the main thread whose timer drives the periodic scan,
// update and policy jobs, which hears the prompt answers and the file-change notifications,
// and which the main loop tells of wake-up, desktop synchronisation and network connection.
#pragma once
#include "changemon/change_monitor.h"
#include "changemon/network_tracker.h"
#include "core/av_client.h"
#include "qnzplat/window.h"
#include "scheduler/periodic_scan.h"
#include "scheduler/periodic_update.h"
#include "scheduler/scheduler_env.h"

class AVServer;
class OnAccessVolumeChecker;

class AVScheduler : public AVClient {
 public:
  AVScheduler();
  ~AVScheduler() override;
  AVScheduler(const AVScheduler&) = delete;
  AVScheduler& operator=(const AVScheduler&) = delete;

  // Over the hub's components (the hub's own adapter, in the service core).
  int Start(AVServer* hub);
  // 0, 5 no memory, 6 window or timer, or a job's Init answer; a failure undoes what was
  // made. The scheduler keeps env until Stop and deletes it then when owned.
  int StartWith(SchedulerEnv* env, bool owned);
  void Stop();

  int QueryClose(int) override { return 0; }
  void CloseCancelled() override {}
  void Close() override { Stop(); }
  void OnSettingsChanged() override;

  void OnWakeup();
  void OnAfterSync();
  void OnNetConnect();
  void SetOnAccessChecker(OnAccessVolumeChecker* checker) { monitor_.SetOnAccessChecker(checker); }
  OnAccessVolumeChecker* onAccessChecker() const { return monitor_.onAccessChecker(); }

  void Tick();
  void OnPromptAnswer(int kind, int answer);

  AVPeriodicScan* scanJob() { return &scan_; }
  AVPeriodicUpdate* updateJob() { return &update_; }
  AVPolicyUpdate* policyJob() { return &policy_; }
  NetworkTracker* tracker() { return &tracker_; }
  ChangeMonitor* monitor() { return &monitor_; }
  // The quarantine restore's writes beside destination start no change scan; -1 when they
  // are not ignored (not started, or the on-access filter covers them).
  int IgnoreRestore(const WCHAR* destination);
  HWND window() const { return window_; }
  bool started() const { return started_; }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  int CreateWindowAndClass();
  void DestroyWindowAndClass();

  SchedulerEnv* env_ = nullptr;
  bool ownsEnv_ = false;
  bool started_ = false;
  bool registered_ = false;
  bool classRegistered_ = false;
  AVPeriodicScan scan_;
  NetworkTracker tracker_;
  AVPeriodicUpdate update_{&tracker_};
  AVPolicyUpdate policy_{&tracker_};
  ChangeMonitor monitor_;
  HWND window_ = nullptr;
  UINT_PTR timer_ = 0;
};
