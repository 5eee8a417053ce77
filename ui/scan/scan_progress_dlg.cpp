// The scan progress dialog: ready view, start through its own message, progress on its
// timer, cancel with its question, the result list and the hand-over to the ask dialog.
#include "ui/scan/scan_progress_dlg.h"

#include "krtengine_limits.h"
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/systime.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/ask/hub_services.h"
#include "ui/app/ui_message.h"
#include "ui/list/wait_cursor.h"
#include "ui/main/frame_wnd.h"

using namespace scanprogress;

namespace {

// Runs one device scan at a time behind a dialog whose state_ decides which controls and menu bars
// show. OnRestart moves to the starting state, lets the window repaint and sends
// kUiStartDeviceScan; OnStart then hands deviceScan_ to the scan manager and starts the timer that
// polls the figures. The calls to OnScanStarted, OnDetection and OnScanEnded advance the state and
// fill the list, whose rows the ask dialog walks when detections need a decision. Because that
// dialog points into the rows, its walk has to end before they are deleted.
const WCHAR* Text(int id) { return gModule.GetResourceString(id); }

// One combo row: the text shown and the value stored with it as item data, so a choice is read by
// value and not by row position.
struct ComboEntry {
  int textId;
  int value;
};
// The action combo: clean, quarantine, delete, ask me later (no automatic action).
constexpr ComboEntry kActions[] = {{2, 4}, {5, 3}, {3, 2}, {4, 0}};
// The target combo: device memory, storage cards, both.
constexpr ComboEntry kTargets[] = {{555, 0}, {556, 1}, {557, 2}};

// The row comes from the control's answer, as a sorted combo may place it anywhere. A selected
// value found in no entry leaves the combo without a choice, and ComboValue then falls back.
void FillCombo(HWND dialog, int id, const ComboEntry* entries, int count, int selected) {
  for (int i = 0; i < count; ++i) {
    const LRESULT row = ::SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, (LPARAM)Text(entries[i].textId));
    ::SendDlgItemMessageW(dialog, id, CB_SETITEMDATA, (WPARAM)row, (LPARAM)entries[i].value);
    if (entries[i].value == selected) ::SendDlgItemMessageW(dialog, id, CB_SETCURSEL, (WPARAM)row, 0);
  }
}

int ComboValue(HWND dialog, int id, int fallback) {
  if (!dialog) return fallback;
  const LRESULT row = ::SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
  if (row < 0) return fallback;
  return (int)::SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, (WPARAM)row, 0);
}

// Total minus free of one volume; 0 when it cannot be read.
uint64_t BytesInUse(const WCHAR* root) {
  ULARGE_INTEGER freeToCaller{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(root, &freeToCaller, &total, &free)) return 0;
  return free.QuadPart <= total.QuadPart ? total.QuadPart - free.QuadPart : 0;
}

}  // namespace

ScanProgressDlg::ScanProgressDlg()
    : MalwareListDlgBase<ScanProgressDlg>(kTemplateSquare, kTemplatePortrait, kTemplateLandscape) {
  deviceScan_.SetQuiet(1);
  deviceScan_.SetListener(this);
}

ScanProgressDlg::~ScanProgressDlg() {
  // Destroying the window first runs OnDestroy while the members still exist, and the bold font is
  // deleted only after the button that uses it is gone.
  if (m_hWnd) ::DestroyWindow(m_hWnd);
  deviceScan_.RemoveListener(this);
  gModule.RemoveMessageFilter(this);
  if (boldFont_) DeleteObject(boldFont_);
}

bool ScanProgressDlg::PreTranslateMessage(MSG* msg) { return m_hWnd && ::IsDialogMessageW(m_hWnd, msg); }

BOOL ScanProgressDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                           DWORD mapId) {
  switch (msg) {
    case WM_INITDIALOG:
      result = OnInitDialog();
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return FALSE;
    case WM_CLOSE:
      ::DestroyWindow(m_hWnd);
      result = 0;
      return TRUE;
    case WM_CANCELMODE:
      WaitCursor::Reset();
      result = 0;
      return TRUE;
    case WM_TIMER:
      if (wParam != kTimerId) return FALSE;
      if (PollProgress()) UpdateStatus();
      result = 0;
      return TRUE;
    case kUiStartDeviceScan:
      OnStart();
      result = 0;
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          listRequested_ = false;
          ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
          break;
        case kIdShowResults: OnShowResults(); break;
        case kIdAction:
          if (HIWORD(wParam) != CBN_SELCHANGE) return FALSE;
          OnActionChanged();
          break;
        case kIdTarget:
          if (HIWORD(wParam) != CBN_SELCHANGE) return FALSE;
          OnTargetChanged();
          break;
        case kIdStart: OnRestart(); break;
        case kIdCancel: OnCancel(); break;
        default:
          return MalwareListDlgBase<ScanProgressDlg>::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
      }
      result = 0;
      return TRUE;
    default:
      return MalwareListDlgBase<ScanProgressDlg>::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
}

