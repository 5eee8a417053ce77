// Property sheets (modeless): page handles, the sheet window with its tab control, pages made
// on first display, switching with PSN_KILLACTIVE and PSN_SETACTIVE, the sheet messages, and
// the fixed order of callbacks and page messages documented in docs/ui-platform.md. The
// sheet never sends DM_* messages to its pages.
#include <map>
#include <mutex>
#include <vector>

#include "qnzplat/kernel.h"
#include "controls/control_util.h"
#include "controls/tab_local.h"
#include "dialog/dialog_local.h"
#include "qnzplat/resource.h"
#include "resource/res_modules.h"
#include "window/window_manage.h"

// What an HPROPSHEETPAGE points to. page.pszTitle may point into title of the same object, so a
// plain copy of this struct would still refer to the original's text.
struct _PSP {
  PROPSHEETPAGEW page;
  std::u16string title;  // kept so a PSP_USETITLE text outlives the caller's record
};

namespace {

constexpr int kTabId = 0x3020;
constexpr int kTabHeight = 20;
constexpr UINT kMaxPages = 32;
#define PSM_PRESSBUTTON_CODE (WM_USER + 112)
constexpr WPARAM kButtonOk = 3, kButtonCancel = 5, kButtonHelp = 6;

// hwnd stays null until the page is first shown. own decides who frees psp: when the sheet goes,
// it destroys just the pages that have it set.
struct SheetPage {
  HPROPSHEETPAGE psp = nullptr;
  bool own = false;  // made from the header's records
  HWND hwnd = nullptr;
};

// Allocated in PropertySheetW and deleted in WM_NCDESTROY. Any call that can destroy the sheet
// window can therefore leave a Sheet pointer dangling. cur is -1 until a first page is shown.
struct Sheet {
  std::vector<SheetPage> pages;
  int cur = -1;
  HWND hwnd = nullptr;
  HWND tab = nullptr;
  DWORD flags = 0;
  bool bottom = false;
};

// Guards the map alone, not the sheets in it. It is released before callbacks run, so they can
// look up sheets themselves.
std::mutex g_lock;
std::map<uint32_t, Sheet*> g_sheets;

// Null before WM_INITDIALOG has registered the sheet and again once WM_NCDESTROY has removed it.
Sheet* SheetOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_sheets.find(WinKey(hwnd));
  return it == g_sheets.end() ? nullptr : it->second;
}

// The client area less the tab strip: in a client height of 300, pages run from 20 to 300, or from
// 0 to 280 with the tabs at the bottom.
RECT PageRect(const Sheet* s) {
  RECT r;
  GetClientRect(s->hwnd, &r);
  if (s->bottom) r.bottom -= kTabHeight;
  else r.top += kTabHeight;
  return r;
}

// Moves the tab strip and every page that has a window, hidden ones too. Pages not made yet need
// nothing, as CreatePage takes its size from PageRect.
void Layout(Sheet* s) {
  RECT r;
  GetClientRect(s->hwnd, &r);
  if (s->tab) MoveWindow(s->tab, 0, s->bottom ? r.bottom - kTabHeight : 0, r.right, kTabHeight, TRUE);
  RECT p = PageRect(s);
  for (SheetPage& pg : s->pages)
    if (pg.hwnd && IsWindow(pg.hwnd)) MoveWindow(pg.hwnd, p.left, p.top, p.right - p.left, p.bottom - p.top, TRUE);
}

// Tries the title given in the record, then a string resource when the title is an id, then the
// caption in the page's template. An id that cannot be loaded falls through to the template.
std::u16string Caption(const SheetPage& pg) {
  const PROPSHEETPAGEW& p = pg.psp->page;
  if ((p.dwFlags & PSP_USETITLE) && p.pszTitle) {
    if (!IS_INTRESOURCE(p.pszTitle)) return p.pszTitle;
    const WCHAR* text = nullptr;
    // A buffer size of 0 makes LoadStringW hand back a pointer to the resource itself. That text
    // need not end in a zero, so the returned length is used to copy it.
    int n = LoadStringW(p.hInstance, (UINT)(uintptr_t)p.pszTitle, (LPWSTR)&text, 0);
    if (n > 0 && text) return std::u16string(text, (size_t)n);
  }
  ResDialog d;
  if (ResModuleDialog(p.hInstance, p.pszTemplate, &d)) return std::u16string(d.caption.units, d.caption.length);
  return u"";
}

