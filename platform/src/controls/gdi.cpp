// GDI-lite: font objects (LOGFONT records), stock objects, device contexts that only carry a
// selected font, the fixed text measure, and the process's cursor.
#include "controls/gdi_local.h"

#include <string.h>

#include <mutex>

#include "kernel/handles.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "window/window_local.h"

namespace {

// Creates fonts and device contexts as objects behind handles, and measures text by counting units
// and multiplying by a fixed width. Fonts are built by MakeFont; later calls resolve a handle with
// Acquire, use the record and release it. A device context stores a font handle, not the font
// itself, so the font is looked up again at each measurement. One mutex covers the shared stock
// fonts and the cursor.
struct FontObject {
  PlatHandleObject base;
  LOGFONTW lf;
  bool stock;
};

struct DcObject {
  // Must stay the first member, as in FontObject, because pointers to the base are cast straight
  // to the whole record.
  PlatHandleObject base;
  HWND hwnd;
  HFONT font;
};

void FontClose(PlatHandleObject* o) { delete (FontObject*)o; }
void DcClose(PlatHandleObject* o) { delete (DcObject*)o; }

// Guards g_defaultFont, g_systemFont and g_cursor. It is not recursive, so no function may call
// another that locks it while holding it.
std::mutex g_lock;
HFONT g_defaultFont = nullptr;
HFONT g_systemFont = nullptr;

// Cursors are fixed values (odd, so never a window or a handle of the table).
const HCURSOR kArrow = (HCURSOR)(uintptr_t)0x7F01;
const HCURSOR kWait = (HCURSOR)(uintptr_t)0x7F03;
HCURSOR g_cursor = kArrow;

HFONT MakeFont(const LOGFONTW& lf, bool stock) {
  auto* f = new FontObject();
  f->base.kind = kHandleUiObject;
  f->base.close = FontClose;
  f->lf = lf;
  f->stock = stock;
  HANDLE h = PlatHandleAlloc(&f->base);
  // No handle was given out through which the record could be closed, so it is released here and
  // the caller gets null.
  if (!h) PlatHandleRelease(&f->base);
  return h;
}

LOGFONTW DialogFontRecord(LONG weight) {
  LOGFONTW lf{};
  lf.lfHeight = -PLAT_TEXT_LINE_PX + 1;
  lf.lfWeight = weight;
  WStrCopyN(lf.lfFaceName, u"Sans", LF_FACESIZE);
  return lf;
}

template <typename T>
T* Acquire(HANDLE h, void (*close)(PlatHandleObject*)) {
  PlatHandleObject* o = PlatHandleAcquire(h, kHandleUiObject);
  if (!o) return nullptr;
  // Fonts and device contexts share one handle kind, so the close function tells them apart: a
  // device context passed as a font gives null. On success the caller holds a reference and must
  // release it.
  if (o->close != close) {
    PlatHandleRelease(o);
    return nullptr;
  }
  return (T*)o;
}

}  // namespace

HFONT GdiDefaultFont() {
  std::lock_guard<std::mutex> g(g_lock);
  // Checking and creating under one lock keeps two threads from each making a default font.
  if (!g_defaultFont) g_defaultFont = MakeFont(DialogFontRecord(FW_NORMAL), true);
  return g_defaultFont;
}

bool GdiFontInfo(HFONT font, LOGFONTW* out) {
  FontObject* f = Acquire<FontObject>(font, FontClose);
  if (!f) return false;
  *out = f->lf;
  PlatHandleRelease(&f->base);
  return true;
}

int GdiTextLines(const WCHAR* text, size_t units) {
  // Counting starts at 1, so empty text is one line and "a\nb\n" is three.
  int lines = 1;
  for (size_t i = 0; i < units; ++i)
    if (text[i] == u'\n') ++lines;
  return lines;
}

int GdiTextWidth(HFONT font, const WCHAR* text, size_t units) {
  LOGFONTW lf;
  // A null or unresolvable font is measured as the normal-weight default.
  if (!font || !GdiFontInfo(font, &lf)) lf = DialogFontRecord(FW_NORMAL);
  // Weight alone picks the unit width; face and height play no part.
  int unit = lf.lfWeight >= 600 ? PLAT_TEXT_BOLD_UNIT_PX : PLAT_TEXT_UNIT_PX;
  size_t widest = 0, run = 0;
  for (size_t i = 0; i < units; ++i) {
    if (text[i] == u'\n') {
      run = 0;
      continue;
    }
    if (text[i] == u'\r') continue;
    // The widest line wins and carriage returns take no room: "ab\r\ncdef" has runs of 2 and 4, so
    // the result is 4 units wide.
    if (++run > widest) widest = run;
  }
  return (int)widest * unit;
}

