// The modeless sheets' shared window work: creation through the sheet callback, page
// selection, key handling and closing.
#include "ui/sheets/modeless_sheet.h"

#include "ui/app/my_module.h"
#include "ui/sheets/sheet_create.h"

namespace {

// The sheet whose PropertySheetW call is running: the callback finds it here.
ModelessSheet* gCreating = nullptr;

}  // namespace

HWND ModelessSheet::CreateSheet(HWND parent, HPROPSHEETPAGE* pages, UINT count) {
  activation_ = SHACTIVATEINFO{};
  activation_.cbSize = sizeof activation_;
  gCreating = this;
  HWND sheet = CreateModelessSheet(parent, pages, count, &ModelessSheet::SheetCallback);
  gCreating = nullptr;
  return sheet;
}

int ModelessSheet::SheetCallback(HWND hwnd, UINT msg, LPARAM) {
  if (msg == PSCB_GETVERSION) return kSheetVersion;
  if (msg == PSCB_INITIALIZED && gCreating && gCreating->SubclassWindow(hwnd)) gCreating->OnInitialized();
  return 0;
}

BOOL ModelessSheet::ShowPage(HPROPSHEETPAGE page) {
  if (!m_hWnd) return FALSE;
  ::BringWindowToTop(m_hWnd);
  SelectSheetPage(m_hWnd, page);
  return TRUE;
}

void ModelessSheet::PostClose() {
  if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

bool ModelessSheet::PreTranslateMessage(MSG* msg) { return m_hWnd && IsDialogMessage(msg); }

LRESULT ModelessSheet::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
  ::DestroyWindow(m_hWnd);
  return 0;
}

LRESULT ModelessSheet::OnOk(WORD, WORD, HWND, BOOL&) {
  PostClose();
  return 0;
}

LRESULT ModelessSheet::OnHelp(UINT, WPARAM, LPARAM, BOOL&) {
  gModule.ShowHelp();
  return 0;
}