LRESULT ScanProgressDlg::OnInitDialog() {
  InitFullScreen();
  AddMenuBar(kBarEmpty, SHCMBF_EMPTYBAR);
  AddMenuBar(kBarReady, SHCMBF_HMENU);
  AddMenuBar(kBarRunning, SHCMBF_HMENU);
  SelectMenuBar(kBarReady, true);
  SHDoneButton(m_hWnd, SHDB_SHOW);

  decisionPending_ = false;
  listShown_ = false;
  state_ = kReady;
  gModule.AddMessageFilter(this);
  const int labelIds[4] = {kTextFilesLabel, kTextRowsLabel, kTextPathLabel, kTextTimeLabel};
  // The order files, rows, path, time must match the fields of ProgressLabels, which UpdateStatus
  // fills by index.
  for (int i = 0; i < 4; ++i) WStrCopyN(labels_[i], Text(labelIds[i]), kLabelUnits);
  list().Init(::GetDlgItem(m_hWnd, kIdList));

  HubServices hub;
  FillCombo(m_hWnd, kIdAction, kActions, 4, hub.scans() ? hub.scans()->GetUserInterfaceAction() : 4);
  ::SendDlgItemMessageW(m_hWnd, kIdProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  FillCombo(m_hWnd, kIdTarget, kTargets, 3, hub.scans() ? hub.scans()->GetUserInterfaceVolume() : 0);

  ::GetClientRect(::GetDlgItem(m_hWnd, kIdInfo), &infoRect_);
  figures_.path[0] = 0;
  // OnDestroy takes the listener off, so a window created again has to set it once more.
  deviceScan_.SetListener(this);
  deviceScan_.SetQuiet(1);

  ResetProgress();
  UpdateStatus();
  UpdateControls();

  HFONT font = (HFONT)::SendDlgItemMessageW(m_hWnd, kIdTitleLabel, WM_GETFONT, 0, 0);
  LOGFONTW lf{};
  // Made once and kept for later windows; the destructor deletes it. If it cannot be made, the
  // button gets the label's own font.
  if (!boldFont_ && font && GetObjectW(font, sizeof lf, &lf) == (int)sizeof lf) {
    lf.lfWeight = FW_BOLD;
    boldFont_ = CreateFontIndirectW(&lf);
  }
  ::SendDlgItemMessageW(m_hWnd, kIdShowResults, WM_SETFONT, (WPARAM)(boldFont_ ? boldFont_ : font), 0);
  listRequested_ = false;
  return 0;
}

void ScanProgressDlg::OnDestroy() {
  DestroyAllMenuBars();
  ::KillTimer(m_hWnd, kTimerId);
  // OnCancel began the wait cursor on entering this state; closing before the scan's end has to
  // balance it.
  if (state_ == kCancelling) WaitCursor::End();
  // The scan is stopped and the listener removed before the rows go, so that no further detection
  // is sent to a list being emptied.
  deviceScan_.Stop();
  deviceScan_.RemoveListener(this);
  // The ask dialog holds pointers into the rows: its walk ends before they go.
  ask_.EndWalk();
  list().DeleteAll();
  gModule.RemoveMessageFilter(this);
  state_ = kReady;
  listShown_ = false;
}

void ScanProgressDlg::OnRestart() {
  // A scan already on its way is not started again.
  if (state_ == kStarting || state_ == kScanning || state_ == kCancelling) return;
  decisionPending_ = false;
  askShown_ = false;
  ResetProgress();
  SetState(kStarting);
  SetStatus(nullptr);
  UpdateStatus();
  // Pumping lets the starting view be painted before the start is sent. The pumped messages may
  // also close the dialog, hence the window check that follows.
  gModule.PumpMessages();
  if (!m_hWnd) return;
  ::SetFocus(m_hWnd);
  ::SendMessageW(m_hWnd, kUiStartDeviceScan, 0, 0);
}

void ScanProgressDlg::OnStart() {
  const int action = ChosenAction();
  ask_.AttachList(&list(), nullptr);
  MeasureStorage();
  // "Ask me later" scans in report-only mode: the detections stay where they are and arrive
  // as reported, which is what the ask dialog walks; the user's choice is the one entry the
  // history gets for each.
  deviceScan_.SetAutoAction(action == kActionAskLater ? kActionReportOnly : action);
  startTick_ = GetTickCount();
  HubServices hub;
  ScanManager* manager = hub.scans();
  // The dialog's target is also what later scheduled and start-up device scans cover.
  if (manager) manager->SetScanVolume(ChosenTarget());
  // The poll timer runs only after a successful start; a missing manager and a refused start both
  // fall through to the ready state with a failure text.
  if (manager && manager->StartScan(&deviceScan_) == kScanOk) {
    ::SetTimer(m_hWnd, kTimerId, kTimerPeriodMs, nullptr);
    SHDoneButton(m_hWnd, SHDB_HIDE);
    return;
  }
  if (manager) manager->SetScanVolume(kVolumeAfterFailedStart);
  SetState(kReady);
  SetStatus(Text(kTextStartFailed));
}

void ScanProgressDlg::OnScanStarted(AVScan*) {
  HubServices hub;
  if (hub.scans()) hub.scans()->SetScanVolume(ChosenTarget());
  // The clock starts anew here, so time spent between the request and the real start is not
  // counted.
  startTick_ = GetTickCount();
  figures_.elapsed = 0;
  if (state_ == kStarting) SetState(kScanning);
  UpdateStatus();
}

void ScanProgressDlg::OnDetection(AVScan* scan, const Detection* detection, int actionResult) {
  if (!detection) return;
  if (list().AddItem(detection) >= 0) {
    HubServices hub;
    if (hub.scans()) hub.scans()->LogDetection(scan, detection, actionResult);
  }
  switch (actionResult) {
    // These results leave a decision to the user. The flag stays set whatever later detections
    // bring, until the scan ends or a new one starts.
    case 3: case 4: case 6: case 7: case 8: case 9: decisionPending_ = true; break;
    default: break;
  }
  // A detection that arrives after the end goes to the ask dialog at once, because OnScanEnded has
  // already had its turn.
  if (decisionPending_ && state_ == kFinished) {
    if (!ask_.IsActive()) {
      ask_.Activate();
      askShown_ = true;
    }
    ask_.ProcessNextItem();
  }
  PollProgress();
  UpdateStatus();
}

void ScanProgressDlg::OnScanEnded(AVScan*, int endCode) {
  // Only the end of the run that is on its way counts: a cancel that ended the run itself
  // already finished it, and the engine's own end may still follow.
  if (state_ != kStarting && state_ != kScanning && state_ != kCancelling) return;
  if (FrameWnd* frame = gModule.frame()) frame->PushLastScanTime();
  SHDoneButton(m_hWnd, SHDB_SHOW);
  if (state_ == kCancelling) WaitCursor::End();
  ::KillTimer(m_hWnd, kTimerId);
  // Stored before the state changes, because UpdateStatus picks the title and the final text by
  // it.
  endCode_ = endCode;
  SetState(kFinished);
  UpdateStatus();
  if (decisionPending_) {
    ask_.Activate();
    ask_.ProcessNextItem();
    decisionPending_ = false;
    askShown_ = true;
  }
  if (FrameWnd* frame = gModule.frame()) frame->notifier().ProcessPending();
}

void ScanProgressDlg::OnCancel() {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, KRT_SCAN_GATE_NAME);
  // Creating an event whose name exists opens it in its present state, so it is reset explicitly
  // before the question is shown.
  if (gate) ResetEvent(gate);
  const int answer = ::MessageBoxW(m_hWnd, Text(kTextCancelQuestion), kCaption, MB_YESNO | MB_ICONQUESTION);
  // The box pumps messages: the scan may have ended meanwhile, and then there is nothing
  // left to stop.
  const bool stillRunning = state_ == kStarting || state_ == kScanning;
  if (answer == IDYES && stillRunning) {
    // Remembered before Stop, since it decides below whether an end call is still to be waited
    // for.
    const bool wasScanning = state_ == kScanning;
    // Signalled before Stop, so that whatever waits on the gate can go on while the stop takes
    // effect.
    if (gate) SetEvent(gate);
    const int stopped = deviceScan_.Stop();
    SetStatus(nullptr);
    // When Stop succeeds during a scan, the dialog stays in the cancelling state with a wait
    // cursor until OnScanEnded comes. A run that was still starting is finished here directly, as
    // is a pending one.
    if (stopped == kScanOk) {
      SetState(kCancelling);
      WaitCursor::Begin();
      if (!wasScanning) OnScanEnded(&deviceScan_, kEndCancelled);
    } else if (stopped == kScanPending) {
      OnScanEnded(&deviceScan_, kEndCancelled);
    } else {
      SetStatus(Text(kTextStopFailed));
    }
  }
  if (gate) {
    // Reached for every answer, so the gate is not left unsignalled; signalling a manual-reset
    // event twice changes nothing.
    SetEvent(gate);
    CloseHandle(gate);
  }
  UpdateStatus();
}

