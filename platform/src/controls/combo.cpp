// The drop-down list combo box: rows with data, a current row, and CBN_SELCHANGE only when
// the user picks a row (never for CB_SETCURSEL).
#include <vector>

#include "qnzplat/kernel.h"
#include "controls/control_util.h"
#include "controls/control_picture.h"
#include "dialog/dialog_local.h"

namespace {

// Stores the rows and the current index of each combo window and serves the CB_ messages from
// them. Arrow keys and CtlComboChoose are the user's ways to pick a row, and both go through
// UserPick, which notifies the parent; the CB_ messages change state silently. Inserting, deleting
// and resetting rows also adjust the current index, so that it follows its row or becomes -1. The
// state is made at WM_CREATE, and without it a message goes to DefWindowProcW.
struct Row {
  std::u16string text;
  LPARAM data = 0;
};

struct ComboState {
  std::vector<Row> rows;
  int cur = -1;
  bool dropped = false;
};

// Adding beyond this count answers CB_ERR, which also keeps row indexes well inside the range of
// int.
constexpr size_t kMaxRows = 32768;

void Describe(HWND hwnd, std::string* out) {
  ComboState* s = CtlGet<ComboState>(hwnd);
  if (!s) return;
  *out += " rows=" + std::to_string(s->rows.size()) + " cur=" + std::to_string(s->cur);
  if (s->cur >= 0) *out += " sel=" + CtlQuote(s->rows[(size_t)s->cur].text);
}

// An index of -1 converts to a huge unsigned value, so this one comparison rejects negative and
// past-the-end rows alike.
bool Valid(const ComboState* s, WPARAM i) { return (size_t)i < s->rows.size(); }

void UserPick(HWND hwnd, ComboState* s, int row) {
  // Set before the notification, so a handler that asks CB_GETCURSEL gets the new row.
  s->cur = row;
  CtlDirty(hwnd);
  DlgNotifyCommand(hwnd, CBN_SELCHANGE);
}

}  // namespace

bool CtlComboPicture(HWND hwnd, std::u16string* current) {
  WinLocalWindow* w = CtlRec(hwnd);
  // CtlGet casts without checking the type, so the describe function is compared first to prove
  // that the window is a combo.
  ComboState* s = w && w->describe == Describe ? CtlGet<ComboState>(hwnd) : nullptr;
  if (!s) return false;
  current->clear();
  // With no current row the answer is still true, with an empty text.
  if (Valid(s, (WPARAM)s->cur)) *current = s->rows[(size_t)s->cur].text;
  return true;
}

int CtlComboChoose(HWND hwnd, int row) {
  ComboState* s = CtlGet<ComboState>(hwnd);
  if (!s || row < 0 || !Valid(s, (WPARAM)row) || !IsWindowEnabled(hwnd)) return -1;
  DlgNotifyCommand(hwnd, CBN_DROPDOWN);
  // The parent's CBN_DROPDOWN handler may have destroyed the window, so the state is fetched again
  // rather than reusing the old pointer.
  if ((s = CtlGet<ComboState>(hwnd)) == nullptr) return -1;
  UserPick(hwnd, s, row);
  DlgNotifyCommand(hwnd, CBN_CLOSEUP);
  return 0;
}

LRESULT CtlComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ComboState* s = msg == WM_CREATE ? CtlMake<ComboState>(hwnd) : CtlGet<ComboState>(hwnd);
  if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE:
      CtlSetDescribe(hwnd, Describe, WC_COMBOBOX);
      return 0;
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      if (!lParam || s->rows.size() >= kMaxRows) return CB_ERR;
      // A negative index or one past the end appends: with 3 rows, index 7 inserts at 3.
      size_t at = msg == CB_ADDSTRING || (int)wParam < 0 || (size_t)wParam > s->rows.size() ? s->rows.size()
                                                                                              : (size_t)wParam;
      s->rows.insert(s->rows.begin() + (long)at, Row{(LPCWSTR)lParam, 0});
      // A row put at or before the current one pushes it down: with cur 2, inserting at 1 makes it
      // 3.
      if (s->cur >= (int)at && msg == CB_INSERTSTRING) ++s->cur;
      CtlDirty(hwnd);
      return (LRESULT)at;
    }
    case CB_DELETESTRING:
      if (!Valid(s, wParam)) return CB_ERR;
      s->rows.erase(s->rows.begin() + (long)wParam);
      // With cur 2, deleting row 2 clears the selection, deleting row 0 makes it 1, and deleting
      // row 4 leaves it alone.
      if (s->cur == (int)wParam) s->cur = -1;
      else if (s->cur > (int)wParam) --s->cur;
      CtlDirty(hwnd);
      return (LRESULT)s->rows.size();
    case CB_RESETCONTENT:
      s->rows.clear();
      s->cur = -1;
      CtlDirty(hwnd);
      return 0;
    case CB_GETCOUNT:
      return (LRESULT)s->rows.size();
    case CB_GETCURSEL:
      return s->cur;
    case CB_SETCURSEL:
      // -1 clears the selection; a row out of range clears it too and answers CB_ERR.
      if ((int)wParam == -1 || !Valid(s, wParam)) {
        s->cur = -1;
        CtlDirty(hwnd);
        return CB_ERR;
      }
      s->cur = (int)wParam;
      CtlDirty(hwnd);
      return s->cur;
    case CB_GETLBTEXT:
      if (!Valid(s, wParam) || !lParam) return CB_ERR;
      {
        const std::u16string& t = s->rows[wParam].text;
        // No size is passed, so the caller's buffer must hold the text plus a terminator, one unit
        // more than CB_GETLBTEXTLEN answers.
        for (size_t i = 0; i < t.size(); ++i) ((LPWSTR)lParam)[i] = t[i];
        ((LPWSTR)lParam)[t.size()] = 0;
        return (LRESULT)t.size();
      }
    case CB_GETLBTEXTLEN:
      return Valid(s, wParam) ? (LRESULT)s->rows[wParam].text.size() : CB_ERR;
    case CB_GETITEMDATA:
      return Valid(s, wParam) ? s->rows[wParam].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!Valid(s, wParam)) return CB_ERR;
      s->rows[wParam].data = lParam;
      return 0;
    case CB_SHOWDROPDOWN:
      s->dropped = wParam != 0;
      return TRUE;
    case WM_KEYDOWN: {
      int n = (int)s->rows.size();
      int to = s->cur;
      // Movement stops at both ends. With nothing selected, down or up picks row 0, and an empty
      // list stays at -1.
      if (wParam == VK_DOWN || wParam == VK_RIGHT) to = s->cur + 1 < n ? s->cur + 1 : s->cur;
      if (wParam == VK_UP || wParam == VK_LEFT) to = s->cur > 0 ? s->cur - 1 : (n ? 0 : -1);
      // A key that does not move the row sends no CBN_SELCHANGE.
      if (to != s->cur && to >= 0) UserPick(hwnd, s, to);
      return 0;
    }
    case WM_GETDLGCODE:
      // Asks the dialog code to leave the arrow keys to the combo instead of moving the focus with
      // them.
      return DLGC_WANTARROWS;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
