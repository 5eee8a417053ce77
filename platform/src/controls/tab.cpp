// The tab control of a property sheet: the page captions, the current tab, and a tap that
// asks (TCN_SELCHANGING) and then tells (TCN_SELCHANGE) the sheet.
#include "controls/tab_local.h"

#include <vector>

#include "qnzplat/kernel.h"
#include "controls/control_util.h"
#include "dialog/dialog_local.h"

namespace {

struct TabState {
  std::vector<std::u16string> items;
  // Index into items, or -1 while no tab is current.
  int cur = -1;
  bool bottom = false;
};

void Describe(HWND hwnd, std::string* out) {
  TabState* s = CtlGet<TabState>(hwnd);
  if (!s) return;
  *out += s->bottom ? " tabs=bottom" : " tabs=top";
  for (size_t i = 0; i < s->items.size(); ++i)
    *out += std::string(" ") + ((int)i == s->cur ? "*" : "") + CtlQuote(s->items[i]);
}

}  // namespace

void CtlTabSetItems(HWND hwnd, const std::vector<std::u16string>& items, bool bottom) {
  TabState* s = CtlGet<TabState>(hwnd);
  if (!s) return;
  s->items = items;
  s->bottom = bottom;
  // With cur at 3 and a new list of two captions, 3 >= 2 drops the choice to -1. An index that
  // still fits is kept, even when its caption has changed.
  if (s->cur >= (int)items.size()) s->cur = -1;
  CtlDirty(hwnd);
}

// Answers -1 when the tap cannot count (no state, index out of range, control disabled) and 0
// otherwise. A refusal by the parent also gives 0, so 0 does not prove that the page changed.
int CtlTabChoose(HWND hwnd, int index) {
  TabState* s = CtlGet<TabState>(hwnd);
  if (!s || index < 0 || (size_t)index >= s->items.size() || !IsWindowEnabled(hwnd)) return -1;
  if (index == s->cur) return 0;
  NMHDR hdr{};
  if (DlgNotify(hwnd, &hdr, TCN_SELCHANGING)) return 0;  // the sheet kept its page
  // The parent's handler may have destroyed the control, so the pointer taken before the
  // notification is no longer usable and is fetched again.
  if ((s = CtlGet<TabState>(hwnd)) == nullptr) return 0;
  s->cur = index;
  CtlDirty(hwnd);
  NMHDR done{};
  DlgNotify(hwnd, &done, TCN_SELCHANGE);
  return 0;
}

LRESULT CtlTabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TabState* s = msg == WM_CREATE ? CtlMake<TabState>(hwnd) : CtlGet<TabState>(hwnd);
  if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE:
      CtlSetDescribe(hwnd, Describe, WC_TABCONTROL);
      return 0;
    case TCM_GETITEMCOUNT:
      return (LRESULT)s->items.size();
    case TCM_GETCURSEL:
      return s->cur;
    case TCM_SETCURSEL: {
      int old = s->cur;
      // The unsigned compare also rejects a negative index, since -1 becomes a huge value. Unlike
      // CtlTabChoose, this path notifies nobody.
      if ((size_t)wParam >= s->items.size()) return -1;
      s->cur = (int)wParam;
      CtlDirty(hwnd);
      return old;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
