// The update-now dialog: start, progress, cancel with the engine's update gate held, the
// result texts, and the restart an update may require.
#include "ui/update/update_now_dlg.h"

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "scheduler/av_scheduler.h"
#include "ui/app/my_module.h"
#include "ui/list/wait_cursor.h"
#include "ui/main/frame_wnd.h"
#include "ui/options/page_controls.h"
#include "krtengine_limits.h"
#include "util/app_text.h"

namespace {

// RefreshStatus and RefreshControls choose their texts, the restart button and the menu bar by
// this flag, so it has to be set before they run.
bool gRestartPending = false;

// An ended update reports the restart as this result, while kProgressRestart is a state in the
// progress record. OnUpdateEnded tests both; OnInitDialog has only the record to go by.
constexpr int kResultRestart = 22;
constexpr int kProgressRestart = 5;
constexpr UINT kTimerMs = 500;
constexpr int kStatusChars = 256;
constexpr int kVersionLineChars = 52;

const WCHAR* Text(UINT id) { return gModule.GetResourceString(id); }

}  // namespace

bool UpdateNowDlg::RestartPending() { return gRestartPending; }

UpdateNowDlg::UpdateNowDlg() : CQNDialogImpl<UpdateNowDlg>(171, 106, 158) {}

// The object outlives its window, and a message box or pumped messages can end the window in the
// middle of a method, so the handle is checked with IsWindow as well as for null.
bool UpdateNowDlg::HasWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

// Rebuilds the view from the update manager's progress record and from the state_ left by an
// earlier window, so a window opened during an update picks it up again.
LRESULT UpdateNowDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitFullScreen();
  AddMenuBar(kMenuIdle, SHCMBF_HMENU);
  AddMenuBar(kMenuRunning, SHCMBF_HMENU);
  AddMenuBar(kMenuScanOffer, SHCMBF_HMENU);
  SelectMenuBar(kMenuIdle, TRUE);
  // Cleared before the first RefreshControls, which would otherwise put up the scan offer bar of
  // an earlier window.
  scanOffer_ = false;
  versionBefore_[0] = 0;
  versionNow_[0] = 0;
  gModule.AddMessageFilter(this);
  progressBar_ = ::GetDlgItem(m_hWnd, 1094);
  ::SendMessageW(progressBar_, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  gModule.GetServer(&hub_);
  if (hub_.object()) hub_.object()->GetUpdateManager(&updates_);
  UpdateManager* updates = updates_.object();
  // Advise answers 0 on success; OnDestroy calls Unadvise only if this flag is set.
  if (updates) advised_ = updates->Advise(this) == 0;
  UpdateProgress progress{};
  if (updates) updates->GetProgress(&progress);
  const bool running = updates && updates->startedHere();
  if (!running) {
    if (progress.state == kProgressRestart) RestartRequired();
    // RestartRequired shows a message box, pumps messages and may ask the clients to close, so the
    // window can be gone by now.
    if (!HasWindow()) return FALSE;
    state_ = kUpdateNowIdle;
    // RefreshStatus comes first because in the idle state it also fills the version texts that
    // RefreshControls then prints.
    RefreshStatus();
    RefreshControls();
  } else if (state_ == kUpdateNowCancelling) {
    // The dialog had asked for a cancel before its window was closed.
    RefreshStatus();
    RefreshControls();
    WaitCursor::Begin();
  } else {
    // Progress state 0 means no step to show yet, so the dialog waits in the started state; state
    // 4, for example, gives running.
    state_ = progress.state != 0 ? kUpdateNowRunning : kUpdateNowStarted;
    RefreshStatus();
    RefreshControls();
    StartTimer();
  }
  RefreshProgress();
  RefreshDates();
  SHDoneButton(m_hWnd, SHDB_SHOW);
  HWND focus = ::GetDlgItem(m_hWnd, kCommandUpdate);
  ::SetFocus(focus ? focus : m_hWnd);
  // FALSE keeps the dialog manager from moving the focus that was just set.
  return FALSE;
}

void UpdateNowDlg::Register() {
  // One registration however many updates start from this window: a second slot would
  // keep the service running after every other client closed.
  if (registered_ || !hub_.object()) return;
  registered_ = hub_.object()->AddClient(this) == 0;
}

// Clearing the flag makes repeated calls harmless: RestartRequired, QueryClose and OnDestroy may
// each call this for the same registration.
void UpdateNowDlg::Unregister() {
  if (registered_ && hub_.object()) hub_.object()->RemoveClient(this);
  registered_ = false;
}

// Setting a timer with the same window and id replaces the old one, so the calls from
// OnStartCommand and OnUpdateStarted leave a single timer.
void UpdateNowDlg::StartTimer() {
  if (HasWindow()) ::SetTimer(m_hWnd, kTimerProgress, kTimerMs, nullptr);
}

