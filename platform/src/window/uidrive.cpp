// In-process drive and observe calls for tests and the harness: each runs on the thread
// that owns the window it acts on, with the notifications a user's action would cause.
#include "qnzplat/uidrive.h"

#include <string.h>

#include <string>

#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "controls/control_util.h"
#include "controls/gdi_local.h"
#include "qnzplat/wstr.h"
#include "window/window_describe.h"
#include "window/window_manage.h"

namespace {

// Imitates a user's clicks, choices, holds and key presses, and reports windows as text. Clicks,
// choices and holds go through Run, which has Drive called on the owner's thread, where the
// control's standard class decides which helper acts. Keys are posted to the queue instead, aimed
// at the focused window where possible. A missing target, or one that does not support the action,
// gives -1.
enum class Act { kClick, kChoose, kHold };

struct DriveArgs {
  HWND dialog;
  int id;
  int row;
  Act act;
};

bool IsClass(HWND h, const WCHAR* cls) {
  WinLocalWindow* w = WinLocalGet(WinKey(h));
  return w && !WStrICmp(w->className.c_str(), cls);
}

// The standard class whose state the window holds (a superclass keeps its base's).
const WCHAR* BaseClass(HWND h) {
  WinLocalWindow* w = WinLocalGet(WinKey(h));
  return w ? w->kind : nullptr;
}

bool Is(const WCHAR* kind, const WCHAR* cls) { return kind && !WStrCmp(kind, cls); }

LRESULT Drive(void* arg) {
  DriveArgs* a = (DriveArgs*)arg;
  // Id 0 means the window itself, except for the dialog class, where it is looked up like any
  // other control id.
  HWND c = a->id == 0 && !IsClass(a->dialog, WC_DIALOG) ? a->dialog : GetDlgItem(a->dialog, a->id);
  if (!c) return -1;
  // The choice below uses the standard class, not the registered name, so a superclassed button is
  // still clicked as a button.
  const WCHAR* cls = BaseClass(c);
  if (!cls) return -1;
  if (a->act == Act::kClick) {
    if (Is(cls, WC_BUTTON)) return CtlButtonClick(c);
    if (Is(cls, WC_LINK)) return CtlLinkTap(c);
    if (Is(cls, WC_STATIC)) {
      SendMessageW(c, WM_LBUTTONUP, 0, 0);
      return 0;
    }
    return -1;
  }
  if (a->act == Act::kHold) return Is(cls, WC_LISTVIEW) ? CtlListViewHold(c, a->row) : -1;
  if (Is(cls, WC_COMBOBOX)) return CtlComboChoose(c, a->row);
  if (Is(cls, WC_LISTBOX)) return CtlListBoxChoose(c, a->row);
  if (Is(cls, WC_LISTVIEW)) return CtlListViewTap(c, a->row);
  if (Is(cls, WC_TABCONTROL)) return CtlTabChoose(c, a->row);
  return -1;
}

int Run(HWND dialog, int id, int row, Act act) {
  // WinRunOnOwner answers 0 for a window that is gone, which would look like success, so that case
  // is caught first.
  if (!WinLocalGet(WinKey(dialog))) return -1;
  DriveArgs a{dialog, id, row, act};
  return (int)WinRunOnOwner(dialog, Drive, &a);
}

LRESULT FocusOf(void*) { return (LRESULT)WinMyQueue().focus; }

}  // namespace

int PlatUiClick(HWND dialog, int id) { return Run(dialog, id, 0, Act::kClick); }
int PlatUiChoose(HWND dialog, int id, int row) { return Run(dialog, id, row, Act::kChoose); }
int PlatUiHold(HWND dialog, int id, int row) { return Run(dialog, id, row, Act::kHold); }

int PlatUiKey(HWND hwnd, UINT vk) {
  if (!WinLocalGet(WinKey(hwnd))) return -1;
  // Focus is kept per thread, so it has to be read on the thread that owns the window.
  uint32_t focus = (uint32_t)WinRunOnOwner(hwnd, FocusOf, nullptr);
  // A focus outside hwnd and its children is ignored, and the keys go to hwnd itself.
  HWND to = (focus && (focus == WinKey(hwnd) || IsChild(hwnd, WinHandle(focus)))) ? WinHandle(focus) : hwnd;
  // Keys go through the queue, so the program's loop and its dialog filters see them.
  bool shift = vk & PLAT_KEY_SHIFT;
  // The flag is stripped to leave the bare key code. With shift, the queue receives shift down,
  // key down, key up, shift up.
  vk &= ~PLAT_KEY_SHIFT;
  if (shift && !PostMessageW(to, WM_KEYDOWN, VK_SHIFT, 1)) return -1;
  if (!PostMessageW(to, WM_KEYDOWN, vk, 1)) return -1;
  if (!PostMessageW(to, WM_KEYUP, vk, (LPARAM)0xC0000001)) return -1;
  return !shift || PostMessageW(to, WM_KEYUP, VK_SHIFT, (LPARAM)0xC0000001) ? 0 : -1;
}

size_t PlatUiDescribe(HWND hwnd, char* out, size_t size) {
  std::string text;
  if (hwnd) {
    struct A {
      uint32_t k;
      std::string* out;
    } a{WinKey(hwnd), &text};
    if (WinLocalGet(a.k))
      WinRunOnOwner(
          hwnd,
          [](void* p) -> LRESULT {
            A* x = (A*)p;
            WinDescribe(x->k, true, 0, x->out);
            return 0;
          },
          &a);
  } else {
    WinDescribeAll(&text);
  }
  if (out && size) {
    // With size 10 and a text of 25 bytes, 9 bytes and a terminator are written and 25 is
    // returned, so a caller can see that the text was cut.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = 0;
  }
  return text.size();
}

const char* PlatUiCursorName(void) { return GdiCursorName(); }
