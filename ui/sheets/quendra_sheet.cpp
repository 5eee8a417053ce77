// The configure sheet: its pages, its menu bar, and the home page's states pushed when it
// closes.
#include "ui/sheets/quendra_sheet.h"

#include "ui/app/my_module.h"
#include "ui/main/frame_wnd.h"

HWND QuendraSheet::Create(HWND parent) {
  // An open sheet is shown again, never made a second time.
  if (m_hWnd && ::IsWindow(m_hWnd)) return m_hWnd;
  HPROPSHEETPAGE pages[kPageCount] = {scan_.CreatePage(this), message_.CreatePage(this), update_.CreatePage(this),
                                      about_.CreatePage(this)};
  return CreateSheet(parent, pages, kPageCount);
}

void QuendraSheet::OnInitialized() {
  menuBar_ = CreateMenuBar(0, SHCMBF_EMPTYBAR);
  gModule.AddMessageFilter(this);
}

BOOL QuendraSheet::ShowScanPage() { return ShowPage(scan_.m_hPage); }
BOOL QuendraSheet::ShowUpdatePage() { return ShowPage(update_.m_hPage); }
BOOL QuendraSheet::ShowAboutPage() { return ShowPage(about_.m_hPage); }

LRESULT QuendraSheet::OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  SHHandleWMActivate(m_hWnd, wParam, lParam, &activation_, 0);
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
