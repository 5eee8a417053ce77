// The manage sheet: its pages, its own empty menu bar, and keeping itself in front when
// activated.
#include "ui/sheets/manage_sheet.h"

#include "ui/app/my_module.h"
#include "ui/sheets/sheet_create.h"

HWND ManageSheet::Create(HWND parent) {
  // An open sheet is shown again, never made a second time.
  if (m_hWnd && ::IsWindow(m_hWnd)) return m_hWnd;
  HPROPSHEETPAGE pages[kPageCount] = {report_.CreatePage(this), quarantine_.CreatePage(this)};
  return CreateSheet(parent, pages, kPageCount);
}

void ManageSheet::OnInitialized() {
  SHMENUBARINFO info{};
  info.cbSize = sizeof info;
  info.hwndParent = m_hWnd;
  info.dwFlags = SHCMBF_EMPTYBAR | SHCMBF_HIDESIPBUTTON;
  menuBar_ = SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
  gModule.AddMessageFilter(this);
}

BOOL ManageSheet::ShowReportPage() { return ShowPage(report_.m_hPage); }
BOOL ManageSheet::ShowQuarantinePage() { return ShowPage(quarantine_.m_hPage); }

LRESULT ManageSheet::OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  SHHandleWMActivate(m_hWnd, wParam, lParam, &activation_, 0);
  if (LOWORD(wParam) != 0) ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, kSheetRaiseFlags);
  return 0;
}

LRESULT ManageSheet::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The menu bar is owned by the sheet and goes with it.
  menuBar_ = nullptr;
  gModule.RemoveMessageFilter(this);
  handled = FALSE;
  return 0;
}
