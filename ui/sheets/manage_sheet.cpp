// The manage sheet: creation through the sheet callback with its own empty menu bar, page
// selection, closing, and keeping itself in front when activated.
#include "ui/sheets/manage_sheet.h"

#include "ui/app/my_module.h"
#include "ui/sheets/sheet_create.h"

namespace {

// The sheet whose PropertySheetW call is running: the callback finds it here.
ManageSheet* gCreating = nullptr;

}  // namespace

HWND ManageSheet::Create(HWND parent) {
  // An open sheet is shown again, never made a second time.
  if (m_hWnd && ::IsWindow(m_hWnd)) return m_hWnd;
  HPROPSHEETPAGE pages[kPageCount] = {report_.CreatePage(this), quarantine_.CreatePage(this)};
  activation_ = SHACTIVATEINFO{};
  activation_.cbSize = sizeof activation_;
  gCreating = this;
  HWND sheet = CreateModelessSheet(parent, pages, kPageCount, &ManageSheet::SheetCallback);
  gCreating = nullptr;
  return sheet;
}

int ManageSheet::SheetCallback(HWND hwnd, UINT msg, LPARAM) {
  if (msg == PSCB_GETVERSION) return kSheetVersion;
  if (msg == PSCB_INITIALIZED && gCreating && gCreating->SubclassWindow(hwnd)) gCreating->OnInitialized();
  return 0;
}

void ManageSheet::OnInitialized() {
  SHMENUBARINFO info{};
  info.cbSize = sizeof info;
  info.hwndParent = m_hWnd;
  info.dwFlags = SHCMBF_EMPTYBAR | SHCMBF_HIDESIPBUTTON;
  menuBar_ = SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
  gModule.AddMessageFilter(this);
}

BOOL ManageSheet::ShowPage(HPROPSHEETPAGE page) {
  if (!m_hWnd) return FALSE;
  ::BringWindowToTop(m_hWnd);
  SelectSheetPage(m_hWnd, page);
  return TRUE;
}

BOOL ManageSheet::ShowReportPage() { return ShowPage(report_.m_hPage); }
BOOL ManageSheet::ShowQuarantinePage() { return ShowPage(quarantine_.m_hPage); }

bool ManageSheet::PreTranslateMessage(MSG* msg) { return m_hWnd && IsDialogMessage(msg); }

LRESULT ManageSheet::OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  SHHandleWMActivate(m_hWnd, wParam, lParam, &activation_, 0);
  if (LOWORD(wParam) != 0) ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, kSheetRaiseFlags);
  return 0;
}

LRESULT ManageSheet::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
  ::DestroyWindow(m_hWnd);
  return 0;
}

LRESULT ManageSheet::OnOk(WORD, WORD, HWND, BOOL&) {
  ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  return 0;
}

LRESULT ManageSheet::OnHelp(UINT, WPARAM, LPARAM, BOOL&) {
  gModule.ShowHelp();
  return 0;
}

LRESULT ManageSheet::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The menu bar is owned by the sheet and goes with it.
  menuBar_ = nullptr;
  gModule.RemoveMessageFilter(this);
  handled = FALSE;
  return 0;
}