// Returns the page's answer. A page without a window gives 0, which the callers take as consent.
LRESULT NotifyPage(Sheet* s, HWND page, int code) {
  if (!page || !IsWindow(page)) return 0;
  PSHNOTIFY nm{};
  nm.hdr.hwndFrom = s->hwnd;
  nm.hdr.idFrom = 0;
  nm.hdr.code = (UINT)code;
  return SendMessageW(page, WM_NOTIFY, 0, (LPARAM)&nm);
}

// Makes the page window: PSPCB_CREATE first (the caller's record, as given), then the dialog
// from the page's template as a child of the sheet, with WM_INITDIALOG carrying the record.
bool CreatePage(Sheet* s, SheetPage& pg) {
  PROPSHEETPAGEW& p = pg.psp->page;
  // A page callback that returns 0 for PSPCB_CREATE stops the page before any window is made.
  if ((p.dwFlags & PSP_USECALLBACK) && p.pfnCallback && p.pfnCallback(nullptr, PSPCB_CREATE, &p) == 0) return false;
  ResDialog d;
  if (!ResModuleDialog(p.hInstance, p.pszTemplate, &d)) return false;
  DLGTEMPLATE t;
  std::vector<PLATDLGITEM> items;
  DlgTemplateFromResource(d, &t, &items);
  RECT r = PageRect(s);
  // Whatever the template says, the page must be a hidden child: ShowPage reveals it when it is
  // ready. DS_CONTROL lets the keyboard handling of the sheet reach the controls inside it.
  t.style = (t.style & ~(DWORD)(WS_POPUP | WS_VISIBLE)) | WS_CHILD | DS_CONTROL;
  t.x = (short)r.left;
  t.y = (short)r.top;
  t.cx = (short)(r.right - r.left);
  t.cy = (short)(r.bottom - r.top);
  // The page receives a pointer to the record inside its handle, which stays valid as long as the
  // handle does.
  pg.hwnd = CreateDialogIndirectParamW(p.hInstance, &t, s->hwnd, p.pfnDlgProc, (LPARAM)&p);
  return pg.hwnd != nullptr;
}

// Leaves the current page (PSN_KILLACTIVE unless already asked) and shows page i, made now
// when it is shown for the first time, then PSN_SETACTIVE.
bool ShowPage(Sheet* s, int i, bool askCurrent) {
  if (i < 0 || (size_t)i >= s->pages.size()) return false;
  // Asking for the page already shown succeeds without sending it any notification.
  if (i == s->cur) return true;
  HWND old = s->cur >= 0 ? s->pages[(size_t)s->cur].hwnd : nullptr;
  if (old && askCurrent && NotifyPage(s, old, PSN_KILLACTIVE)) return false;  // the page keeps the focus
  SheetPage& pg = s->pages[(size_t)i];
  if (!pg.hwnd || !IsWindow(pg.hwnd)) {
    // The new page is made while the old one is still visible, so a failure here leaves the old
    // page shown and cur unchanged.
    if (!CreatePage(s, pg)) return false;
    if (!SheetOf(s->hwnd)) return false;  // the sheet went while the page was made
  }
  if (old && IsWindow(old)) ShowWindow(old, SW_HIDE);
  // Set before PSN_SETACTIVE so that a page asking the sheet for its current page during that
  // message gets itself.
  s->cur = i;
  ShowWindow(pg.hwnd, SW_SHOW);
  // Brings the tab in line when the switch came from a message and not from the tab itself.
  if (s->tab) SendMessageW(s->tab, TCM_SETCURSEL, (WPARAM)i, 0);
  NotifyPage(s, pg.hwnd, PSN_SETACTIVE);
  return true;
}

// Finds a page by handle or by window. A null argument is skipped, so a null window does not match
// the pages that have none yet.
int IndexOf(Sheet* s, HPROPSHEETPAGE p, HWND h) {
  for (size_t i = 0; i < s->pages.size(); ++i)
    if ((p && s->pages[i].psp == p) || (h && s->pages[i].hwnd == h)) return (int)i;
  return -1;
}

// For OK the current page may refuse with PSN_KILLACTIVE, and any made page may refuse with
// PSN_APPLY; a refusal keeps the sheet open, though earlier pages have already applied. For Cancel
// the pages get PSN_RESET and their answers are ignored. Destroying the window deletes s, so
// callers must not use it afterwards.
void Close(Sheet* s, bool ok) {
  HWND cur = s->cur >= 0 ? s->pages[(size_t)s->cur].hwnd : nullptr;
  if (ok && cur && NotifyPage(s, cur, PSN_KILLACTIVE)) return;
  for (SheetPage& pg : s->pages)
    if (pg.hwnd && IsWindow(pg.hwnd) && NotifyPage(s, pg.hwnd, ok ? PSN_APPLY : PSN_RESET) && ok) return;
  DestroyWindow(s->hwnd);
}