void ScanProgressDlg::OnShowResults() {
  DestroyAllMenuBars();
  AddMenuBar(kBarList, 0);
  ShowListControls();
  listRequested_ = true;
}

void ScanProgressDlg::OnActionChanged() {
  HubServices hub;
  if (hub.scans()) hub.scans()->SetUserInterfaceAction(ChosenAction());
}

void ScanProgressDlg::OnTargetChanged() {
  HubServices hub;
  if (hub.scans()) hub.scans()->SetUserInterfaceVolume(ChosenTarget());
}

bool ScanProgressDlg::PollProgress() {
  if (state_ != kScanning) return false;
  ScanProgress progress{};
  deviceScan_.GetProgress(&progress);
  // Unsigned subtraction keeps the difference right when the tick counter wraps.
  return figures_.Take(progress, GetTickCount() - startTick_);
}

void ScanProgressDlg::UpdateStatus() {
  WCHAR elapsed[kElapsedUnits] = {0};
  if (state_ != kReady) FormatElapsed(figures_.elapsed, elapsed);
  const int rows = list().GetCount();
  const int actionable = list().CountActionable();
  int title = kTextReady;
  const WCHAR* last = nullptr;
  switch (state_) {
    case kStarting: title = kTextStarting; break;
    case kScanning: title = kTextScanning; last = CompactPath(); break;
    case kCancelling: title = kTextStopping; last = CompactPath(); break;
    case kFinished: {
      title = endCode_ == 0 ? kTextComplete : kTextCancelled;
      const int finalText = FinalTextId(endCode_, rows, actionable);
      last = Text(finalText);
      // Focus goes to the results button when threats wait and the ask dialog has not taken them
      // up.
      if (finalText == kTextThreatsWait && !askShown_ && m_hWnd) ::SetFocus(::GetDlgItem(m_hWnd, kIdShowResults));
      break;
    }
    default: break;
  }
  const ProgressLabels labels{labels_[0], labels_[1], labels_[2], labels_[3]};
  WCHAR text[kPatternUnits];
  ComposeProgressText(text, kPatternUnits, labels, ProgressValues{state_, Text(title), figures_.files, rows, elapsed, last});
  WStrCopyN(infoBuffer(), text, kListTextUnits);
  // The base version has to be named: the override in this class calls UpdateStatus and would
  // recurse without end.
  MalwareListDlgBase<ScanProgressDlg>::OnLayoutChanged();
  if (m_hWnd)
    ::SendDlgItemMessageW(m_hWnd, kIdProgressBar, PBM_SETPOS, (WPARAM)ProgressPercent(figures_.bytes, bytesInUse_), 0);
}