void UpdateNowDlg::StopTimer() {
  if (HasWindow()) ::KillTimer(m_hWnd, kTimerProgress);
}

LRESULT UpdateNowDlg::OnStartCommand(WORD, WORD, HWND, BOOL&) {
  UpdateManager* updates = updates_.object();
  if (!updates || updates->StartUpdate(0) != 0) {
    ::MessageBoxW(m_hWnd, Text(531), u"Quendra", MB_ICONEXCLAMATION);
  } else {
    // A cancel asked for in an earlier update must not colour this one: with the flag clear,
    // result 1 gives text 543 instead of 542.
    cancelAsked_ = false;
    Register();
    ::SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
    state_ = kUpdateNowStarted;
    result_ = 0;
    RefreshStatus();
    RefreshControls();
    StartTimer();
  }
  if (HasWindow()) ::SetFocus(m_hWnd);
  return 0;
}

LRESULT UpdateNowDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  // The engine client stops at its next progress call while the gate is reset.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, KRT_UPDATE_GATE_NAME);
  // If the named event already exists, CreateEventW opens it and ignores the initial state, so the
  // reset is made explicitly.
  if (gate) EventModify(gate, EVENT_RESET);
  EnableMenuBarButton(kMenuRunning, kCommandCancel, FALSE);
  const int answer = ::MessageBoxW(m_hWnd, Text(559), u"Quendra", MB_YESNO | MB_ICONQUESTION);
  // Read after the question closes and before state_ is overwritten, so it is the state at the
  // moment of the answer.
  const int before = state_;
  if (answer == IDYES) {
    // Opened before Cancel is called, so the engine client is not held at the gate while the
    // cancel is requested.
    if (gate) EventModify(gate, EVENT_SET);
    UpdateManager* updates = updates_.object();
    if (!updates || updates->Cancel() != 0) {
      ::MessageBoxW(m_hWnd, Text(532), u"Quendra", MB_ICONEXCLAMATION);
    } else {
      // Set before OnUpdateEnded can run, so that result 1 is shown as the user's own cancel, text
      // 542.
      cancelAsked_ = true;
      state_ = kUpdateNowCancelling;
      RefreshStatus();
      RefreshControls();
      WaitCursor::Begin();
      // No started event came yet: none will end this dialog's update, so it ends here.
      if (before != kUpdateNowRunning) OnUpdateEnded(1);
    }
  } else if (HasWindow()) {
    EnableMenuBarButton(kMenuRunning, kCommandCancel, TRUE);
  }
  if (gate) {
    // Covers the No answer. After Yes the event is already set, and setting a manual-reset event
    // again changes nothing.
    EventModify(gate, EVENT_SET);
    CloseHandle(gate);
  }
  return 0;
}

LRESULT UpdateNowDlg::OnRestartCommand(WORD, WORD, HWND, BOOL&) {
  if (hub_.object()) {
    // The hub may destroy this window in the call: nothing of it is touched afterwards.
    HubRef hub;
    // The call goes through a local reference because OnDestroy releases hub_ if the window is
    // destroyed during it.
    gModule.GetServer(&hub);
    if (hub.object()) hub.object()->QueryCloseClients(0);
  }
  return 0;
}

LRESULT UpdateNowDlg::OnScanCommand(WORD, WORD, HWND, BOOL&) {
  ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
  // The WM_CLOSE sent above has already destroyed the window when it returns, so only the module
  // is used from here on.
  if (FrameWnd* frame = gModule.frame()) frame->ScanNow();
  return 0;
}

LRESULT UpdateNowDlg::OnNoScanCommand(WORD, WORD, HWND, BOOL&) {
  state_ = kUpdateNowFinished;
  // Must precede RefreshStatus: for result 0 the text then changes from 539 to 540, and
  // RefreshControls leaves the idle bar selected.
  scanOffer_ = false;
  RefreshStatus();
  RefreshControls();
  return 0;
}

LRESULT UpdateNowDlg::OnSettingsLink(int, LPNMHDR, BOOL&) {
  if (FrameWnd* frame = gModule.frame()) frame->ShowUpdateOptions();
  return 0;
}

LRESULT UpdateNowDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
  return 0;
}

LRESULT UpdateNowDlg::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  RefreshStatus();
  RefreshProgress();
  return 0;
}

LRESULT UpdateNowDlg::OnCancelMode(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (WaitCursor::Count() > 0) WaitCursor::Reset();
  // Leaves the message to default processing too, after the wait cursor has been dropped.
  handled = FALSE;
  return 0;
}