// A dialog procedure's own return value just says whether it handled the message; the real answer
// to the sender goes through DWL_MSGRESULT.
INT_PTR Result(HWND hwnd, LONG_PTR value) {
  SetWindowLongW(hwnd, DWL_MSGRESULT, value);
  return TRUE;
}

INT_PTR SheetDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // The sheet arrives as the creation parameter. Until it is registered here, SheetOf finds
    // nothing and other messages get the default handling.
    Sheet* s = (Sheet*)lParam;
    s->hwnd = hwnd;
    s->tab = GetDlgItem(hwnd, kTabId);
    std::lock_guard<std::mutex> g(g_lock);
    g_sheets[WinKey(hwnd)] = s;
    return FALSE;
  }
  Sheet* s = SheetOf(hwnd);
  if (!s) return FALSE;
  switch (msg) {
    case PSM_SETCURSEL: {
      // A page handle in lParam takes precedence over the index in wParam. An unknown handle gives
      // -1, which ShowPage rejects.
      int i = lParam ? IndexOf(s, (HPROPSHEETPAGE)lParam, nullptr) : (int)wParam;
      return Result(hwnd, ShowPage(s, i, true) ? TRUE : FALSE);
    }
    case PSM_GETCURRENTPAGEHWND:
      return Result(hwnd, s->cur >= 0 ? (LONG_PTR)s->pages[(size_t)s->cur].hwnd : 0);
    case PSM_GETTABCONTROL:
      return Result(hwnd, (LONG_PTR)s->tab);
    case PSM_INDEXTOHWND:
      // A page that has not been shown yet gives a null window, the same as an index out of range.
      return Result(hwnd, (size_t)wParam < s->pages.size() ? (LONG_PTR)s->pages[wParam].hwnd : 0);
    case PSM_HWNDTOINDEX:
      return Result(hwnd, IndexOf(s, nullptr, (HWND)wParam));
    case PSM_INDEXTOPAGE:
      return Result(hwnd, (size_t)wParam < s->pages.size() ? (LONG_PTR)s->pages[wParam].psp : 0);
    case PSM_PAGETOINDEX:
      return Result(hwnd, IndexOf(s, (HPROPSHEETPAGE)lParam, nullptr));
    case PSM_ISDIALOGMESSAGE: {
      MSG* m = (MSG*)lParam;
      HWND page = s->cur >= 0 ? s->pages[(size_t)s->cur].hwnd : nullptr;
      BOOL taken = page && IsDialogMessageW(page, m);
      // The page gets the first chance at the message. The sheet takes it just when it was meant
      // for the sheet window or the tab strip.
      if (!taken && m && (m->hwnd == hwnd || m->hwnd == s->tab)) taken = IsDialogMessageW(hwnd, m);
      return Result(hwnd, taken);
    }
    case PSM_PRESSBUTTON_CODE:
      if (wParam == kButtonHelp && (s->flags & PSH_HASHELP) && s->cur >= 0)
        NotifyPage(s, s->pages[(size_t)s->cur].hwnd, PSN_HELP);
      else if (wParam == kButtonOk || wParam == kButtonCancel)
        Close(s, wParam == kButtonOk);
      return Result(hwnd, 0);
    case WM_NOTIFY: {
      NMHDR* h = (NMHDR*)lParam;
      if (!h || h->hwndFrom != s->tab) return FALSE;
      if (h->code == (UINT)TCN_SELCHANGING) {
        HWND page = s->cur >= 0 ? s->pages[(size_t)s->cur].hwnd : nullptr;
        // The page's refusal is passed on as the answer, and a nonzero one keeps the tab from
        // changing.
        return Result(hwnd, page ? NotifyPage(s, page, PSN_KILLACTIVE) : 0);
      }
      if (h->code == (UINT)TCN_SELCHANGE) {
        int want = (int)SendMessageW(s->tab, TCM_GETCURSEL, 0, 0);
        // The current page already agreed during TCN_SELCHANGING, so it is not asked twice. If the
        // new page cannot be made, the tab goes back to the page still shown.
        if (!ShowPage(s, want, false) && s->tab) SendMessageW(s->tab, TCM_SETCURSEL, (WPARAM)s->cur, 0);
        return Result(hwnd, 0);
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        Close(s, LOWORD(wParam) == IDOK);
        return TRUE;
      }
      return FALSE;
    case WM_SIZE:
      Layout(s);
      return FALSE;
    case WM_NCDESTROY: {
      {
        std::lock_guard<std::mutex> g(g_lock);
        // Removed first, so that a page callback below can no longer reach the sheet by its
        // window.
        g_sheets.erase(WinKey(hwnd));
      }
      for (SheetPage& pg : s->pages) {
        PROPSHEETPAGEW& p = pg.psp->page;
        // Comes before the page is destroyed because the record passed here lives inside the
        // handle. Pages that were never shown get PSPCB_RELEASE too.
        if ((p.dwFlags & PSP_USECALLBACK) && p.pfnCallback) p.pfnCallback(nullptr, PSPCB_RELEASE, &p);
        if (pg.own) DestroyPropertySheetPage(pg.psp);
      }
      delete s;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// Copies the record, but of its strings just the title text; whatever the other pointers refer to
// must outlive the handle. A title given as a resource id is kept as the number.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
  if (!page || !page->pszTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new _PSP();
  p->page = *page;
  if ((page->dwFlags & PSP_USETITLE) && page->pszTitle && !IS_INTRESOURCE(page->pszTitle)) {
    p->title = page->pszTitle;
    p->page.pszTitle = p->title.c_str();
  }
  return p;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!page) return FALSE;
  delete page;
  return TRUE;
}

// Returns the sheet window, or -1 on failure. The sheet is modeless, so this returns while it is
// still open.
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW h) {
  if (!h || !(h->dwFlags & PSH_MODELESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);  // only modeless sheets are made
    return -1;
  }
  if (h->nPages == 0 || h->nPages > kMaxPages || (!(h->dwFlags & PSH_PROPSHEETPAGE) && !h->phpage) ||
      ((h->dwFlags & PSH_PROPSHEETPAGE) && !h->ppsp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto* s = new Sheet();
  s->flags = h->dwFlags;
  for (UINT i = 0; i < h->nPages; ++i) {
    SheetPage pg;
    if (h->dwFlags & PSH_PROPSHEETPAGE) {
      pg.psp = CreatePropertySheetPageW(&h->ppsp[i]);
      pg.own = true;
    } else {
      pg.psp = h->phpage[i];
    }
    if (!pg.psp) {
      // Undoes the pages made so far. Handles passed in by the caller are left to the caller.
      for (SheetPage& made : s->pages)
        if (made.own) DestroyPropertySheetPage(made.psp);
      delete s;
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    s->pages.push_back(pg);
  }
  // 1. The sheet window, with its tab control, covering the work area.
  PLATDLGITEM tab{WC_TABCONTROL, u"", kTabId, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 0};
  RECT work = WinWorkArea();
  DLGTEMPLATE t{WS_POPUP | WS_CLIPCHILDREN,
                0,
                (short)work.left,
                (short)work.top,
                (short)(work.right - work.left),
                (short)(work.bottom - work.top),
                h->pszCaption ? (IS_INTRESOURCE(h->pszCaption) ? u"" : h->pszCaption) : u"",
                u"",
                0,
                0,
                1,
                &tab};
  HWND sheet = CreateDialogIndirectParamW(h->hInstance, &t, h->hwndParent, SheetDlgProc, (LPARAM)s);
  if (!sheet) {
    for (SheetPage& made : s->pages)
      if (made.own) DestroyPropertySheetPage(made.psp);
    delete s;
    return -1;
  }
  WinSetFullScreen(sheet);
  // 2. The callback: the version (0x20C puts the tabs at the bottom), then PSCB_INITIALIZED.
  if ((h->dwFlags & PSH_USECALLBACK) && h->pfnCallback) {
    s->bottom = h->pfnCallback(sheet, PSCB_GETVERSION, 0) == PSVERSION_TABSBOTTOM;
    // The first layout assumed tabs at the top, so it is done again once the callback has chosen.
    Layout(s);
    h->pfnCallback(sheet, PSCB_INITIALIZED, 0);
    // The callback may have closed the sheet, which deletes s, so the test uses the window handle
    // and nothing reads s before it.
    if (!IsWindow(sheet)) return -1;
  }
  std::vector<std::u16string> captions;
  for (const SheetPage& pg : s->pages) captions.push_back(Caption(pg));
  if (s->tab) CtlTabSetItems(s->tab, captions, s->bottom);
  // 3. The start page: made, initialised, then activated; the others wait for their tab.
  UINT start = h->nStartPage < h->nPages ? h->nStartPage : 0;
  // No page is current yet, so there is none to ask. A start index out of range has become 0.
  ShowPage(s, (int)start, false);
  if (!IsWindow(sheet)) return -1;
  // The template leaves out WS_VISIBLE, and the sheet is shown here, with its start page already
  // in place.
  ShowWindow(sheet, SW_SHOW);
  return (INT_PTR)sheet;
}
