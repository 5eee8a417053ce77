// The manage sheet: a modeless property sheet with the activity-log and quarantine pages,
// a member of the main window; it stays on top of the main window while active.
#pragma once
#include "qnzplat/shell.h"
#include "ui/app/message_filter.h"
#include "ui/framework/property_sheet.h"
#include "ui/sheets/manage_pages.h"

class ManageSheet : public CPropertySheet, public MessageFilter {
 public:
  ManageSheet() = default;

  BEGIN_MSG_MAP(ManageSheet)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_HELP, OnHelp)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    CHAIN_MSG_MAP(CPropertySheet)
  END_MSG_MAP()

  HWND Create(HWND parent);
  BOOL ShowReportPage();
  BOOL ShowQuarantinePage();
  // The quarantine page's window; null while the sheet (or that page) has none.
  HWND GetQuarantinePage() const { return quarantine_.m_hWnd; }
  bool PreTranslateMessage(MSG* msg) override;

  ReportOptionsDlg& reportPage() { return report_; }
  QuarantineViewerDlg& quarantinePage() { return quarantine_; }
  HWND menuBar() const { return menuBar_; }

  static constexpr int kPageCount = 2;

 private:
  static int SheetCallback(HWND hwnd, UINT msg, LPARAM lParam);
  void OnInitialized();
  BOOL ShowPage(HPROPSHEETPAGE page);
  LRESULT OnActivate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHelp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);

  SHACTIVATEINFO activation_{};
  ReportOptionsDlg report_;
  QuarantineViewerDlg quarantine_;
  HWND menuBar_ = nullptr;
};