LRESULT UpdateNowDlg::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
  ::DestroyWindow(m_hWnd);
  return 0;
}

// Unregister and Unadvise need hub_ and updates_, so both run before the references are released.
// state_ and result_ are kept for the next window.
LRESULT UpdateNowDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyAllMenuBars();
  Unregister();
  if (advised_ && updates_.object()) updates_.object()->Unadvise(this);
  advised_ = false;
  updates_.Release();
  hub_.Release();
  gModule.RemoveMessageFilter(this);
  progressBar_ = nullptr;
  handled = FALSE;
  return 0;
}

LRESULT UpdateNowDlg::OnHelp(UINT, WPARAM, LPARAM, BOOL&) {
  gModule.ShowHelp();
  return 0;
}

LRESULT UpdateNowDlg::OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&) {
  OnSize();
  return 0;
}

void UpdateNowDlg::OnLayoutChanged() {
  RefreshStatus();
  RefreshControls();
  RefreshDates();
}

void UpdateNowDlg::OnUpdateStarted() {
  // Only the started state moves on to running; a start event that arrives while a cancel is under
  // way leaves the cancelling state alone.
  if (state_ == kUpdateNowStarted) {
    state_ = kUpdateNowRunning;
    RefreshStatus();
    RefreshControls();
  }
  StartTimer();
}

void UpdateNowDlg::OnUpdateEnded(int result) {
  result_ = result;
  WaitCursor::End();
  UpdateProgress progress{};
  UpdateManager* updates = updates_.object();
  if (updates) updates->GetProgress(&progress);
  // An update after which the manager itself asks for the restart needs one too.
  if (result == kResultRestart || progress.state == kProgressRestart || (updates && updates->RestartFollows())) {
    RestartRequired();
    return;
  }
  scanOffer_ = false;
  // A scan is offered only after result 0, and only if the scheduler's monitor has the
  // scan-after-update setting on.
  if (result == 0 && hub_.object()) {
    ComponentRef<AVScheduler> scheduler;
    hub_.object()->GetScheduler(&scheduler);
    if (scheduler.object()) scanOffer_ = scheduler.object()->monitor()->GetScanAfterUpdate() != 0;
  }
  StopTimer();
  state_ = kUpdateNowFinished;
  RefreshStatus();
  RefreshControls();
  RefreshDates();
  if (HasWindow()) ::SetFocus(m_hWnd);
  // Not tied to HasWindow, because the time goes to the main window and not to this dialog.
  if (FrameWnd* frame = gModule.frame()) frame->PushLastUpdateTime();
}

// One close request per restart: the flag is set before it, the update manager's own
// request (after an update that ends in a restart) is not doubled, and the window, which
// the request may destroy, is not touched after it.
void UpdateNowDlg::RestartRequired() {
  ::MessageBoxW(HasWindow() ? m_hWnd : nullptr, Text(79), u"Quendra", MB_ICONINFORMATION);
  Unregister();
  gRestartPending = true;
  UpdateManager* updates = updates_.object();
  if (updates && updates->RestartFollows()) return;
  gModule.PumpMessages();
  // The hub is fetched again because the box or the pumped messages may have run OnDestroy, which
  // releases hub_.
  HubRef hub;
  gModule.GetServer(&hub);
  if (hub.object()) hub.object()->QueryCloseClients(0);
}

int UpdateNowDlg::QueryClose(int reason) {
  // A pending restart is this dialog's own request: it steps aside instead of vetoing it.
  if (reason == 0 && gRestartPending) Unregister();
  return 0;
}

// True means IsDialogMessageW has consumed the message, such as a Tab key, and it must not be
// dispatched again.
bool UpdateNowDlg::PreTranslateMessage(MSG* msg) { return HasWindow() && ::IsDialogMessageW(m_hWnd, msg); }

// out must hold kUpdateVersionChars units; without a main window it becomes an empty string.
void UpdateNowDlg::ReadVersion(WCHAR* out) {
  out[0] = 0;
  if (FrameWnd* frame = gModule.frame()) frame->FormatVersion(out, kUpdateVersionChars);
}

