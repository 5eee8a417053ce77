// The ask dialog: the walk over the owner's rows, the prompt of one row, the chosen action
// run through the dialog's own scan objects, and its outcome.
#include "ui/ask/ask_dlg.h"

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/app/ui_message.h"
#include "ui/ask/hub_services.h"
#include "ui/list/malware_list_view.h"
#include "ui/list/wait_cursor.h"
#include "util/app_text.h"

using namespace askdlg;

namespace {

// Walks a list of detections row by row and asks the user what to do with those that still need an
// action. AttachList comes before Activate, then ProcessNextItem finds a row and ShowItem prompts
// for it. OnOk starts the chosen action through RunAction, or SkipItem passes the row over. The
// scan reports back to OnDetection and OnScanEnded, which update the row and either offer what is
// left or move the walk on. The flags active_, itemShown_ and actionRunning_ decide whether it may
// advance.
const WCHAR* Text(int id) { return gModule.GetResourceString(id); }

// The name of an action in the status texts: "delete", "clean", else "quarantine".
const WCHAR* ActionName(int action) {
  if (action == kChoiceDelete) return Text(kTextDelete);
  if (action == kChoiceClean) return Text(kTextClean);
  return Text(kTextQuarantine);
}

}  // namespace

// The order of radios_ is the order of preference: SelectFirstAllowed takes the first entry not
// excluded, and ignore stands last as the choice that always remains.
AskDlg::AskDlg()
    : CQNDialogImpl<AskDlg>(kTemplateSquare, kTemplatePortrait, kTemplateLandscape),
      radios_{{kIdClean, kChoiceClean, true},
              {kIdQuarantine, kChoiceQuarantine, true},
              {kIdDelete, kChoiceDelete, true},
              {kIdIgnore, kChoiceIgnore, true}} {
  fileScan_.SetQuiet(1);
  fileScan_.SetListener(this);
  messageScan_.SetQuiet(1);
  messageScan_.SetListener(this);
}

AskDlg::~AskDlg() {
  if (m_hWnd) ::DestroyWindow(m_hWnd);
  gModule.RemoveMessageFilter(this);
  fileScan_.RemoveListener(this);
  messageScan_.RemoveListener(this);
}

// Refused during a walk, since a new list_ would leave current_ and rowIndex_ referring to the old
// rows. ForgetActions cuts off an action left from an earlier walk, whose row number could
// otherwise hit an unrelated row.
void AskDlg::AttachList(MalwareListView* list, HWND owner) {
  if (active_) return;
  rowIndex_ = 0;
  list_ = list;
  owner_ = owner;
  ForgetActions();
}

void AskDlg::Activate() {
  if (active_) return;
  active_ = true;
  if (!m_hWnd) {
    SelectTemplate();
    Create(nullptr);
  }
  if (m_hWnd) ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
}

