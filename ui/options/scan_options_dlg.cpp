// The scan page: reading its controls from the scheduler's change monitor and scan job, and
// writing each change through them, the message scanner, the scan manager and the history.
#include "ui/options/scan_options_dlg.h"

#include "history/history_record.h"
#include "onaccess/name_cache_service.h"
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/shell.h"
#include "scheduler/av_scheduler.h"
#include "session/scan_session.h"
#include "ui/app/my_module.h"
#include "ui/main/frame_wnd.h"
#include "ui/options/option_rows.h"
#include "ui/options/page_controls.h"

namespace {

constexpr int kOnAccessOnCode = 39;
constexpr int kOnAccessOffCode = 40;
constexpr int kOnAccessOn = 2;
constexpr int kMenuBarOptions = 160;

}  // namespace

ScanOptionsDlg::ScanOptionsDlg() : SheetPage<ScanOptionsDlg>(0, 162, 101, 157) {}

LRESULT ScanOptionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitFullScreen();
  AddMenuBar(kMenuBarOptions, SHCMBF_HMENU);
  if (AVServer* hub = JoinHub()) hub->GetScheduler(&scheduler_);
  if (AVScheduler* scheduler = scheduler_.object()) {
    // Both are plain pointers obtained from the scheduler, so scheduler_ is kept as a member for
    // as long as they are used. Either may stay null, and each use tests for that.
    monitor_ = scheduler->monitor();
    periodic_ = scheduler->scanJob();
  }
  FillComboRows(m_hWnd, 1004, kActionRows, 4);
  if (periodic_) SelectComboRow(m_hWnd, 1004, FindOptionRow(kActionRows, 4, periodic_->GetAutoAction()));
  FillComboRows(m_hWnd, 1005, kScanIntervalRows, 4);
  // Must follow the fills, because filling a box clears its selection.
  LoadSettings();
  ::SetFocus(::GetDlgItem(m_hWnd, 1000));
  // FALSE tells the dialog manager to keep the focus set above instead of choosing its own
  // control.
  return FALSE;
}

void ScanOptionsDlg::LoadSettings() {
  // A settings notice can call this when the page has no window.
  if (!m_hWnd) return;
  if (monitor_) {
    SetChecked(m_hWnd, 1003, monitor_->GetFileChangeScan() != 0);
    SetChecked(m_hWnd, 1000, monitor_->GetMediaInsertionScan() != 0);
    SetChecked(m_hWnd, 1001, monitor_->GetPostSyncScan() != 0);
    SetChecked(m_hWnd, 1002, monitor_->GetScanAfterUpdate() != 0);
  }
  if (!periodic_) return;
  SetChecked(m_hWnd, 1008, periodic_->GetWithoutPrompt() != 0);
  // A value no row offers leaves the selection as it is.
  const int minutes = periodic_->GetEnabled() ? periodic_->GetInterval() : 0;
  // A disabled job counts as 0 minutes and so finds the last row, index 3. An enabled job with
  // 10080 minutes finds row 1.
  const int intervalRow = FindOptionRow(kScanIntervalRows, 4, minutes);
  if (intervalRow >= 0) SelectComboRow(m_hWnd, 1005, intervalRow);
  const int actionRow = FindOptionRow(kActionRows, 4, periodic_->GetAutoAction());
  // The table's values are not its indexes: action 3, for example, is row 1.
  if (actionRow >= 0) SelectComboRow(m_hWnd, 1004, actionRow);
}

void ScanOptionsDlg::OnSettingsChanged() { LoadSettings(); }

LRESULT ScanOptionsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyAllMenuBars();
  // The borrowed pointers are cleared before the scheduler reference that they came from is
  // released, and the hub is left last.
  monitor_ = nullptr;
  periodic_ = nullptr;
  scheduler_.Release();
  LeaveHub();
  if (FrameWnd* frame = gModule.frame()) frame->RefreshOnAccessState();
  handled = FALSE;
  return 0;
}

