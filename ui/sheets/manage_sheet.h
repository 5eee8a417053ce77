// The manage sheet: a modeless property sheet with the activity-log and quarantine pages,
// a member of the main window; it stays on top of the main window while active.
#pragma once
#include "ui/sheets/manage_pages.h"
#include "ui/sheets/modeless_sheet.h"

class ManageSheet : public ModelessSheet {
 public:
  ManageSheet() = default;

  BEGIN_MSG_MAP(ManageSheet)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(ModelessSheet)
  END_MSG_MAP()

  HWND Create(HWND parent);
  BOOL ShowReportPage();
  BOOL ShowQuarantinePage();
  // The quarantine page's window; null while the sheet (or that page) has none.
  HWND GetQuarantinePage() const { return quarantine_.m_hWnd; }

  ReportOptionsDlg& reportPage() { return report_; }
  QuarantineViewerDlg& quarantinePage() { return quarantine_; }

  static constexpr int kPageCount = 2;

 private:
  void OnInitialized() override;
  LRESULT OnActivate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  ReportOptionsDlg report_;
  QuarantineViewerDlg quarantine_;
};