// Ends the walk whatever its state. Unlike the end reached in ProcessNextItem, the owner is sent
// no kUiAskFinished.
void AskDlg::EndWalk() {
  active_ = false;
  itemShown_ = false;
  actionRunning_ = false;
  current_ = nullptr;
  rowIndex_ = 0;
  // An action still running reports into no row any more: the rows may go.
  ForgetActions();
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void AskDlg::ProcessNextItem() {
  // Callers clear itemShown_ and actionRunning_ first: with either set the call does nothing, so a
  // row on show or a running action is not overtaken.
  if (!active_ || actionRunning_ || itemShown_) return;
  const int count = list_ ? list_->GetCount() : 0;
  while (rowIndex_ < count) {
    Detection* d = list_->GetItem(rowIndex_);
    // Advanced before the row is judged, so the row in hand is rowIndex_ - 1 from here on: while
    // row 2 is shown rowIndex_ is 3, and the next call resumes there.
    ++rowIndex_;
    if (!d || !d->IsActionable() || d->actionResult() == 0) continue;
    // An engine row whose file has vanished needs no prompt: it is recorded with result 2, which
    // OnDetection words as deleted, and the walk goes on.
    if (d->source() == kSourceEngine && !PathFileExistsW(d->path())) {
      Detection gone(*d);
      gone.SetActionResult(2);
      list_->UpdateItem(rowIndex_ - 1, &gone);
      continue;
    }
    ShowItem(d);
    return;
  }
  // The walk is closed before the message goes out: SendMessageW returns only after the owner has
  // handled it, and with active_ still set an AttachList or Activate called from that handler
  // would be refused.
  active_ = false;
  itemShown_ = false;
  current_ = nullptr;
  if (m_hWnd) ::DestroyWindow(m_hWnd);
  if (owner_) ::SendMessageW(owner_, kUiAskFinished, 0, 0);
}

void AskDlg::SetStatusText(const WCHAR* format, const WCHAR* arg) {
  if (format)
    FormatStrings(status_, kTextUnits, format, {arg});
  else
    status_[0] = 0;
  OnLayoutChanged();
}

void AskDlg::OnLayoutChanged() {
  if (!m_hWnd) return;
  ::SetDlgItemTextW(m_hWnd, kIdStatus, status_);
  ::SetDlgItemTextW(m_hWnd, kIdPrompt, prompt_);
  ::SetDlgItemTextW(m_hWnd, kIdNote, note_);
}

bool AskDlg::PreTranslateMessage(MSG* msg) { return m_hWnd && ::IsDialogMessageW(m_hWnd, msg); }

BOOL AskDlg::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result, DWORD) {
  switch (msg) {
    case WM_INITDIALOG:
      result = OnInitDialog();
      return TRUE;
    case WM_DESTROY:
      DestroyAllMenuBars();
      return FALSE;
    case WM_SIZE:
      OnSize();
      // Minimising counts as OK: it runs the selected action, or skips the row when ignore is
      // checked.
      if (wParam == SIZE_MINIMIZED) OnOk();
      result = 0;
      return TRUE;
    case WM_SHOWWINDOW:
      ShowMenuBar(wParam != 0);
      result = 0;
      return TRUE;
    case WM_CLOSE:
      result = 0;
      // Swallowed, so this message does not take the window down; the end of the walk or the
      // destructor does.
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: OnOk(); break;
        case IDCANCEL: SkipItem(); break;
        case kIdClean:
        case kIdQuarantine:
        case kIdDelete:
          for (const Radio& r : radios_)
            if (r.id == LOWORD(wParam)) {
              selectedRadio_ = r.id;
              selectedAction_ = r.action;
            }
          break;
        case kIdIgnore: SelectIgnore(); break;
        default: return FALSE;
      }
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT AskDlg::OnInitDialog() {
  InitFullScreen();
  AddMenuBar(kBarNormal, SHCMBF_HMENU);
  AddMenuBar(kBarExhausted, SHCMBF_HMENU);
  gModule.AddMessageFilter(this);
  actionRunning_ = false;
  ShowRadios(true);
  EnableDlgItem(kIdDelete, true);
  EnableDlgItem(kIdQuarantine, true);
  EnableDlgItem(kIdClean, true);
  SelectMenuBar(kBarNormal, true);
  ::ShowWindow(::GetDlgItem(m_hWnd, kIdNote), SW_HIDE);
  exclusions_.Clear();
  CheckOnly(kIdClean);
  selectedRadio_ = kIdClean;
  selectedAction_ = kChoiceClean;
  ::SetFocus(m_hWnd);
  return 1;
}

void AskDlg::ShowItem(Detection* detection) {
  itemShown_ = true;
  EnableDlgItem(IDOK, true);
  EnableMenuBarButton(kBarNormal, kOkCommand, true);
  actionRunning_ = false;
  if (!detection) {
    OnLayoutChanged();
    return;
  }
  exclusions_.Clear();
  status_[0] = 0;
  note_[0] = 0;
  ShowRadios(true);
  SelectMenuBar(kBarNormal, true);
  if (m_hWnd) ::ShowWindow(::GetDlgItem(m_hWnd, kIdNote), SW_HIDE);
  EnableDlgItem(kIdDelete, true);
  EnableDlgItem(kIdQuarantine, true);
  EnableDlgItem(kIdClean, true);
  UncheckAll();
  current_ = detection;

  const int source = detection->source();
  if (source == kSourceMessage || source == kSourceMessageOther) {
    if (source == kSourceMessage)
      FormatStrings(prompt_, kTextUnits, Text(kTextMessagePrompt), {kProductName, detection->third(), detection->name()});
    else
      FormatStrings(prompt_, kTextUnits, Text(kTextMessagePartPrompt),
                    {kProductName, detection->fourth(), detection->third(), detection->name()});
    // A message is not offered quarantine, so it is exhausted once clean and delete have failed
    // too: the set goes from 2 to 2 | 1 = 3 and then to 3 | 4 = 7.
    Exclude(kIdQuarantine, kChoiceQuarantine);
  } else {
    FormatStrings(prompt_, kTextUnits, Text(kTextFilePrompt), {kProductName, detection->path(), detection->name()});
  }

  // The result of an earlier try decides what is still offered. Result 9 on an engine row excludes
  // delete and quarantine, 4 | 2 = 6, so SelectFirstAllowed settles on clean.
  switch (detection->actionResult()) {
    case 3:
      FormatStrings(status_, kTextUnits, Text(kTextCouldNot), {Text(kTextClean)});
      Exclude(kIdClean, kChoiceClean);
      break;
    case 4:
      FormatStrings(status_, kTextUnits, Text(kTextCouldNot), {Text(kTextDelete)});
      Exclude(kIdDelete, kChoiceDelete);
      break;
    case 6:
      FormatStrings(status_, kTextUnits, Text(kTextCouldNot), {Text(kTextQuarantine)});
      if (source == kSourceEngine) Exclude(kIdQuarantine, kChoiceQuarantine);
      break;
    case 7:
      CheckOnly(kIdClean);
      selectedRadio_ = kIdClean;
      selectedAction_ = kChoiceClean;
      OnLayoutChanged();
      return;
    case 8:
      FormatStrings(status_, kTextUnits, Text(kTextTooLarge), {Text(kTextQuarantine)});
      Exclude(kIdQuarantine, kChoiceQuarantine);
      break;
    case 9:
      FormatStrings(status_, kTextUnits, Text(kTextStays), {Text(kTextQuarantine)});
      Exclude(kIdDelete, kChoiceDelete);
      Exclude(kIdQuarantine, kChoiceQuarantine);
      break;
    default:
      break;
  }
  SelectFirstAllowed();
  OnLayoutChanged();
}

// Tries clean, quarantine, delete, then ignore. ActionSet keeps no bit for ignore, so the loop
// ends with a selection even when the set is full: with only clean excluded it picks quarantine,
// with all three excluded ignore.
void AskDlg::SelectFirstAllowed() {
  for (const Radio& r : radios_) {
    if (exclusions_.Has(r.action)) continue;
    UncheckAll();
    CheckOnly(r.id);
    selectedRadio_ = r.id;
    selectedAction_ = r.action;
    return;
  }
}

void AskDlg::SelectIgnore() {
  // selectedAction_ keeps the last real action, so OnOk has to test the ignore button itself
  // before it uses that value.
  selectedRadio_ = kIdIgnore;
  if (!m_hWnd) return;
  ::CheckDlgButton(m_hWnd, kIdClean, BST_UNCHECKED);
  ::CheckDlgButton(m_hWnd, kIdQuarantine, BST_UNCHECKED);
  ::CheckDlgButton(m_hWnd, kIdDelete, BST_UNCHECKED);
}

void AskDlg::OnOk() {
  if (actionRunning_) return;
  if (m_hWnd && ::IsDlgButtonChecked(m_hWnd, kIdIgnore) == BST_CHECKED) {
    SkipItem();
    return;
  }
  RunAction(current_, selectedAction_);
}

// The history entry is written before ProcessNextItem, which replaces current_. Both flags have to
// be cleared by then, or the walk would stay on this row.
void AskDlg::SkipItem() {
  EnableMenuBarButton(kBarNormal, kOkCommand, true);
  RestoreControls();
  actionRunning_ = false;
  // A row with every action tried and failed was logged by those tries already.
  if (current_ && !exclusions_.Full()) {
    HubServices hub;
    if (hub.history()) hub.history()->AddEntry(0, 1, 1, current_->name(), current_->path(), nullptr);
  }
  itemShown_ = false;
  ProcessNextItem();
}

// True means the scan was started, not that the action worked: the outcome comes through
// OnDetection. On false actionRunning_ is not set and the row stays on show, so the user can
// choose again.
bool AskDlg::RunAction(Detection* detection, int action) {
  if (!detection) return false;
  const WCHAR* name = ActionName(action);
  AVScan* executor = nullptr;
  const int source = detection->source();
  if (source == kSourceEngine) {
    if (!PathFileExistsW(detection->path())) {
      CheckOnly(kIdIgnore);
      selectedRadio_ = kIdIgnore;
      WStrCopyN(note_, Text(kTextNoActionLeft), kTextUnits);
      FormatStrings(status_, kTextUnits, Text(kTextFileGone), {name});
      ShowExhausted();
      OnLayoutChanged();
      return false;
    }
    if (fileScan_.SetPath(detection->path())) {
      fileScan_.SetAutoAction(action);
      executor = &fileScan_;
    }
  } else if (source == kSourceMessage || source == kSourceMessageOther) {
    MessageRef ref{};
    if (detection->GetMessageRef(&ref) && ref.entryIdLength > 0) {
      messageScan_.SetMessage(ref);
      messageScan_.SetAutoAction(action);
      executor = &messageScan_;
    }
  }
  HubServices hub;
  // An executor still finishing an earlier action would mix the two outcomes.
  ActionTrack* track = executor && !executor->IsActive() ? TrackOf(executor) : nullptr;
  if (!track || !hub.scans() || hub.scans()->StartScan(executor) != kScanOk) {
    SetStatusText(Text(kTextCouldNot), name);
    return false;
  }
  track->row = rowIndex_ - 1;
  track->list = list_;
  track->outcomeTaken = false;
  // Copied because the row may be gone by the time OnScanEnded writes the path to the history.
  WStrCopyN(track->path, detection->path(), kScanPathUnits);
  actionRunning_ = true;
  // Disabled before the loop records the radio states, so the action being tried counts as
  // disabled and RestoreControls does not offer it again.
  EnableDlgItem(selectedRadio_, false);
  for (Radio& r : radios_) {
    r.wasEnabled = m_hWnd && ::IsWindowEnabled(::GetDlgItem(m_hWnd, r.id));
    EnableDlgItem(r.id, false);
  }
  EnableMenuBarButton(kBarNormal, kOkCommand, false);
  EnableDlgItem(IDOK, false);
  WaitCursor::Begin();
  SetStatusText(Text(kTextTrying), name);
  return true;
}

AskDlg::ActionTrack* AskDlg::TrackOf(AVScan* scan) {
  if (scan == &fileScan_) return &fileAction_;
  if (scan == &messageScan_) return &messageAction_;
  return nullptr;
}

// Null once the action's row is no longer part of the walk: ForgetActions sets the row to -1, and
// a different list fails the comparison. Callers then change no row.
Detection* AskDlg::RowOf(const ActionTrack& track) const {
  if (track.row < 0 || !list_ || track.list != list_) return nullptr;
  return list_->GetItem(track.row);
}

void AskDlg::ForgetActions() {
  fileAction_.row = messageAction_.row = -1;
  fileAction_.list = messageAction_.list = nullptr;
}

void AskDlg::OnScanStarted(AVScan* scan) {
  if (ActionTrack* t = TrackOf(scan)) t->outcomeTaken = false;
}

void AskDlg::OnDetection(AVScan* scan, const Detection* detection, int actionResult) {
  ActionTrack* t = TrackOf(scan);
  // The first detection of a run is its outcome and later ones are dropped. It is logged even when
  // its row has been forgotten.
  if (!t || t->outcomeTaken || !detection) return;
  t->outcomeTaken = true;
  {
    HubServices hub;
    if (hub.scans()) hub.scans()->LogDetection(scan, detection, actionResult);
  }
  Detection* row = RowOf(*t);
  const bool shown = row && row == current_ && itemShown_;
  if (row) list_->UpdateItem(t->row, detection);
  WaitCursor::Reset();
  // The walk moved on or ended since the action started: only its own row changes.
  if (!shown) return;
  EnableMenuBarButton(kBarNormal, kOkCommand, true);
  RestoreControls();
  actionRunning_ = false;
  switch (actionResult) {
    case 1: FormatStrings(status_, kTextUnits, Text(kTextItemWas), {Text(kTextCleaned)}); break;
    case 2: FormatStrings(status_, kTextUnits, Text(kTextItemWas), {Text(kTextDeleted)}); break;
    case 5: FormatStrings(status_, kTextUnits, Text(kTextItemWas), {Text(kTextQuarantined)}); break;
    case 3:
      Exclude(kIdClean, kChoiceClean);
      FormatStrings(status_, kTextUnits, Text(kTextCouldNot), {Text(kTextClean)});
      break;
    case 4:
      Exclude(kIdDelete, kChoiceDelete);
      FormatStrings(status_, kTextUnits, Text(kTextCouldNot), {Text(kTextDelete)});
      break;
    case 6:
      Exclude(kIdQuarantine, kChoiceQuarantine);
      FormatStrings(status_, kTextUnits, Text(kTextCouldNot), {Text(kTextQuarantine)});
      break;
    case 8:
      Exclude(kIdQuarantine, kChoiceQuarantine);
      FormatStrings(status_, kTextUnits, Text(kTextTooLarge), {Text(kTextQuarantine)});
      break;
    case 9:
      Exclude(kIdDelete, kChoiceDelete);
      Exclude(kIdQuarantine, kChoiceQuarantine);
      FormatStrings(status_, kTextUnits, Text(kTextStays), {Text(kTextQuarantine)});
      break;
    default: break;
  }
  UncheckAll();
  // Still actionable with a non-zero result means the row is not settled, so it stays on show with
  // the remaining actions. Once all three are excluded ignore becomes the selection, and skipping
  // the row then adds no history entry.
  if (detection->IsActionable() && detection->actionResult() != 0) {
    if (exclusions_.Full()) {
      WStrCopyN(note_, Text(kTextNoActionLeft), kTextUnits);
      ShowExhausted();
    }
    SelectFirstAllowed();
  } else {
    itemShown_ = false;
    ProcessNextItem();
  }
  OnLayoutChanged();
}

void AskDlg::OnScanEnded(AVScan* scan, int endCode) {
  ActionTrack* t = TrackOf(scan);
  if (!t) return;
  Detection* row = RowOf(*t);
  // If OnDetection has already moved the walk on, current_ is another row or null, so shown is
  // false and the new prompt is left alone.
  const bool shown = row && row == current_ && itemShown_;
  if (endCode != 0) {
    WCHAR text[kTextUnits];
    FormatStrings(text, kTextUnits, Text(kTextActionOn), {t->path});
    HubServices hub;
    if (hub.history()) hub.history()->AddEntry(1, 1, 9, u"", text, nullptr);
  }
  if (shown && (endCode != 0 || !t->outcomeTaken)) {
    // Without an outcome nothing is known to be cleaned: the row keeps its result.
    FormatStrings(status_, kTextUnits, Text(endCode != 0 ? kTextActionFailed : kTextActionFinished), {});
    WStrCopyN(note_, Text(kTextNoActionLeft), kTextUnits);
    ShowExhausted();
    OnLayoutChanged();
  }
  // A late end of an earlier row's scan must not clear the flag for an action started since on the
  // other scan object.
  if (shown) actionRunning_ = false;
  t->row = -1;
  t->list = nullptr;
  WaitCursor::Reset();
}

void AskDlg::RestoreControls() {
  // Radios that were disabled when the action began stay so, which keeps the row's earlier
  // exclusions in force.
  for (const Radio& r : radios_)
    if (r.wasEnabled) EnableDlgItem(r.id, true);
  EnableDlgItem(IDOK, true);
}

void AskDlg::ShowExhausted() {
  ShowRadios(false);
  if (m_hWnd) ::ShowWindow(::GetDlgItem(m_hWnd, kIdNote), SW_SHOW);
  SelectMenuBar(kBarExhausted, true);
}

// Both have to change together: the disabled radio stops the user, while SelectFirstAllowed and
// SkipItem go by exclusions_.
void AskDlg::Exclude(int radioId, int action) {
  EnableDlgItem(radioId, false);
  exclusions_.Add(action);
}

void AskDlg::UncheckAll() {
  if (!m_hWnd) return;
  for (const Radio& r : radios_) ::CheckDlgButton(m_hWnd, r.id, BST_UNCHECKED);
}

void AskDlg::CheckOnly(int radioId) {
  UncheckAll();
  if (m_hWnd) ::CheckDlgButton(m_hWnd, radioId, BST_CHECKED);
}

void AskDlg::ShowRadios(bool show) {
  if (!m_hWnd) return;
  for (const Radio& r : radios_) ::ShowWindow(::GetDlgItem(m_hWnd, r.id), show ? SW_SHOW : SW_HIDE);
}

void AskDlg::EnableDlgItem(int id, bool enable) {
  if (!m_hWnd) return;
  HWND item = ::GetDlgItem(m_hWnd, id);
  if (item) ::EnableWindow(item, enable ? TRUE : FALSE);
}
