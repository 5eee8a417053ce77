// The scheduler's window, timer and start-up and shut-down order.
#include "scheduler/av_scheduler.h"

#include "core/service_names.h"
#include "qnzplat/changenotify.h"
#include "qnzplat/device.h"
#include "qnzplat/module.h"
#include "scheduler/scheduler_limits.h"
#include "settings/setting_ids.h"

// Drives the scheduled jobs from one disabled helper window, whose procedure finds the scheduler
// through the window's user data and hands it timer ticks, prompt answers and file-change notices.
// StartWith brings the parts up in dependency order, and Stop serves both the normal end and a
// start that failed halfway. Wake-up, sync and network events come in as direct calls. started_
// gates these paths, so a late message or call does not reach stopped jobs.
AVScheduler::AVScheduler() = default;
AVScheduler::~AVScheduler() { Stop(); }

LRESULT AVScheduler::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    // Extra words are 32 bits here: the scheduler goes into the user data.
    const CREATESTRUCTW* cs = (const CREATESTRUCTW*)lParam;
    SetWindowLongW(hwnd, GWL_USERDATA, (LONG_PTR)cs->lpCreateParams);
    return 0;
  }
  // Null for messages that come before WM_CREATE has stored the pointer or after WM_DESTROY has
  // cleared it, so the cases that use it check first.
  AVScheduler* self = (AVScheduler*)GetWindowLongW(hwnd, GWL_USERDATA);
  switch (msg) {
    case WM_TIMER:
      if (self) self->Tick();
      return 0;
    case kSchedulerPromptMessage:
      if (self) self->OnPromptAnswer((int)wParam, (int)lParam);
      return 0;
    case kFileChangeInfoMessage:
      if (lParam) {
        if (self && self->started_) self->monitor_.OnChangeNotify((const FILECHANGENOTIFY*)lParam);
        // Released even when a stopped scheduler does not pass it on. OnChangeNotify must not keep
        // the pointer.
        SHChangeNotifyFree((LPFILECHANGENOTIFY)lParam);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // No quit message: a helper window must not end the main loop or a modal loop.
      SetWindowLongW(hwnd, GWL_USERDATA, 0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

int AVScheduler::CreateWindowAndClass() {
  WNDCLASSW wc{};
  wc.style = CS_NOCLOSE;
  wc.lpfnWndProc = &AVScheduler::WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kSchedulerClassName;
  if (!RegisterClassW(&wc)) return kSchedNoWindow;
  classRegistered_ = true;
  window_ = CreateWindowExW(0, kSchedulerClassName, u"", WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  return window_ ? kSchedOk : kSchedNoWindow;
}

void AVScheduler::DestroyWindowAndClass() {
  if (window_) DestroyWindow(window_);
  window_ = nullptr;
  if (classRegistered_) UnregisterClassW(kSchedulerClassName, GetModuleHandleW(nullptr));
  classRegistered_ = false;
}

int AVScheduler::StartWith(SchedulerEnv* env, bool owned) {
  if (!env) return kSchedInvalid;
  // A second start keeps the running environment, so an owned one passed in is deleted here.
  if (started_) {
    if (owned) delete env;
    return kSchedOk;
  }
  env_ = env;
  ownsEnv_ = owned;
  // Set before anything is made: Stop returns at once while it is false and would leave a
  // half-finished start in place.
  started_ = true;
  int rc = CreateWindowAndClass();
  if (rc == 0) rc = scan_.Init(env_, window_);
  // The tracker comes before the update job, whose Init asks it for the network state and may
  // start an update at once.
  if (rc == 0) rc = tracker_.Init(env_);
  if (rc == 0) rc = update_.Init(env_, window_);
  if (rc == 0) rc = monitor_.Init(env_, window_);
  if (rc == 0) rc = policy_.Init(env_, window_);
  if (rc == 0) {
    int tick = kDefaultTickMs;
    if (env_->GetInt(kIntSchedulerTickSize, &tick) != 0 || tick <= 0) tick = kDefaultTickMs;
    timer_ = SetTimer(window_, kSchedulerTimerId, (UINT)tick, nullptr);
    if (!timer_) rc = kSchedNoWindow;
  }
  if (rc == 0) {
    rc = env_->AddClient(this) == 0 ? 0 : kSchedNoMemory;
    registered_ = rc == 0;
  }
  if (rc != 0) Stop();
  return rc;
}

void AVScheduler::Stop() {
  if (!started_) return;
  // Cleared first so that calls arriving during the teardown find the scheduler stopped and a
  // nested Stop returns.
  started_ = false;
  if (registered_) env_->RemoveClient(this);
  registered_ = false;
  if (timer_ && window_) KillTimer(window_, kSchedulerTimerId);
  timer_ = 0;
  // The jobs drop their listeners through env_ in Term, so this must come before env_ is deleted.
  tracker_.Term();
  monitor_.Term();
  update_.Term();
  scan_.Term();
  policy_.Term();
  DestroyWindowAndClass();
  // An open prompt's answer goes to the window that is gone now.
  SetSchedulerPromptOpen(false);
  if (ownsEnv_) delete env_;
  env_ = nullptr;
  ownsEnv_ = false;
}

void AVScheduler::OnSettingsChanged() {
  if (!started_) return;
  scan_.LoadSettings();
  update_.LoadSettings();
  policy_.LoadSettings();
  monitor_.OnSettingsChanged();
  tracker_.OnSettingsChanged();
}

void AVScheduler::Tick() {
  if (!started_) return;
  tracker_.Tick();
  // The update job ticks before the scan job: if it opens a prompt, the scan job sees the flag and
  // waits for a later tick.
  update_.Tick();
  policy_.Tick();
  scan_.Tick();
}

void AVScheduler::OnPromptAnswer(int kind, int answer) {
  if (!started_) return;
  if (kind == kPromptScan) scan_.OnPromptAnswer(answer);
  if (kind == kPromptUpdate) update_.OnPromptAnswer(answer);
}

void AVScheduler::OnWakeup() {
  PlatDeviceLog(kServiceLogName, "scheduler: wake-up");
  if (!started_) return;
  scan_.HoldOffAfterWakeup();
  update_.HoldOffAfterWakeup();
}

void AVScheduler::OnAfterSync() {
  PlatDeviceLog(kServiceLogName, "scheduler: after sync");
  if (started_ && monitor_.AfterSyncScanEnabled()) monitor_.StartDeviceScan();
}

int AVScheduler::IgnoreRestore(const WCHAR* destination) {
  return started_ ? monitor_.IgnoreRestoreTemp(destination) : -1;
}

void AVScheduler::OnNetConnect() {
  PlatDeviceLog(kServiceLogName, "scheduler: network connected");
  if (started_) update_.OnNetConnect();
}