const WCHAR* ScanProgressDlg::CompactPath() {
  // Shortening works on a copy, so the full path stays in figures_. The returned text holds until
  // the next call.
  WStrCopyN(compact_, figures_.path, kPathUnits);
  HDC dc = m_hWnd ? ::GetDC(m_hWnd) : nullptr;
  if (!dc) return compact_;
  HFONT font = (HFONT)::SendMessageW(m_hWnd, WM_GETFONT, 0, 0);
  if (!font) font = (HFONT)::SendDlgItemMessageW(m_hWnd, kIdInfo, WM_GETFONT, 0, 0);
  HGDIOBJ old = ::SelectObject(dc, font);
  const int width = infoRect_.right - infoRect_.left - 2;
  // An info area from 0 to 200 leaves 198 pixels for the path; an empty one gives 0 rather than a
  // huge unsigned width.
  PathCompactPathW(dc, compact_, width > 0 ? (UINT)width : 0);
  ::SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  return compact_;
}

void ScanProgressDlg::MeasureStorage() {
  bytesInUse_ = 0;
  const int target = ChosenTarget();
  // Target 0 is device memory, 1 the storage cards and 2 both, so the null root is measured for 0
  // and 2 and the cards for 1 and 2.
  if (target != 1) bytesInUse_ += BytesInUse(nullptr);
  if (target == 0) return;
  WIN32_FIND_DATAW card{};
  HANDLE search = FindFirstFlashCard(&card);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    WCHAR root[MAX_PATH + 2] = u"\\";
    // Either form of the card's name ends up with one leading backslash: "Card" and "\Card" both
    // give "\Card".
    WStrCat(root, sizeof root / sizeof root[0], card.cFileName[0] == u'\\' ? card.cFileName + 1 : card.cFileName);
    bytesInUse_ += BytesInUse(root);
  } while (FindNextFlashCard(search, &card));
  FindClose(search);
}

