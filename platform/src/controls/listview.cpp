// The list view in report mode: columns (text, width, order, auto-sizing by the text
// measure), rows of texts with a parameter and a state, the notifications of state changes
// and deletions, taps, tap-and-hold, and keys. The header is a child window that answers
// its item count.
#include <algorithm>
#include <vector>

#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "controls/control_util.h"
#include "controls/control_picture.h"
#include "controls/gdi_local.h"
#include "dialog/dialog_local.h"

namespace {

struct Column {
  std::u16string text;
  int width = 0;
  int fmt = LVCFMT_LEFT;
};

// texts is indexed by column number, not by display position, and may be shorter than the column
// list. Read it through TextOf, which covers the missing entries.
struct Item {
  std::vector<std::u16string> texts;  // by column; missing ones are empty
  LPARAM param = 0;
  UINT state = 0;
};

// order lists column indices from left to right and holds each index of cols exactly once; drawing
// and describing index cols with it unchecked. top is the first visible row. items and cols can
// change inside a notification, so references into them must not be kept across one.
struct LvState {
  std::vector<Column> cols;
  std::vector<int> order;
  std::vector<Item> items;
  DWORD ex = 0;
  int top = 0;
  HWND header = nullptr;
};

constexpr size_t kMaxItems = 65536;
constexpr size_t kMaxColumns = 64;
constexpr int kPad = 12;          // text padding inside a column
constexpr size_t kDescribeRows = 64;

// Returns a reference, so the fallback is a static string that outlives the call. A negative or
// too large column reads as empty text.
const std::u16string& TextOf(const Item& it, int col) {
  static const std::u16string empty;
  return col >= 0 && (size_t)col < it.texts.size() ? it.texts[(size_t)col] : empty;
}

bool ValidItem(const LvState* s, WPARAM i) { return (size_t)i < s->items.size(); }

int HeaderHeight(HWND hwnd) {
  WinLocalWindow* w = CtlRec(hwnd);
  return w && (w->style & LVS_NOCOLUMNHEADER) ? 0 : PLAT_TEXT_LINE_PX;
}

// Counts whole rows below the header. The result is at least 1 even in a tiny window, which keeps
// the scrolling sum in LVM_ENSUREVISIBLE from placing top past the wanted row.
int PerPage(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  int n = (r.bottom - HeaderHeight(hwnd)) / PLAT_TEXT_LINE_PX;
  return n > 0 ? n : 1;
}

// Columns and cell texts are written in display order. Rows stop after kDescribeRows, and a
// closing "..." tells that more exist.
void Describe(HWND hwnd, std::string* out) {
  LvState* s = CtlGet<LvState>(hwnd);
  if (!s) return;
  *out += " cols=" + std::to_string(s->cols.size()) + " rows=" + std::to_string(s->items.size()) +
          " top=" + std::to_string(s->top);
  for (int c : s->order) *out += " [" + PlatWideToUtf8(s->cols[(size_t)c].text) + ":" + std::to_string(s->cols[(size_t)c].width) + "]";
  for (size_t i = 0; i < s->items.size() && i < kDescribeRows; ++i) {
    *out += "\n  row " + std::to_string(i);
    for (int c : s->order) *out += " " + CtlQuote(TextOf(s->items[i], c));
    if (s->items[i].state & LVIS_SELECTED) *out += " selected";
    if (s->items[i].state & LVIS_FOCUSED) *out += " focused";
  }
  if (s->items.size() > kDescribeRows) *out += "\n  ...";
}

// The parent runs its handler inside this call and may delete rows or destroy the list. A caller
// that goes on afterwards has to fetch the state again and recheck its index.
LRESULT NotifyChange(HWND hwnd, int index, UINT oldState, UINT newState, LPARAM param) {
  NMLISTVIEW nm{};
  nm.iItem = index;
  nm.uOldState = oldState;
  nm.uNewState = newState;
  nm.uChanged = LVIF_STATE;
  nm.lParam = param;
  return DlgNotify(hwnd, &nm.hdr, LVN_ITEMCHANGED);
}

// Sets the state bits of one row, keeping focus on one row only (and selection on one row
// for LVS_SINGLESEL), with LVN_ITEMCHANGED for every row that changed.
void SetState(HWND hwnd, int index, UINT state, UINT mask) {
  LvState* s = CtlGet<LvState>(hwnd);
  if (!s || !ValidItem(s, (WPARAM)index)) return;
  WinLocalWindow* w = CtlRec(hwnd);
  bool single = w && (w->style & LVS_SINGLESEL);
  // Takes just the bits that are being switched on, since clearing a bit on one row must not
  // disturb the others. Setting focus alone in a single-selection list gives LVIS_FOCUSED here, so
  // the selection elsewhere stays.
  UINT exclusive = (mask & state & LVIS_FOCUSED) | (single ? (mask & state & LVIS_SELECTED) : 0);
  if (exclusive)
    for (size_t i = 0; i < s->items.size(); ++i) {
      if ((int)i == index || !(s->items[i].state & exclusive)) continue;
      UINT old = s->items[i].state;
      // The other rows lose the bit before the target gains it, so a handler called in between may
      // find no row focused or selected.
      s->items[i].state &= ~exclusive;
      NotifyChange(hwnd, (int)i, old, s->items[i].state, s->items[i].param);
      // The handler may have destroyed the list or removed the target row; the change is then
      // dropped.
      if ((s = CtlGet<LvState>(hwnd)) == nullptr || !ValidItem(s, (WPARAM)index)) return;
    }
  Item& it = s->items[(size_t)index];
  UINT old = it.state;
  // Bits outside mask keep their value: state 0 with mask LVIS_SELECTED clears the selection and
  // leaves the focus alone.
  it.state = (it.state & ~mask) | (state & mask);
  CtlDirty(hwnd);
  // Setting a state the row already has sends nothing. The call is last because the handler may
  // remove the row that it refers to.
  if (it.state != old) NotifyChange(hwnd, index, old, it.state, it.param);
}

// Goes through SetState so that each row losing its selection is reported, and fetches the state
// again on every pass because the handlers may change the list. An except of -1 spares no row.
void Deselect(HWND hwnd, int except) {
  LvState* s = CtlGet<LvState>(hwnd);
  for (size_t i = 0; s && i < s->items.size(); ++i) {
    if ((int)i != except && (s->items[i].state & LVIS_SELECTED)) SetState(hwnd, (int)i, 0, LVIS_SELECTED);
    s = CtlGet<LvState>(hwnd);
  }
}

// Tells the parent once that a selection change is complete, after the separate LVN_ITEMCHANGED
// messages for the rows. Callers send it last.
void SelectionSet(HWND hwnd) {
  NMHDR hdr{};
  DlgNotify(hwnd, &hdr, LVN_SELECTIONSET);
}

// Measures every row's text in the column with the list's own font, so the cost grows with the
// number of rows. With texts 40 and 55 wide and a header 70 wide, LVSCW_AUTOSIZE gives 55 + 12 =
// 67 and LVSCW_AUTOSIZE_USEHEADER gives 82.
int ColumnWidthFor(HWND hwnd, LvState* s, int col, int how) {
  HFONT font = (HFONT)SendMessageW(hwnd, WM_GETFONT, 0, 0);
  int widest = 0;
  for (const Item& it : s->items) {
    const std::u16string& t = TextOf(it, col);
    widest = std::max(widest, GdiTextWidth(font, t.c_str(), t.size()));
  }
  if (how == LVSCW_AUTOSIZE_USEHEADER) {
    const std::u16string& h = s->cols[(size_t)col].text;
    widest = std::max(widest, GdiTextWidth(font, h.c_str(), h.size()));
  }
  int width = widest + kPad;
  // The last column with the header's size takes what is left of the list's width.
  if (how == LVSCW_AUTOSIZE_USEHEADER && !s->order.empty() && s->order.back() == col) {
    RECT r;
    GetClientRect(hwnd, &r);
    int others = 0;
    for (int c : s->order)
      if (c != col) others += s->cols[(size_t)c].width;
    // The remainder can widen the column but not shrink it below its text: in a client width of
    // 240 with other columns totalling 100, a width of 82 becomes 140; with others totalling 200
    // it stays 82.
    width = std::max(width, (int)r.right - others);
  }
  return width;
}

// Clears the other selected rows, then selects and focuses this one. Row -1 stands for a tap
// beside the rows: it clears the selection and leaves the focus where it was. Each change notifies
// the parent, so callers must fetch the state again before using it.
void Tap(HWND hwnd, LvState* s, int row) {
  Deselect(hwnd, row);
  if (row >= 0) SetState(hwnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  (void)s;
}

// The middle of the row in client coordinates, counted from the first visible row: row 5 with top
// 3 lies two and a half lines below the header. No check is made that the row is in view.
POINT RowPoint(HWND hwnd, LvState* s, int row) {
  RECT r;
  GetClientRect(hwnd, &r);
  int y = HeaderHeight(hwnd) + (row - s->top) * PLAT_TEXT_LINE_PX + PLAT_TEXT_LINE_PX / 2;
  return POINT{r.right / 2, y};
}

// Gives the new row's index, or -1 for a null record or a full list. A position out of range
// appends. The text goes to column 0; other columns are filled later through SetItemText.
int InsertItem(HWND hwnd, LvState* s, const LVITEMW* it) {
  if (!it || s->items.size() >= kMaxItems) return -1;
  size_t at = it->iItem < 0 || (size_t)it->iItem > s->items.size() ? s->items.size() : (size_t)it->iItem;
  Item row;
  if ((it->mask & LVIF_TEXT) && it->pszText) row.texts.push_back(it->pszText);
  if (it->mask & LVIF_PARAM) row.param = it->lParam;
  if (it->mask & LVIF_STATE) row.state = it->state & it->stateMask;
  s->items.insert(s->items.begin() + (long)at, row);
  CtlDirty(hwnd);
  return (int)at;
}

// Fills just the fields named in the record's mask. The state is cut down to the bits asked for in
// stateMask, so a caller that leaves stateMask at 0 gets 0.
LRESULT GetItem(LvState* s, LVITEMW* it) {
  if (!it || !ValidItem(s, (WPARAM)it->iItem)) return FALSE;
  const Item& row = s->items[(size_t)it->iItem];
  if (it->mask & LVIF_TEXT) CtlCopyOut(TextOf(row, it->iSubItem), it->pszText, it->cchTextMax);
  if (it->mask & LVIF_PARAM) it->lParam = row.param;
  if (it->mask & LVIF_STATE) it->state = row.state & it->stateMask;
  return TRUE;
}

LRESULT SetItemText(HWND hwnd, LvState* s, WPARAM index, const LVITEMW* it) {
  // With no columns yet, sub-item 0 is still accepted, so a row's main text can be set before the
  // first column is inserted.
  if (!it || !ValidItem(s, index) || it->iSubItem < 0 || (size_t)it->iSubItem >= std::max<size_t>(s->cols.size(), 1))
    return FALSE;
  Item& row = s->items[index];
  // Grows the row to reach the column: a row with 1 text that gets sub-item 3 ends with 4, and
  // those for columns 1 and 2 are empty.
  if (row.texts.size() <= (size_t)it->iSubItem) row.texts.resize((size_t)it->iSubItem + 1);
  row.texts[(size_t)it->iSubItem] = it->pszText ? it->pszText : u"";
  CtlDirty(hwnd);
  return TRUE;
}

}  // namespace

// Copies what is needed to draw the visible part, so the result stays valid when the list changes.
// On false, out is left as it was.
bool CtlListViewPicture(HWND hwnd, size_t maxRows, CtlListPicture* out) {
  WinLocalWindow* w = CtlRec(hwnd);
  // The describe function set at WM_CREATE serves as the type check: it shows that the window is a
  // list view before its state is read as LvState.
  LvState* s = w && w->describe == Describe ? CtlGet<LvState>(hwnd) : nullptr;
  if (!s) return false;
  *out = CtlListPicture{};
  out->header = HeaderHeight(hwnd) > 0;
  out->rowHeight = PLAT_TEXT_LINE_PX;
  for (int c : s->order) out->cols.push_back({s->cols[(size_t)c].text, s->cols[(size_t)c].width});
  size_t top = s->top > 0 ? (size_t)s->top : 0;
  for (size_t i = top; i < s->items.size() && i - top < maxRows; ++i) {
    std::vector<std::u16string> texts;
    // Cells are stored in display order, so the entry at a position belongs to out->cols at the
    // same position. rows and selected likewise run in parallel, starting at the top row.
    for (int c : s->order) texts.push_back(TextOf(s->items[i], c));
    out->rows.push_back(std::move(texts));
    out->selected.push_back((s->items[i].state & LVIS_SELECTED) != 0);
  }
  return true;
}

// Acts out a user's tap; row -1 means the empty area. A refused tap gives -1. Otherwise the order
// is focus, row state changes, NM_CLICK, then LVN_SELECTIONSET, and the result is 0 even when a
// handler destroys the list on the way.
int CtlListViewTap(HWND hwnd, int row) {
  LvState* s = CtlGet<LvState>(hwnd);
  if (!s || row < -1 || (row >= 0 && !ValidItem(s, (WPARAM)row)) || !IsWindowEnabled(hwnd)) return -1;
  SetFocus(hwnd);
  Tap(hwnd, s, row);
  // The state changes in Tap have already called the parent, so the old pointer may be dead.
  if ((s = CtlGet<LvState>(hwnd)) == nullptr) return 0;
  NMITEMACTIVATE nm{};
  nm.iItem = row;
  nm.ptAction = row >= 0 ? RowPoint(hwnd, s, row) : POINT{0, 0};
  DlgNotify(hwnd, &nm.hdr, NM_CLICK);
  if (CtlGet<LvState>(hwnd)) SelectionSet(hwnd);
  return 0;
}

// Acts out tap-and-hold, with the same row rules and results as CtlListViewTap. A row that is
// already selected is not tapped again, so a selection of several rows survives for the menu.
int CtlListViewHold(HWND hwnd, int row) {
  LvState* s = CtlGet<LvState>(hwnd);
  if (!s || row < -1 || (row >= 0 && !ValidItem(s, (WPARAM)row)) || !IsWindowEnabled(hwnd)) return -1;
  SetFocus(hwnd);
  // A held row is selected first, as a tap would.
  if (row >= 0 && !(s->items[(size_t)row].state & LVIS_SELECTED)) {
    Tap(hwnd, s, row);
    if (CtlGet<LvState>(hwnd)) SelectionSet(hwnd);
  }
  if ((s = CtlGet<LvState>(hwnd)) == nullptr) return 0;
  NMRGINFO rg{};
  rg.ptAction = row >= 0 ? RowPoint(hwnd, s, row) : POINT{0, 0};
  // For the empty area the -1 becomes 0xFFFFFFFF in this unsigned field.
  rg.dwItemSpec = (DWORD)row;
  // A nonzero answer from the parent ends the gesture here; zero lets the context menu request
  // follow with the same point and row.
  if (DlgNotify(hwnd, &rg.hdr, NM_HOLDQUERY) != 0) return 0;
  NMRGINFO menu = rg;
  DlgNotify(hwnd, &menu.hdr, GN_CONTEXTMENU);
  return 0;
}

// The header keeps no data of its own. It reads the column count from the parent's state, so its
// parent must be a list view; without a parent or state the count is -1.
LRESULT CtlHeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == HDM_GETITEMCOUNT) {
    WinLocalWindow* w = CtlRec(hwnd);
    LvState* s = w && w->parent ? CtlGet<LvState>(WinHandle(w->parent)) : nullptr;
    return s ? (LRESULT)s->cols.size() : -1;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CtlListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The state is made on WM_CREATE. Messages that arrive without a state get the default handling.
  LvState* s = msg == WM_CREATE ? CtlMake<LvState>(hwnd) : CtlGet<LvState>(hwnd);
  if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE: {
      CtlSetDescribe(hwnd, Describe, WC_LISTVIEW);
      RECT r;
      GetClientRect(hwnd, &r);
      s->header = CreateWindowExW(0, WC_HEADER, u"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, HeaderHeight(hwnd), hwnd,
                                  nullptr, nullptr, nullptr);
      return 0;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      // A wParam of 0 means that all style bits are replaced; otherwise just the bits in it
      // change. With 0x21 set, a mask of 0x20 and a value of 0 leave 0x01. The previous styles are
      // returned.
      DWORD old = s->ex, mask = wParam ? (DWORD)wParam : 0xFFFFFFFFu;
      s->ex = (s->ex & ~mask) | ((DWORD)lParam & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return s->ex;
    case LVM_INSERTCOLUMNW: {
      const LVCOLUMNW* c = (const LVCOLUMNW*)lParam;
      if (!c || s->cols.size() >= kMaxColumns) return -1;
      size_t at = (size_t)wParam > s->cols.size() ? s->cols.size() : (size_t)wParam;
      Column col;
      if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
      if (c->mask & LVCF_WIDTH) col.width = c->cx;
      if (c->mask & LVCF_FMT) col.fmt = c->fmt;
      s->cols.insert(s->cols.begin() + (long)at, col);
      // Row texts move with their columns.
      for (Item& it : s->items)
        if (at < it.texts.size()) it.texts.insert(it.texts.begin() + (long)at, std::u16string());
      // The indices after the inserted column have shifted, so the order is rebuilt from left to
      // right. An order set earlier with LVM_SETCOLUMNORDERARRAY does not survive.
      s->order.clear();
      for (size_t i = 0; i < s->cols.size(); ++i) s->order.push_back((int)i);
      CtlDirty(hwnd);
      return (LRESULT)at;
    }
    case LVM_DELETECOLUMN:
      if ((size_t)wParam >= s->cols.size()) return FALSE;
      s->cols.erase(s->cols.begin() + (long)wParam);
      for (Item& it : s->items)
        if ((size_t)wParam < it.texts.size()) it.texts.erase(it.texts.begin() + (long)wParam);
      // The old order may still name the removed index, which would read past the end of cols, so
      // it is rebuilt here as well.
      s->order.clear();
      for (size_t i = 0; i < s->cols.size(); ++i) s->order.push_back((int)i);
      CtlDirty(hwnd);
      return TRUE;
    case LVM_GETCOLUMNW:
    case LVM_SETCOLUMNW: {
      LVCOLUMNW* c = (LVCOLUMNW*)lParam;
      if (!c || (size_t)wParam >= s->cols.size()) return FALSE;
      Column& col = s->cols[wParam];
      if (msg == LVM_GETCOLUMNW) {
        if (c->mask & LVCF_TEXT) CtlCopyOut(col.text, c->pszText, c->cchTextMax);
        if (c->mask & LVCF_WIDTH) c->cx = col.width;
        if (c->mask & LVCF_FMT) c->fmt = col.fmt;
        if (c->mask & LVCF_SUBITEM) c->iSubItem = (int)wParam;
      } else {
        if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
        if (c->mask & LVCF_WIDTH) col.width = c->cx;
        if (c->mask & LVCF_FMT) col.fmt = c->fmt;
        CtlDirty(hwnd);
      }
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      return (size_t)wParam < s->cols.size() ? s->cols[wParam].width : 0;
    case LVM_SETCOLUMNWIDTH: {
      if ((size_t)wParam >= s->cols.size()) return FALSE;
      // The width travels in the low 16 bits and must be sign-extended, because the auto-size
      // codes are negative: 0xFFFE becomes -2, which is LVSCW_AUTOSIZE_USEHEADER. Other negative
      // widths end up as 0.
      int cx = (int)(short)LOWORD(lParam);
      s->cols[wParam].width = cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER
                                  ? ColumnWidthFor(hwnd, s, (int)wParam, cx)
                                  : std::max(cx, 0);
      CtlDirty(hwnd);
      return TRUE;
    }
    case LVM_GETHEADER:
      return (LRESULT)s->header;
    case LVM_SETCOLUMNORDERARRAY: {
      const int* order = (const int*)lParam;
      if (!order || wParam != s->cols.size()) return FALSE;
      std::vector<int> seen(s->cols.size(), 0);
      for (size_t i = 0; i < wParam; ++i) {
        // The range test, the duplicate test and the exact count together prove that each column
        // appears once: {0, 2, 2} fails at its third entry. The whole array is checked before any
        // of it is stored, so a bad one leaves the order unchanged.
        if (order[i] < 0 || (size_t)order[i] >= s->cols.size() || seen[(size_t)order[i]]++) return FALSE;
      }
      s->order.assign(order, order + wParam);
      CtlDirty(hwnd);
      return TRUE;
    }
    case LVM_GETCOLUMNORDERARRAY: {
      int* order = (int*)lParam;
      // The caller's count is the capacity of its array. A larger one is accepted, and the entries
      // beyond the columns are not written.
      if (!order || wParam < s->order.size()) return FALSE;
      for (size_t i = 0; i < s->order.size(); ++i) order[i] = s->order[i];
      return TRUE;
    }
    case LVM_INSERTITEMW:
      return InsertItem(hwnd, s, (const LVITEMW*)lParam);
    case LVM_GETITEMW:
      return GetItem(s, (LVITEMW*)lParam);
    case LVM_SETITEMW: {
      const LVITEMW* it = (const LVITEMW*)lParam;
      if (!it || !ValidItem(s, (WPARAM)it->iItem)) return FALSE;
      if (it->mask & LVIF_TEXT) SetItemText(hwnd, s, (WPARAM)it->iItem, it);
      if ((s = CtlGet<LvState>(hwnd)) && (it->mask & LVIF_PARAM)) s->items[(size_t)it->iItem].param = it->lParam;
      // The state goes last so that the LVN_ITEMCHANGED handler already sees the new text and
      // parameter.
      if (it->mask & LVIF_STATE) SetState(hwnd, it->iItem, it->state, it->stateMask);
      return TRUE;
    }
    case LVM_SETITEMTEXTW:
      return SetItemText(hwnd, s, wParam, (const LVITEMW*)lParam);
    case LVM_GETITEMTEXTW: {
      LVITEMW* it = (LVITEMW*)lParam;
      if (!it || !ValidItem(s, wParam)) return 0;
      return CtlCopyOut(TextOf(s->items[wParam], it->iSubItem), it->pszText, it->cchTextMax);
    }
    case LVM_GETITEMCOUNT:
      return (LRESULT)s->items.size();
    case LVM_GETSELECTEDCOUNT: {
      LRESULT n = 0;
      for (const Item& it : s->items) n += (it.state & LVIS_SELECTED) ? 1 : 0;
      return n;
    }
    case LVM_GETNEXTITEM: {
      // Both bits must be present when both are asked for. With neither, every row matches, which
      // simply steps to the next row.
      UINT want = (UINT)lParam & (LVNI_SELECTED | LVNI_FOCUSED);
      int start = (int)wParam;
      // The search begins after the given row: 4 starts at 5, and -1 starts at 0.
      for (size_t i = start < 0 ? 0 : (size_t)start + 1; i < s->items.size(); ++i)
        if ((s->items[i].state & want) == want) return (LRESULT)i;
      return -1;
    }
    case LVM_GETITEMSTATE:
      return ValidItem(s, wParam) ? (LRESULT)(s->items[wParam].state & (UINT)lParam) : 0;
    case LVM_SETITEMSTATE: {
      const LVITEMW* it = (const LVITEMW*)lParam;
      if (!it) return FALSE;
      // Row -1 applies the state to every row. The loop fetches the list anew each time because
      // each change may run a handler in the parent.
      if ((int)wParam == -1) {
        for (size_t i = 0; (s = CtlGet<LvState>(hwnd)) && i < s->items.size(); ++i)
          SetState(hwnd, (int)i, it->state, it->stateMask);
        return TRUE;
      }
      if (!ValidItem(s, wParam)) return FALSE;
      SetState(hwnd, (int)wParam, it->state, it->stateMask);
      return TRUE;
    }
    case LVM_DELETEITEM: {
      if (!ValidItem(s, wParam)) return FALSE;
      NMLISTVIEW nm{};
      nm.iItem = (int)wParam;
      nm.lParam = s->items[wParam].param;
      // Sent while the row still exists, so the parent can read it and release whatever its
      // parameter refers to. The handler may change the list, hence the second check below.
      DlgNotify(hwnd, &nm.hdr, LVN_DELETEITEM);
      if ((s = CtlGet<LvState>(hwnd)) == nullptr || !ValidItem(s, wParam)) return FALSE;
      bool wasSelected = s->items[wParam].state & LVIS_SELECTED;
      s->items.erase(s->items.begin() + (long)wParam);
      // Keeps top on an existing row when the end of the list is deleted: with 5 rows and top 4,
      // deleting one leaves 4 rows and top 3.
      if (s->top > 0 && (size_t)s->top >= s->items.size()) s->top = (int)s->items.size() - 1;
      CtlDirty(hwnd);
      if (wasSelected) SelectionSet(hwnd);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      NMLISTVIEW nm{};
      // One notification with index -1 stands for the whole list; the rows get no LVN_DELETEITEM
      // of their own. They are still readable while the handler runs.
      nm.iItem = -1;
      DlgNotify(hwnd, &nm.hdr, LVN_DELETEALLITEMS);
      if ((s = CtlGet<LvState>(hwnd)) == nullptr) return FALSE;
      bool anySelected = false;
      // Has to be read before the rows are cleared, since it decides whether the selection is
      // reported as changed.
      for (const Item& it : s->items) anySelected |= (it.state & LVIS_SELECTED) != 0;
      s->items.clear();
      s->top = 0;
      CtlDirty(hwnd);
      if (anySelected) SelectionSet(hwnd);
      return TRUE;
    }
    case LVM_ENSUREVISIBLE: {
      if (!ValidItem(s, wParam)) return FALSE;
      int i = (int)wParam, page = PerPage(hwnd);
      // Scrolls as little as possible. With 5 rows to a page and top 0, asking for row 7 sets top
      // to 3, which shows rows 3 to 7; a row already in view moves nothing.
      if (i < s->top) s->top = i;
      else if (i >= s->top + page) s->top = i - page + 1;
      CtlDirty(hwnd);
      return TRUE;
    }
    case LVM_GETTOPINDEX:
      return s->top;
    case LVM_GETCOUNTPERPAGE:
      return PerPage(hwnd);
    case LVM_FINDITEMW: {
      const LVFINDINFOW* f = (const LVFINDINFOW*)lParam;
      if (!f) return -1;
      int start = (int)wParam;
      // Starts after the given row, or at row 0 for -1. When both flags are set, a match on either
      // the parameter or the text of column 0 is enough.
      for (size_t i = start < 0 ? 0 : (size_t)start + 1; i < s->items.size(); ++i) {
        if ((f->flags & LVFI_PARAM) && s->items[i].param == f->lParam) return (LRESULT)i;
        if ((f->flags & LVFI_STRING) && f->psz && !WStrICmp(TextOf(s->items[i], 0).c_str(), f->psz))
          return (LRESULT)i;
      }
      return -1;
    }
    case WM_KEYDOWN: {
      int n = (int)s->items.size();
      if (!n) return 0;
      // Gives -1 when no row has the focus, and then either Up or Down leads to row 0.
      int focus = (int)SendMessageW(hwnd, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
      int to = focus;
      if (wParam == VK_DOWN) to = focus + 1 < n ? focus + 1 : n - 1;
      if (wParam == VK_UP) to = focus > 0 ? focus - 1 : 0;
      // Reports the key to the parent and leaves the selection as it is; the parent finds the row
      // by asking for the focused one.
      if (wParam == VK_RETURN || wParam == VK_ACTION) {
        NMHDR hdr{};
        DlgNotify(hwnd, &hdr, NM_RETURN);
        return 0;
      }
      // At either end the target equals the focused row, so no selection messages are sent.
      if (to != focus && to >= 0) {
        Tap(hwnd, s, to);
        SendMessageW(hwnd, LVM_ENSUREVISIBLE, (WPARAM)to, FALSE);
        SelectionSet(hwnd);
      }
      return 0;
    }
    case WM_SIZE:
      // Keeps the header as wide as the list. The handle is null until WM_CREATE has made the
      // child.
      if (s->header) MoveWindow(s->header, 0, 0, LOWORD(lParam), HeaderHeight(hwnd), FALSE);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
