// Making a modeless sheet and selecting its pages.
#include "ui/sheets/sheet_create.h"

#include "ui/classlib/module.h"

// Describes a sheet for PropertySheetW and selects pages by handle. The callback already runs
// inside PropertySheetW, before the caller has the window handle.
HWND CreateModelessSheet(HWND parent, HPROPSHEETPAGE* pages, UINT count, PFNPROPSHEETCALLBACK callback) {
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  header.dwFlags = kSheetFlags;
  header.hwndParent = parent;
  header.hInstance = ClassLibResourceInstance();
  header.pszCaption = u"Quendra";
  header.nPages = count;
  header.nStartPage = 0;
  header.phpage = pages;
  header.pfnCallback = callback;
  const INT_PTR sheet = PropertySheetW(&header);
  // Failure is -1, not zero, so it becomes null here.
  return sheet == -1 ? nullptr : (HWND)sheet;
}

// The page handle takes precedence over the index 0 in wParam.
void SelectSheetPage(HWND sheet, HPROPSHEETPAGE page) {
  ::SetForegroundWindow(sheet);
  ::SendMessageW(sheet, PSM_SETCURSEL, 0, (LPARAM)page);
}