void ScanProgressDlg::SetState(int state) {
  if (state_ == state) return;
  state_ = state;
  UpdateControls();
}

void ScanProgressDlg::UpdateControls() {
  if (!m_hWnd) return;
  const bool busy = state_ == kStarting || state_ == kScanning || state_ == kCancelling;
  // Cancelling keeps the empty bar, so neither the running nor the ready menu is offered then.
  SelectMenuBar(kBarEmpty, true);
  if (busy && state_ != kCancelling)
    SelectMenuBar(kBarRunning, true);
  else if (!busy)
    SelectMenuBar(kBarReady, true);
  ::EnableWindow(::GetDlgItem(m_hWnd, kIdShowResults), state_ == kFinished && list().GetCount() > 0);
  ::EnableWindow(::GetDlgItem(m_hWnd, kIdAction), !busy);
  ::EnableWindow(::GetDlgItem(m_hWnd, kIdTarget), !busy);
  for (int id : {kIdActionLabel, kIdActionNote, kIdTargetLabel, kIdTarget, kIdReadyNote, kIdAction}) ShowItem(id, !busy);
  ShowItem(kIdProgressLabel, busy);
  ShowItem(kIdProgressBar, busy);
  // The list view is left on every call, so a caller that wants it must show it afterwards.
  HideListControls();
  ::SetFocus(::GetDlgItem(m_hWnd, busy ? kIdCancel : kIdStart));
}

void ScanProgressDlg::ShowListControls() {
  if (!m_hWnd) return;
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    ::ShowWindow(child, SW_HIDE);
  for (int id : {kIdResultTitle, kIdResultHint, kIdResultNote, kIdList, kIdStatus}) ShowItem(id, true);
  listShown_ = true;
  UpdateActionButtons();
}

void ScanProgressDlg::HideListControls() {
  for (int id : {kIdResultTitle, kIdResultNote, kIdList, kIdStatus}) ShowItem(id, false);
  listShown_ = false;
  UpdateActionButtons();
}

void ScanProgressDlg::ResetProgress() {
  // The ask dialog may point into the rows about to go: its walk ends first.
  ask_.EndWalk();
  if (m_hWnd) ::SendDlgItemMessageW(m_hWnd, kIdProgressBar, PBM_SETPOS, 0, 0);
  list().DeleteAll();
  figures_.Reset();
}

void ScanProgressDlg::OnLayoutChanged() {
  if (!m_hWnd) return;
  ::GetClientRect(::GetDlgItem(m_hWnd, kIdInfo), &infoRect_);
  // Order matters: the path is shortened to the info area just measured, and the list can be shown
  // only after UpdateControls has hidden it.
  UpdateStatus();
  UpdateControls();
  if (listRequested_) ShowListControls();
}

int ScanProgressDlg::ChosenAction() const { return ComboValue(m_hWnd, kIdAction, kActions[0].value); }

int ScanProgressDlg::ChosenTarget() const { return ComboValue(m_hWnd, kIdTarget, kTargets[0].value); }

void ScanProgressDlg::ShowItem(int id, bool show) {
  if (m_hWnd) ::ShowWindow(::GetDlgItem(m_hWnd, id), show ? SW_SHOW : SW_HIDE);
}
