// Buttons: push, default push, check boxes and radio buttons (plain and automatic). A click
// tells the parent with BN_CLICKED; focus changes are told only with BS_NOTIFY.
#include "qnzplat/kernel.h"
#include "controls/control_util.h"
#include "dialog/dialog_local.h"
#include "window/window_limits.h"

namespace {

// Keeps a check value and a pressed flag for each button window and funnels mouse, key and message
// clicks into DoClick. That function updates the check, marks the window dirty and tells the
// parent. The state exists from WM_CREATE on, so the handlers test for null before using it. The
// kind of button is not stored here: Kind reads it from the window style each time, which lets
// BM_SETSTYLE change the behaviour at once.
struct ButtonState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
};

LONG_PTR Kind(HWND hwnd) {
  WinLocalWindow* w = CtlRec(hwnd);
  return w ? (w->style & BS_TYPEMASK) : 0;
}

bool IsRadio(LONG_PTR k) { return k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON; }

void Describe(HWND hwnd, std::string* out) {
  ButtonState* s = CtlGet<ButtonState>(hwnd);
  LONG_PTR k = Kind(hwnd);
  const char* kind = k == BS_DEFPUSHBUTTON ? "default" : (k == BS_CHECKBOX || k == BS_AUTOCHECKBOX) ? "check"
                     : IsRadio(k)          ? "radio"
                     : k == BS_GROUPBOX    ? "group"
                                           : "push";
  *out += std::string(" kind=") + kind;
  // Push, default and group buttons carry no check mark, so their description leaves it out.
  if (s && (k != BS_PUSHBUTTON && k != BS_DEFPUSHBUTTON && k != BS_GROUPBOX))
    *out += s->check == BST_CHECKED ? " checked" : s->check == BST_INDETERMINATE ? " indeterminate" : " unchecked";
}

// An automatic radio button unchecks the other automatic radios of its group.
void UncheckGroup(HWND hwnd) {
  WinLocalWindow* w = CtlRec(hwnd);
  if (!w || !w->parent) return;
  HWND parent = WinHandle(w->parent);
  HWND other = GetNextDlgGroupItem(parent, hwnd, FALSE);
  // The group is walked as a ring: with A, B, C and B clicked, it visits C, then A, and stops on
  // reaching B. The guard ends the walk if the ring never comes back to hwnd.
  for (int guard = 0; other && other != hwnd && guard < (int)kWinMaxChildren; ++guard) {
    // In CtlButtonProc BM_SETCHECK only stores the value and marks the window dirty, so unchecking
    // a neighbour raises no BN_CLICKED.
    if (Kind(other) == BS_AUTORADIOBUTTON) SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
    other = GetNextDlgGroupItem(parent, other, FALSE);
  }
}

// The check changes before the parent is told, so a BN_CLICKED handler that sends BM_GETCHECK
// reads the new value. Plain check boxes and radios report the click but keep their check; the
// program sets it.
void DoClick(HWND hwnd) {
  ButtonState* s = CtlGet<ButtonState>(hwnd);
  if (!s || !IsWindowEnabled(hwnd)) return;
  LONG_PTR k = Kind(hwnd);
  // An indeterminate box becomes checked, since only BST_CHECKED turns into unchecked.
  if (k == BS_AUTOCHECKBOX) s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  if (k == BS_AUTORADIOBUTTON) {
    s->check = BST_CHECKED;
    UncheckGroup(hwnd);
  }
  CtlDirty(hwnd);
  DlgNotifyCommand(hwnd, BN_CLICKED);
}

}  // namespace

int CtlButtonClick(HWND hwnd) {
  // DoClick ignores a disabled button silently; testing here first lets the caller see -1 instead.
  if (!CtlGet<ButtonState>(hwnd) || !IsWindowEnabled(hwnd)) return -1;
  DoClick(hwnd);
  return 0;
}

LRESULT CtlButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      CtlMake<ButtonState>(hwnd);
      CtlSetDescribe(hwnd, Describe, WC_BUTTON);
      return 0;
    case BM_GETCHECK: {
      ButtonState* s = CtlGet<ButtonState>(hwnd);
      return s ? s->check : 0;
    }
    case BM_SETCHECK: {
      ButtonState* s = CtlGet<ButtonState>(hwnd);
      if (!s) return 0;
      // Only the low two bits are kept, so 5 is stored as 1.
      s->check = (UINT)wParam & 3;
      CtlDirty(hwnd);
      return 0;
    }
    case BM_GETSTATE: {
      ButtonState* s = CtlGet<ButtonState>(hwnd);
      return s ? (s->check | (s->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? 8 : 0)) : 0;
    }
    case BM_SETSTATE:
      if (ButtonState* s = CtlGet<ButtonState>(hwnd)) s->pushed = wParam != 0;
      return 0;
    case BM_SETSTYLE:
      // Replaces the low 16 style bits, where the button kind lives, and keeps the window bits
      // above them.
      if (WinLocalWindow* w = CtlRec(hwnd)) w->style = (w->style & ~(LONG_PTR)0xFFFF) | (LONG_PTR)(wParam & 0xFFFF);
      CtlDirty(hwnd);
      return 0;
    case BM_CLICK:
      DoClick(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
      if (ButtonState* s = CtlGet<ButtonState>(hwnd)) s->pushed = true;
      return 0;
    case WM_LBUTTONUP: {
      ButtonState* s = CtlGet<ButtonState>(hwnd);
      // A release clicks only after a press or a BM_SETSTATE set the flag. It is cleared first, so
      // the parent's handler no longer sees BST_PUSHED.
      if (s && s->pushed) {
        s->pushed = false;
        DoClick(hwnd);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE || wParam == VK_ACTION) DoClick(hwnd);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      WinLocalWindow* w = CtlRec(hwnd);
      if (w && (w->style & BS_NOTIFY)) DlgNotifyCommand(hwnd, msg == WM_SETFOCUS ? BN_SETFOCUS : BN_KILLFOCUS);
      CtlDirty(hwnd);
      return 0;
    }
    case WM_GETDLGCODE: {
      LONG_PTR k = Kind(hwnd);
      if (k == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (k == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(k)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      // Check boxes and group boxes end up here.
      return DLGC_BUTTON;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