// Check boxes act on BN_CLICKED only (the map routes nothing else here): a focus notice of
// a notifying button would otherwise switch the setting again.
LRESULT ScanOptionsDlg::OnFlagClicked(WORD, WORD id, HWND, BOOL&) {
  // One handler serves four check boxes; the id picks the setter, and the box's current state is
  // what gets written.
  const int checked = IsChecked(m_hWnd, id) ? 1 : 0;
  switch (id) {
    case 1000:
      if (monitor_) monitor_->SetMediaInsertionScan(checked);
      break;
    case 1001:
      if (monitor_) monitor_->SetPostSyncScan(checked);
      break;
    case 1002:
      if (monitor_) monitor_->SetScanAfterUpdate(checked);
      break;
    case 1008:
      if (periodic_) periodic_->SetWithoutPrompt(checked);
      break;
    default:
      break;
  }
  return 0;
}

LRESULT ScanOptionsDlg::OnOnAccessClicked(WORD, WORD, HWND, BOOL&) {
  SwitchOnAccess(IsChecked(m_hWnd, 1003));
  return 0;
}

// Carries a switch through in order: history entry, the monitor's setting, the scan manager, then
// the frame's display. A missing component skips only its own step.
void ScanOptionsDlg::SwitchOnAccess(bool checked) {
  AVServer* hub = hub_.object();
  if (hub) {
    ComponentRef<HistoryLog> history;
    hub->GetHistoryLog(&history);
    if (checked) {
      if (history.object())
        history.object()->AddEntry(kHistoryCategoryOnAccess, kHistorySeverityRoutine, kOnAccessOnCode, nullptr,
                                   nullptr, nullptr);
    } else {
      // Names judged clean while the filter was on are not to be trusted once it is off.
      NameCacheClient cache;
      // If the cache cannot be opened, the reset is skipped, but the switch is still recorded and
      // carried out.
      const bool opened = NameCacheOpenDefault(&cache) == 0;
      if (opened) NameCacheReset(&cache);
      if (history.object())
        history.object()->AddEntry(kHistoryCategoryOnAccess, kHistorySeverityRoutine, kOnAccessOffCode, nullptr,
                                   nullptr, nullptr);
      if (opened) cache.Close();
    }
  }
  // Writes 2 for on and 0 for off; LoadSettings treats any nonzero value of the file change
  // setting as checked.
  if (monitor_) monitor_->SetFileChangeScanSetting(checked ? kOnAccessOn : 0);
  if (hub) {
    ComponentRef<ScanManager> scans;
    hub->GetScanManager(&scans);
    // On Windows CE 3 the scan manager gets 0 even when the box is checked, while the monitor's
    // setting above still becomes 2. Elsewhere both get the same value.
    if (scans.object()) scans.object()->SetOnAccessEnable(checked && !IsWindowsCE3() ? kOnAccessOn : 0);
  }
  // Comes last, so the frame refreshes after both the setting and the scan manager have changed.
  if (FrameWnd* frame = gModule.frame()) frame->RefreshOnAccessState();
}

LRESULT ScanOptionsDlg::OnActionChanged(WORD, WORD, HWND, BOOL&) {
  const int row = SelectedComboRow(m_hWnd, 1004);
  // Without this test, no selection would yield the fallback 0, which is also the real action
  // value of the last row.
  if (row < 0) return 0;
  const int action = OptionRowValue(kActionRows, 4, row, 0);
  if (periodic_) periodic_->SetAutoAction(action);
  // The same choice goes to the periodic scan, the monitor and the message scanner, so one box
  // governs all three.
  if (monitor_) monitor_->SetAutoActionSetting(action);
  if (AVServer* hub = hub_.object()) {
    ComponentRef<AVMessageScanner> messages;
    hub->GetMessageScanner(&messages);
    // The message scanner gets the action converted by MapAutoAction, not the table's value.
    if (messages.object()) messages.object()->SetAutoAction(MapAutoAction(action));
  }
  return 0;
}

LRESULT ScanOptionsDlg::OnIntervalChanged(WORD, WORD, HWND, BOOL&) {
  const int row = SelectedComboRow(m_hWnd, 1005);
  // No selection must stop here: the fallback 0 would otherwise turn the periodic scan off.
  if (row < 0 || !periodic_) return 0;
  const int minutes = OptionRowValue(kScanIntervalRows, 4, row, 0);
  // The 0 row only disables the job; any other row enables it and then sets its times.
  periodic_->SetEnabled(minutes != 0 ? 1 : 0);
  // Turning the job off stores its interval as 0 by itself.
  if (minutes != 0) {
    periodic_->SetInterval(minutes);
    // A retry comes after a quarter of the interval: 1440 minutes give 360, and 10080 give 2520.
    periodic_->SetRetryInterval(minutes / 4);
  }
  return 0;
}