void UpdateNowDlg::RefreshStatus() {
  if (!HasWindow()) return;
  WCHAR text[kStatusChars] = {};
  switch (state_) {
    case kUpdateNowIdle:
      if (gRestartPending)
        FormatStrings(text, kStatusChars, Text(534), {u"Quendra"});
      else
        WStrCopyN(text, Text(535), kStatusChars);
      // Read only while idle, so versionBefore_ keeps the old version once an update starts. Both
      // texts are equal here, which hides the second version line in RefreshControls.
      ReadVersion(versionBefore_);
      WStrCopyN(versionNow_, versionBefore_, kUpdateVersionChars);
      break;
    case kUpdateNowStarted:
      WStrCopyN(text, Text(536), kStatusChars);
      break;
    case kUpdateNowRunning: {
      UpdateProgress progress{};
      if (UpdateManager* updates = updates_.object()) updates->GetProgress(&progress);
      const int id = UpdateRunningTextId(progress.state);
      if (id == 548) {
        int current = 0, total = 0;
        // With info[0] = 3 and info[1] = 0 the text shows file 1 of 3.
        UpdateFileNumbers(progress, &current, &total);
        WStrFormat(text, kStatusChars, Text(id), current, total);
      } else if (id != 0) {
        WStrCopyN(text, Text(id), kStatusChars);
      }
      break;
    }
    case kUpdateNowCancelling:
      WStrCopyN(text, Text(537), kStatusChars);
      break;
    case kUpdateNowFinished:
      if (gRestartPending) {
        if (result_ == kResultRestart)
          WStrCopyN(text, Text(422), kStatusChars);
        else
          FormatStrings(text, kStatusChars, Text(538), {u"Quendra"});
      } else {
        ReadVersion(versionNow_);
        // Result 25 is in the table and gives text 37; result 3 is not and gives 403.
        WStrCopyN(text, Text(UpdateResultTextId(result_, cancelAsked_, scanOffer_)), kStatusChars);
      }
      break;
    default:
      break;
  }
  // An empty text leaves the previous line standing, as when a running update reports a progress
  // state that has no text.
  if (text[0]) ::SetDlgItemTextW(m_hWnd, 1090, text);
}

void UpdateNowDlg::RefreshControls() {
  if (!HasWindow()) return;
  ::ShowWindow(::GetDlgItem(m_hWnd, kCommandRestart), gRestartPending ? SW_SHOW : SW_HIDE);
  const bool running = state_ == kUpdateNowRunning;
  ::ShowWindow(::GetDlgItem(m_hWnd, 1095), running ? SW_SHOW : SW_HIDE);
  ::ShowWindow(progressBar_, running ? SW_SHOW : SW_HIDE);
  HWND now = ::GetDlgItem(m_hWnd, 1219), before = ::GetDlgItem(m_hWnd, 1220);
  if (running) {
    ::ShowWindow(now, SW_HIDE);
    ::ShowWindow(before, SW_HIDE);
  } else {
    WCHAR line[kVersionLineChars] = {};
    FormatStrings(line, kVersionLineChars, Text(2107), {versionNow_});
    ::SendMessageW(now, WM_SETTEXT, 0, (LPARAM)line);
    FormatStrings(line, kVersionLineChars, Text(2108), {versionBefore_});
    ::SendMessageW(before, WM_SETTEXT, 0, (LPARAM)line);
    ::ShowWindow(now, SW_SHOW);
    ::ShowWindow(before, WStrCmp(versionNow_, versionBefore_) != 0 ? SW_SHOW : SW_HIDE);
  }
  bool idleBar = false;
  if (!gRestartPending && (state_ == kUpdateNowIdle || state_ == kUpdateNowFinished)) {
    SelectMenuBar(kMenuIdle, TRUE);
    idleBar = true;
  } else if (state_ >= kUpdateNowStarted && state_ <= kUpdateNowCancelling) {
    // Selecting a bar must not change which window is in front.
    HWND foreground = ::GetForegroundWindow();
    SelectMenuBar(kMenuRunning, TRUE);
    if (foreground) ::SetForegroundWindow(foreground);
    EnableMenuBarButton(kMenuRunning, kCommandCancel, state_ != kUpdateNowCancelling);
  }
  // The commands are soft keys: the focus goes to a control of that id when the template
  // has one, else to the dialog.
  HWND focus = ::GetDlgItem(m_hWnd, idleBar ? kCommandUpdate : kCommandCancel);
  ::SetFocus(focus ? focus : m_hWnd);
  // Comes last so that it replaces the idle bar selected above when a scan is on offer.
  if (!gRestartPending && scanOffer_) SelectMenuBar(kMenuScanOffer, TRUE);
}

// While downloading, info {4, 1, 200, 50} gives 80 * 50 / 200 = 20 for the current file, then 10 +
// (80 * 1 + 20) / 4 = 35 as the position.
void UpdateNowDlg::RefreshProgress() {
  if (!HasWindow()) return;
  UpdateProgress progress{};
  if (UpdateManager* updates = updates_.object()) updates->GetProgress(&progress);
  ::SendMessageW(progressBar_, PBM_SETPOS, (WPARAM)UpdateProgressPosition(state_, progress), 0);
}

void UpdateNowDlg::RefreshDates() {
  if (HasWindow()) RefreshUpdateDateLines(m_hWnd, updates_.object());
}
