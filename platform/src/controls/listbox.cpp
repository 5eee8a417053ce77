// The list box, used as a spinner: rows, a current row, and the arrow keys stepping the
// selection (left and up to the previous row, right and down to the next). LBN_SELCHANGE
// goes to the parent for a user's change when the box has LBS_NOTIFY.
#include <vector>

#include "qnzplat/kernel.h"
#include "controls/control_util.h"
#include "dialog/dialog_local.h"

namespace {

// A row's text and the caller's LB_SETITEMDATA value, kept together so that both move when rows
// are inserted or deleted.
struct Row {
  std::u16string text;
  LPARAM data = 0;
};

// cur is an index into rows, or -1 when nothing is selected. Code that changes rows must adjust
// cur in the same step, because Describe indexes rows with it after checking just that it is not
// negative.
struct ListBoxState {
  std::vector<Row> rows;
  int cur = -1;
};

constexpr size_t kMaxRows = 32768;

void Describe(HWND hwnd, std::string* out) {
  ListBoxState* s = CtlGet<ListBoxState>(hwnd);
  if (!s) return;
  *out += " rows=" + std::to_string(s->rows.size()) + " cur=" + std::to_string(s->cur);
  if (s->cur >= 0) *out += " sel=" + CtlQuote(s->rows[(size_t)s->cur].text);
}

// A negative index turns into a huge unsigned number in the cast, so this one comparison rejects
// both ends of the range.
bool Valid(const ListBoxState* s, WPARAM i) { return (size_t)i < s->rows.size(); }

// The path for changes made by the user. cur is stored before the parent hears of it, so a handler
// that asks for LB_GETCURSEL gets the new row. The notification comes last because the parent may
// do anything in it, and s is not touched afterwards.
void UserPick(HWND hwnd, ListBoxState* s, int row) {
  s->cur = row;
  CtlDirty(hwnd);
  WinLocalWindow* w = CtlRec(hwnd);
  if (w && (w->style & LBS_NOTIFY)) DlgNotifyCommand(hwnd, LBN_SELCHANGE);
}

}  // namespace

// Picks a row as a user would, for a caller outside the window procedure. A missing state, a bad
// row or a disabled box gives -1. Picking the row that is already current still notifies the
// parent, unlike an arrow key that cannot move.
int CtlListBoxChoose(HWND hwnd, int row) {
  ListBoxState* s = CtlGet<ListBoxState>(hwnd);
  if (!s || row < 0 || !Valid(s, (WPARAM)row) || !IsWindowEnabled(hwnd)) return -1;
  UserPick(hwnd, s, row);
  return 0;
}

LRESULT CtlListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ListBoxState* s = msg == WM_CREATE ? CtlMake<ListBoxState>(hwnd) : CtlGet<ListBoxState>(hwnd);
  if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE:
      CtlSetDescribe(hwnd, Describe, WC_LISTBOX);
      return 0;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      if (!lParam || s->rows.size() >= kMaxRows) return LB_ERR;
      // A negative or too large position appends: with 3 rows, inserting at 7 gives index 3, which
      // is also the value returned.
      size_t at = msg == LB_ADDSTRING || (int)wParam < 0 || (size_t)wParam > s->rows.size() ? s->rows.size()
                                                                                              : (size_t)wParam;
      s->rows.insert(s->rows.begin() + (long)at, Row{(LPCWSTR)lParam, 0});
      // A row put at or before the current one pushes it down, so cur follows: with cur 2,
      // inserting at 1 makes it 3. A cur of -1 is below every position and stays.
      if (s->cur >= (int)at && msg == LB_INSERTSTRING) ++s->cur;
      CtlDirty(hwnd);
      return (LRESULT)at;
    }
    case LB_DELETESTRING:
      if (!Valid(s, wParam)) return LB_ERR;
      s->rows.erase(s->rows.begin() + (long)wParam);
      // Deleting the current row leaves no selection, and deleting an earlier one moves cur up by
      // one so that it still names the same row.
      if (s->cur == (int)wParam) s->cur = -1;
      else if (s->cur > (int)wParam) --s->cur;
      CtlDirty(hwnd);
      return (LRESULT)s->rows.size();
    case LB_RESETCONTENT:
      s->rows.clear();
      s->cur = -1;
      CtlDirty(hwnd);
      return 0;
    case LB_GETCOUNT:
      return (LRESULT)s->rows.size();
    case LB_GETCURSEL:
      return s->cur;
    case LB_SETCURSEL:
      // Both -1 and a row out of range clear the selection; the return value tells them apart. The
      // parent gets no LBN_SELCHANGE for changes made by message.
      if ((int)wParam == -1 || !Valid(s, wParam)) {
        s->cur = -1;
        CtlDirty(hwnd);
        return (int)wParam == -1 ? 0 : LB_ERR;
      }
      s->cur = (int)wParam;
      CtlDirty(hwnd);
      return s->cur;
    case LB_GETTEXT:
      if (!Valid(s, wParam) || !lParam) return LB_ERR;
      {
        // The message carries no buffer size, so the caller must provide LB_GETTEXTLEN units plus
        // one for the closing zero.
        const std::u16string& t = s->rows[wParam].text;
        for (size_t i = 0; i < t.size(); ++i) ((LPWSTR)lParam)[i] = t[i];
        ((LPWSTR)lParam)[t.size()] = 0;
        return (LRESULT)t.size();
      }
    case LB_GETTEXTLEN:
      return Valid(s, wParam) ? (LRESULT)s->rows[wParam].text.size() : LB_ERR;
    case LB_GETITEMDATA:
      return Valid(s, wParam) ? s->rows[wParam].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!Valid(s, wParam)) return LB_ERR;
      s->rows[wParam].data = lParam;
      return 0;
    case WM_KEYDOWN: {
      int n = (int)s->rows.size();
      if (!n) return 0;
      int to = s->cur;
      // With no selection (cur -1) either direction lands on row 0. At the ends the target equals
      // cur, so nothing is sent: with 3 rows and cur 2, Down gives 2 again.
      if (wParam == VK_RIGHT || wParam == VK_DOWN) to = s->cur + 1 < n ? s->cur + 1 : n - 1;
      if (wParam == VK_LEFT || wParam == VK_UP) to = s->cur > 0 ? s->cur - 1 : 0;
      if (to != s->cur) UserPick(hwnd, s, to);
      return 0;
    }
    // Asks the dialog keyboard handling to leave the arrow keys to the box instead of moving the
    // focus between controls.
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
