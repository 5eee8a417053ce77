// The configure sheet: creation through the sheet callback, page selection, closing, and
// the home page's states pushed when it closes.
#include "ui/sheets/quendra_sheet.h"

#include "ui/app/my_module.h"
#include "ui/main/frame_wnd.h"
#include "ui/sheets/sheet_create.h"

namespace {

// The sheet whose PropertySheetW call is running: the callback finds it here.
QuendraSheet* gCreating = nullptr;

}  // namespace

HWND QuendraSheet::Create(HWND parent) {
  // An open sheet is shown again, never made a second time.
  if (m_hWnd && ::IsWindow(m_hWnd)) return m_hWnd;
  HPROPSHEETPAGE pages[kPageCount] = {scan_.CreatePage(this), message_.CreatePage(this), update_.CreatePage(this),
                                      about_.CreatePage(this)};
  activation_ = SHACTIVATEINFO{};
  activation_.cbSize = sizeof activation_;
  gCreating = this;
  HWND sheet = CreateModelessSheet(parent, pages, kPageCount, &QuendraSheet::SheetCallback);
  gCreating = nullptr;
  return sheet;
}

int QuendraSheet::SheetCallback(HWND hwnd, UINT msg, LPARAM) {
  if (msg == PSCB_GETVERSION) return kSheetVersion;
  if (msg == PSCB_INITIALIZED && gCreating && gCreating->SubclassWindow(hwnd)) gCreating->OnInitialized();
  return 0;
}

void QuendraSheet::OnInitialized() {
  menuBar_ = CreateMenuBar(0, SHCMBF_EMPTYBAR);
  gModule.AddMessageFilter(this);
}

BOOL QuendraSheet::ShowPage(HPROPSHEETPAGE page) {
  if (!m_hWnd) return FALSE;
  ::BringWindowToTop(m_hWnd);
  SelectSheetPage(m_hWnd, page);
  return TRUE;
}

BOOL QuendraSheet::ShowScanPage() { return ShowPage(scan_.m_hPage); }
BOOL QuendraSheet::ShowUpdatePage() { return ShowPage(update_.m_hPage); }
BOOL QuendraSheet::ShowAboutPage() { return ShowPage(about_.m_hPage); }

void QuendraSheet::PostClose() {
  if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

bool QuendraSheet::PreTranslateMessage(MSG* msg) { return m_hWnd && IsDialogMessage(msg); }

LRESULT QuendraSheet::OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  SHHandleWMActivate(m_hWnd, wParam, lParam, &activation_, 0);
  return 0;
}

LRESULT QuendraSheet::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
  ::DestroyWindow(m_hWnd);
  return 0;
}

LRESULT QuendraSheet::OnOk(WORD, WORD, HWND, BOOL&) {
  PostClose();
  return 0;
}

LRESULT QuendraSheet::OnHelp(UINT, WPARAM, LPARAM, BOOL&) {
  gModule.ShowHelp();
  return 0;
}

LRESULT QuendraSheet::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (menuBar_) ::DestroyWindow(menuBar_);
  menuBar_ = nullptr;
  gModule.RemoveMessageFilter(this);
  if (FrameWnd* frame = gModule.frame()) {
    frame->RefreshOnAccessState();
    frame->RefreshMessageScanState();
  }
  handled = FALSE;
  return 0;
}
