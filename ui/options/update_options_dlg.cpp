// The update page: its controls over the scheduler's update job, the monthly interval's
// length, and the date lines over the update manager.
#include "ui/options/update_options_dlg.h"

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/shell.h"
#include "qnzplat/systime.h"
#include "scheduler/av_scheduler.h"
#include "ui/app/my_module.h"
#include "ui/options/option_rows.h"
#include "ui/options/page_controls.h"

namespace {

constexpr int kMenuBarOptions = 160;
constexpr size_t kRows = 5;

}  // namespace

UpdateOptionsDlg::UpdateOptionsDlg() : SheetPage<UpdateOptionsDlg>(0, 165, 102, 159) {}

LRESULT UpdateOptionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitFullScreen();
  AddMenuBar(kMenuBarOptions, SHCMBF_HMENU);
  if (AVServer* hub = JoinHub()) {
    hub->GetScheduler(&scheduler_);
    hub->GetUpdateManager(&updates_);
  }
  if (AVScheduler* scheduler = scheduler_.object()) periodic_ = scheduler->updateJob();
  if (UpdateManager* updates = updates_.object()) advised_ = updates->Advise(this) == 0;
  FillComboRows(m_hWnd, 1020, kUpdateIntervalRows, kRows);
  LoadSettings();
  return TRUE;
}

void UpdateOptionsDlg::LoadSettings() {
  if (!m_hWnd || !periodic_) return;
  // The rows differ, so at most one matches; the enabled state is not consulted.
  const int row = FindOptionRow(kUpdateIntervalRows, kRows, periodic_->GetInterval());
  if (row >= 0) SelectComboRow(m_hWnd, 1020, row);
  SetChecked(m_hWnd, 1006, periodic_->GetOnNetwork() != 0);
  SetChecked(m_hWnd, 1007, periodic_->GetUpdateOnRestart() != 0);
  SetChecked(m_hWnd, 1221, periodic_->GetWithoutPrompt() != 0);
}

void UpdateOptionsDlg::RefreshDates() {
  if (m_hWnd) RefreshUpdateDateLines(m_hWnd, updates_.object());
}

LRESULT UpdateOptionsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyAllMenuBars();
  if (advised_ && updates_.object()) updates_.object()->Unadvise(this);
  advised_ = false;
  periodic_ = nullptr;
  scheduler_.Release();
  updates_.Release();
  LeaveHub();
  handled = FALSE;
  return 0;
}

BOOL UpdateOptionsDlg::OnSetActive() {
  RefreshDates();
  ShowMenuBar(TRUE);
  return TRUE;
}

BOOL UpdateOptionsDlg::OnKillActive() {
  ShowMenuBar(FALSE);
  return TRUE;
}

// BN_CLICKED only: see the scan page.
LRESULT UpdateOptionsDlg::OnFlagClicked(WORD, WORD id, HWND, BOOL&) {
  if (!periodic_) return 0;
  const int checked = IsChecked(m_hWnd, id) ? 1 : 0;
  if (id == 1006)
    periodic_->SetOnNetwork(checked);
  else if (id == 1007)
    periodic_->SetUpdateOnRestart(checked);
  else if (id == 1221)
    periodic_->SetWithoutPrompt(checked);
  return 0;
}

LRESULT UpdateOptionsDlg::OnIntervalChanged(WORD, WORD, HWND, BOOL&) {
  const int row = SelectedComboRow(m_hWnd, 1020);
  if (row < 0 || !periodic_) return 0;
  SYSTEMTIME now{};
  GetSystemTime(&now);
  const int minutes = StoredUpdateMinutes(OptionRowValue(kUpdateIntervalRows, kRows, row, 0), now.wMonth);
  // The enabled state stays: the last row's 0 stops the time-driven update by itself.
  periodic_->SetInterval(minutes);
  periodic_->SetRetryInterval(minutes / 4);
  return 0;
}