const char* GdiCursorName() {
  std::lock_guard<std::mutex> g(g_lock);
  return !g_cursor ? "none" : g_cursor == kArrow ? "arrow" : g_cursor == kWait ? "wait" : "other";
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW lf = *font;
  // The caller's face name may fill the whole array, so the copy is terminated by force.
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return MakeFont(lf, false);
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  LOGFONTW lf;
  if (!GdiFontInfo(object, &lf)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer asks for the size needed. A short buffer is refused whole, never partly filled.
  if (!out) return (int)sizeof lf;
  if (size < (int)sizeof lf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, &lf, sizeof lf);
  return (int)sizeof lf;
}

BOOL DeleteObject(HGDIOBJ object) {
  FontObject* f = Acquire<FontObject>(object, FontClose);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Read before the release, since f must not be touched once its reference is given up.
  bool stock = f->stock;
  PlatHandleRelease(&f->base);
  if (stock) return TRUE;  // stock objects outlive every caller
  return PlatHandleClose(object, kHandleUiObject);
}

HGDIOBJ GetStockObject(int index) {
  if (index == DEFAULT_GUI_FONT) return GdiDefaultFont();
  if (index == SYSTEM_FONT) {
    // Locked only in this branch: GdiDefaultFont above takes the same mutex itself and would
    // deadlock.
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_systemFont) g_systemFont = MakeFont(DialogFontRecord(FW_BOLD), true);
    return g_systemFont;
  }
  return nullptr;
}

HDC GetDC(HWND hwnd) {
  auto* dc = new DcObject();
  dc->base.kind = kHandleUiObject;
  dc->base.close = DcClose;
  dc->hwnd = hwnd;
  // The window chooses its font by answering WM_GETFONT; no window or a null answer means the
  // default.
  dc->font = hwnd ? (HFONT)SendMessageW(hwnd, WM_GETFONT, 0, 0) : nullptr;
  if (!dc->font) dc->font = GdiDefaultFont();
  HANDLE h = PlatHandleAlloc(&dc->base);
  if (!h) PlatHandleRelease(&dc->base);
  return h;
}

int ReleaseDC(HWND, HDC dc) {
  DcObject* d = Acquire<DcObject>(dc, DcClose);
  if (!d) return 0;
  // Gives back the reference taken by Acquire; the close below then retires the handle itself.
  PlatHandleRelease(&d->base);
  return PlatHandleClose(dc, kHandleUiObject) ? 1 : 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DcObject* d = Acquire<DcObject>(dc, DcClose);
  if (!d) return nullptr;
  HGDIOBJ old = nullptr;
  LOGFONTW lf;
  // Only fonts can be selected. Anything else leaves the device context as it was and answers
  // null; otherwise the previous font is returned so that the caller can restore it.
  if (GdiFontInfo(object, &lf)) {
    old = d->font;
    d->font = object;
  }
  PlatHandleRelease(&d->base);
  return old;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, LPSIZE size) {
  DcObject* d = Acquire<DcObject>(dc, DcClose);
  // Null text is accepted with length 0 and measures zero wide and one line high.
  if (!d || !size || length < 0 || (length && !text)) {
    if (d) PlatHandleRelease(&d->base);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size->cx = GdiTextWidth(d->font, text, (size_t)length);
  size->cy = PLAT_TEXT_LINE_PX * GdiTextLines(text, (size_t)length);
  PlatHandleRelease(&d->base);
  return TRUE;
}

BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int length, int maxWidth, LPINT fit, LPINT dx, LPSIZE size) {
  SIZE whole;
  if (!GetTextExtentPoint32W(dc, text, length, &whole)) return FALSE;
  int n = 0;
  for (int i = 1; i <= length; ++i) {
    SIZE part;
    GetTextExtentPoint32W(dc, text, i, &part);
    if (dx) dx[i - 1] = part.cx;
    // Prefix widths never shrink, so n ends as the longest prefix that fits. If a unit were 7
    // pixels, "abc" would give dx 7, 14, 21, and a maxWidth of 20 would fit 2.
    if (part.cx <= maxWidth) n = i;
  }
  if (fit) *fit = n;
  if (size) *size = whole;
  return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm) {
  DcObject* d = Acquire<DcObject>(dc, DcClose);
  if (!d || !tm) {
    if (d) PlatHandleRelease(&d->base);
    return FALSE;
  }
  LOGFONTW lf;
  if (!GdiFontInfo(d->font, &lf)) lf = DialogFontRecord(FW_NORMAL);
  PlatHandleRelease(&d->base);
  // Must use the same weight limit as GdiTextWidth, or the reported metrics would disagree with
  // measured text.
  int unit = lf.lfWeight >= 600 ? PLAT_TEXT_BOLD_UNIT_PX : PLAT_TEXT_UNIT_PX;
  *tm = TEXTMETRICW{PLAT_TEXT_LINE_PX, 10, 3, unit, unit, lf.lfWeight};
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  if (name == IDC_WAIT) return kWait;
  if (name == IDC_ARROW) return kArrow;
  // Cursors other than the arrow and the wait cursor are refused.
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> g(g_lock);
  HCURSOR old = g_cursor;
  // Any value is accepted, null included, which GdiCursorName reports as "none".
  g_cursor = cursor;
  return old;
}

HCURSOR GetCursor(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_cursor;
}

// Both initialisers have nothing to do, as the standard classes come from the class table; the
// argument is not read.
void InitCommonControls(void) {}
BOOL InitCommonControlsEx(const void*) { return TRUE; }
