// The quarantine page: the list over the quarantine, its commands, the rescan, the size
// limit and the trim.
#include "ui/quarantine/quarantine_viewer_dlg.h"

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/files.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "scheduler/av_scheduler.h"
#include "ui/app/my_module.h"
#include "ui/framework/property_sheet.h"
#include "ui/list/wait_cursor.h"
#include "ui/sheets/page_list.h"
#include "ui/quarantine/quarantine_texts.h"
#include "util/app_text.h"
#include "util/app_time.h"

namespace {

constexpr int kColumns = 6;
const int kColumnWidths[kColumns] = {110, 60, 70, 60, 60, 60};
const int kColumnHeaders[kColumns] = {19, 70, 26, 71, 72, 73};
// Displayed: name, date, status, size, threat, folder.
const int kColumnOrder[kColumns] = {0, 2, 3, 5, 4, 1};
constexpr int kTextChars = 261;
constexpr int kLineChars = 256;
constexpr int kLargestLimitKb = 2048;
constexpr int kLimitStepKb = 32;
// Bounds the rows WriteRow inserts, and also ends the selection walk and the trim loop should
// either fail to finish by itself.
constexpr int kMaxRows = 4096;
constexpr int kStatusInfected = 1;
constexpr int kStatusClean = 2;
constexpr UINT kPopupButton = 11;
constexpr UINT kPopupHold = 12;

// Counts each item visited, but adds only positive sizes, so an item whose size comes back
// negative still appears in the count without lowering the total.
struct Counter : AVQuarantine::ItemCallback {
  explicit Counter(AVQuarantine* q) : q(q) {}
  int Visit(QuarantineItem* item) override {
    ++count;
    const int64_t size = q->GetItemSize(item);
    if (size > 0) total += size;
    return 0;
  }
  AVQuarantine* q;
  int64_t count = 0;
  int64_t total = 0;
};

}  // namespace

QuarantineViewerDlg::QuarantineViewerDlg() : SheetPage<QuarantineViewerDlg>(0, 169, 108, 156) {
  rescan_.SetQuiet(1);
  rescan_.SetListener(this);
}

// Each queue entry and a pending rescan own one reference. OnDestroy empties the queue but leaves
// rescanItem_ to OnScanEnded, so what is still held when the object goes is released here.
QuarantineViewerDlg::~QuarantineViewerDlg() {
  for (auto& q : queue_) QuarantineItemRelease(q.second);
  if (rescanItem_) QuarantineItemRelease(rescanItem_);
}

// Looks the monitor up anew at each call and returns null when the hub or its scheduler is not
// available, so callers test the result before using it.
ChangeMonitor* QuarantineViewerDlg::Monitor() {
  HubRef hub;
  gModule.GetServer(&hub);
  if (!hub.object()) return nullptr;
  ComponentRef<AVScheduler> scheduler;
  hub.object()->GetScheduler(&scheduler);
  return scheduler.object() ? scheduler.object()->monitor() : nullptr;
}

LRESULT QuarantineViewerDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitFullScreen();
  AddMenuBar(kMenuBar, 0);
  SelectMenuBar(kMenuBar, TRUE);
  HubRef hub;
  gModule.GetServer(&hub);
  if (hub.object()) hub.object()->GetQuarantine(&quarantine_);
  // The success of Advise is kept so that OnDestroy calls Unadvise only for a registration that
  // was made.
  if (AVQuarantine* q = quarantine_.object()) advised_ = q->Advise(this) == 1;
  gModule.AddMessageFilter(this);
  menuButton_.SubclassWindow(::GetDlgItem(m_hWnd, kActionsButton));
  list_ = ::GetDlgItem(m_hWnd, kList);
  sizeList_ = ::GetDlgItem(m_hWnd, kSizeList);
  SetUpListColumns(list_, kColumns, kColumnWidths, kColumnHeaders, kColumnOrder);
  // Bold labels: the font of 1224 at weight 700.
  HFONT base = (HFONT)::SendMessageW(::GetDlgItem(m_hWnd, 1224), WM_GETFONT, 0, 0);
  LOGFONTW font{};
  // The label font is copied and only its weight changed, so face and height still match the rest
  // of the page. If either call fails, the controls keep the font they have.
  if (base && GetObjectW(base, sizeof font, &font)) {
    font.lfWeight = 700;
    boldFont_ = CreateFontIndirectW(&font);
    if (boldFont_) {
      ::SendMessageW(::GetDlgItem(m_hWnd, 1102), WM_SETFONT, (WPARAM)boldFont_, FALSE);
      ::SendMessageW(::GetDlgItem(m_hWnd, kActionsButton), WM_SETFONT, (WPARAM)boldFont_, FALSE);
    }
  }
  Populate();
  FillSizeList();
  RefreshStatus();
  RefreshTotals();
  RefreshMenuBar();
  return TRUE;
}

LRESULT QuarantineViewerDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyAllMenuBars();
  gModule.RemoveMessageFilter(this);
  // Once Unadvise returns no report is running: the queue is the page's alone.
  if (advised_ && quarantine_.object()) quarantine_.object()->Unadvise(this);
  advised_ = false;
  {
    // The queue's references are dropped without touching the list, because the rows hold
    // references of their own, which DeleteAllRows releases next. That needs list_ to be valid
    // still, so the handles are cleared only afterwards.
    std::lock_guard<std::mutex> hold(queueLock_);
    for (auto& q : queue_) QuarantineItemRelease(q.second);
    queue_.clear();
  }
  DeleteAllRows();
  quarantine_.Release();
  list_ = nullptr;
  sizeList_ = nullptr;
  handled = FALSE;
  return 0;
}

// The font is deleted only after the window's last message, because the child controls given it by
// WM_SETFONT go on using it until they are destroyed.
void QuarantineViewerDlg::OnFinalMessage(HWND) {
  if (boldFont_) DeleteObject(boldFont_);
  boldFont_ = nullptr;
}

void QuarantineViewerDlg::OnLayoutChanged() {
  RefreshTotals();
  RefreshStatus();
}

BOOL QuarantineViewerDlg::OnSetActive() {
  ShowMenuBar(TRUE);
  return TRUE;
}

BOOL QuarantineViewerDlg::OnKillActive() {
  ShowMenuBar(FALSE);
  return TRUE;
}

LRESULT QuarantineViewerDlg::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
  ::DestroyWindow(m_hWnd);
  return 0;
}

LRESULT QuarantineViewerDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  ::DestroyWindow(m_hWnd);
  return 0;
}

// --- The listener and the queue ---

void QuarantineViewerDlg::Queue(QuarantineItem* item, UINT message) {
  if (!item) return;
  // The reference is taken before the item enters the queue, so it stays alive until DrainQueue,
  // OnDestroy or the destructor lets go of it.
  QuarantineItemAddRef(item);
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    // Only the entry that finds the queue empty posts a message. Three reports arriving before the
    // page reacts make three entries and one message, and that one drain handles them all.
    post = queue_.empty();
    queue_.emplace_back(message, item);
  }
  HWND page = m_hWnd;
  if (post && page) ::PostMessageW(page, message, 0, 0);
}

void QuarantineViewerDlg::OnItemAdded(QuarantineItem* item) { Queue(item, kItemAdded); }
void QuarantineViewerDlg::OnItemChanged(QuarantineItem* item) { Queue(item, kItemChanged); }

void QuarantineViewerDlg::DrainQueue() {
  std::vector<std::pair<UINT, QuarantineItem*>> taken;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    // Swapping the vector out keeps the lock short: the list and quarantine calls below run
    // without it, and a report arriving meanwhile finds an empty queue and posts its own message.
    taken.swap(queue_);
  }
  bool changed = false;
  for (auto& q : taken) {
    // A report may be out of step with the list. An added item may already have been listed by
    // Populate and is not inserted twice, and a changed item with no row is skipped.
    const int row = FindRow(q.second);
    if (q.first == kItemAdded) {
      if (row < 0) WriteRow(-1, q.second);
    } else if (row >= 0) {
      WriteRow(row, q.second);
      changed = true;
    }
    // This drops the queue's reference only. A row inserted by WriteRow has taken its own.
    QuarantineItemRelease(q.second);
  }
  if (!taken.empty()) {
    if (changed) RefreshStatus();
    RefreshTotals();
    RefreshMenuBar();
  }
}

LRESULT QuarantineViewerDlg::OnItemsQueued(UINT, WPARAM, LPARAM, BOOL&) {
  DrainQueue();
  return 0;
}

// --- Rows ---

QuarantineItem* QuarantineViewerDlg::RowItem(int row) const {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  // The pointer returned is borrowed: it is the row's reference that keeps the item alive, so a
  // caller that may remove the row and still use the item must add one first.
  if (!::SendMessageW(list_, LVM_GETITEMW, 0, (LPARAM)&item)) return nullptr;
  return (QuarantineItem*)item.lParam;
}

int QuarantineViewerDlg::FindRow(QuarantineItem* item) const {
  // Rows are matched by the item pointer stored with them, not by text, so two items with the same
  // file name stay distinct. The result is -1 when the item has no row.
  LVFINDINFOW find{};
  find.flags = LVFI_PARAM;
  find.lParam = (LPARAM)item;
  return (int)::SendMessageW(list_, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
}

std::vector<QuarantineItem*> QuarantineViewerDlg::ListedItems() const {
  std::vector<QuarantineItem*> out;
  const int rows = (int)::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0);
  for (int i = 0; i < rows; ++i) out.push_back(RowItem(i));
  return out;
}

// An index that names an existing row rewrites its cells; any other index inserts. DrainQueue
// passes -1 and puts the item at the top, while Populate passes 0, 1, 2 and so on, each equal to
// the current row count, and so appends.
void QuarantineViewerDlg::WriteRow(int row, QuarantineItem* item) {
  AVQuarantine* q = quarantine_.object();
  if (!q || !item) return;
  const int rows = (int)::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0);
  WCHAR text[kTextChars] = {};
  if (row < 0 || row >= rows) {
    // A full list takes no more rows. The item stays in the quarantine and in the totals, which
    // RefreshTotals counts there and not from the list.
    if (rows >= kMaxRows) return;
    q->GetItemFileName(item, text, kTextChars);
    LVITEMW insert{};
    insert.mask = LVIF_TEXT | LVIF_PARAM;
    insert.iItem = row < 0 ? 0 : row;
    insert.pszText = text;
    insert.lParam = (LPARAM)item;
    // The control returns the index it really used, and the cells below must be written to that
    // one.
    row = (int)::SendMessageW(list_, LVM_INSERTITEMW, 0, (LPARAM)&insert);
    if (row < 0) return;
    QuarantineItemAddRef(item);  // the row's own
  }
  auto set = [&](int sub, const WCHAR* value) {
    LVITEMW cell{};
    cell.iSubItem = sub;
    cell.pszText = (LPWSTR)value;
    ::SendMessageW(list_, LVM_SETITEMTEXTW, (WPARAM)row, (LPARAM)&cell);
  };
  q->GetItemFileName(item, text, kTextChars);
  set(0, text);
  text[0] = 0;
  q->GetItemFolder(item, text, kTextChars);
  set(1, text);
  int t[6] = {};
  WCHAR date[kLineChars] = {};
  if (q->GetItemTime(item, t)) {
    CmnTimeRecord record{};
    record.year = (uint16_t)t[0];
    record.month = (uint16_t)t[1];
    record.day = (uint16_t)t[2];
    record.hour = (uint16_t)t[3];
    record.minute = (uint16_t)t[4];
    record.second = (uint16_t)t[5];
    // A time that cannot be read or formatted leaves the date cell empty rather than showing a
    // partial text.
    if (FormatDateTime(&record, date, kLineChars, 0, 0) < 0) date[0] = 0;
  }
  set(2, date);
  const int status = q->GetItemStatus(item);
  set(3, gModule.GetResourceString(status == kStatusInfected ? 74 : status == kStatusClean ? 75 : 76));
  text[0] = 0;
  q->GetItemDetectionName(item, text, kTextChars);
  set(4, text);
  WCHAR size[32] = {};
  const int64_t kb = KbThousandths(q->GetItemSize(item));
  FormatQuarantineNumbers(size, 32, u"%.3f", nullptr, 0, &kb, 1);
  set(5, size);
}

void QuarantineViewerDlg::DeleteRow(int row) {
  // The item is read before the deletion, since its pointer goes with the row. The row's reference
  // is released only if the row was really deleted; otherwise the row would be left with a pointer
  // it no longer owns.
  QuarantineItem* item = RowItem(row);
  if (::SendMessageW(list_, LVM_DELETEITEM, (WPARAM)row, 0) && item) QuarantineItemRelease(item);
}

void QuarantineViewerDlg::DeleteAllRows() {
  if (!list_) return;
  // Going from the last row to the first keeps the remaining indices valid, because a deletion
  // moves only the rows after it.
  for (int row = (int)::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0) - 1; row >= 0; --row) DeleteRow(row);
}

void QuarantineViewerDlg::Populate() {
  DeleteAllRows();
  ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  struct Writer : AVQuarantine::ItemCallback {
    explicit Writer(QuarantineViewerDlg* page) : page(page) {}
    int Visit(QuarantineItem* item) override {
      page->WriteRow(row++, item);
      return row >= kMaxRows ? 1 : 0;
    }
    QuarantineViewerDlg* page;
    int row = 0;
  } writer(this);
  if (AVQuarantine* q = quarantine_.object()) q->EnumItems(&writer);
  ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list_, nullptr, TRUE);
}

std::vector<int> QuarantineViewerDlg::SelectedRows() const {
  std::vector<int> out;
  // Each step asks for the next selected row after the given one, so starting at -1 includes row
  // 0, and the result is in ascending order.
  for (int row = -1; (row = (int)::SendMessageW(list_, LVM_GETNEXTITEM, (WPARAM)row, LVNI_SELECTED)) >= 0;) {
    out.push_back(row);
    if (out.size() > (size_t)kMaxRows) break;
  }
  return out;
}

// --- Lines and commands' states ---

void QuarantineViewerDlg::FillSizeList() {
  ::SendMessageW(sizeList_, LB_RESETCONTENT, 0, 0);
  ::SendMessageW(sizeList_, WM_SETREDRAW, FALSE, 0);
  // The rows run downwards from 2048 in steps of 32 to 0, which makes 65 rows. The row computed
  // below relies on this order.
  for (int kb = kLargestLimitKb; kb >= 0; kb -= kLimitStepKb) {
    WCHAR text[16];
    WStrFormat(text, 16, u"%d", kb);
    ::SendMessageW(sizeList_, LB_ADDSTRING, 0, (LPARAM)text);
  }
  const int64_t limit = quarantine_.object() ? quarantine_.object()->GetSizeLimit() / 1024 : -1;
  // Inverts the fill order: a limit of 1048576 bytes is 1024 KB, and (2048 - 1024) / 32 gives row
  // 32. A limit that falls between steps or out of range has no row, and -1 clears the selection.
  const int row = limit >= 0 && limit <= kLargestLimitKb && limit % kLimitStepKb == 0
                      ? (int)((kLargestLimitKb - limit) / kLimitStepKb)
                      : -1;
  ::SendMessageW(sizeList_, LB_SETCURSEL, (WPARAM)row, 0);
  ::SendMessageW(sizeList_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(sizeList_, nullptr, TRUE);
}

void QuarantineViewerDlg::RefreshTotals() {
  AVQuarantine* q = quarantine_.object();
  Counter counter(q);
  if (q) q->EnumItems(&counter);
  WCHAR line[kLineChars] = {};
  const int64_t kb = KbThousandths(counter.total);
  FormatQuarantineNumbers(line, kLineChars, gModule.GetResourceString(80), &counter.count, 1, &kb, 1);
  ::SetDlgItemTextW(m_hWnd, kTotalsLine, line);
  ::SetDlgItemTextW(m_hWnd, kLimitLine, gModule.GetResourceString(84));
}

// The line has an order of precedence: a given text wins, then a running rescan, then the count
// and size of the selected rows, and last the text for no selection. A given text lasts only until
// the next refresh.
void QuarantineViewerDlg::RefreshStatus(const WCHAR* text) {
  WCHAR line[kLineChars] = {};
  if (text && *text) {
    WStrCopyN(line, text, kLineChars);
  } else if (rescanItem_) {
    WStrCopyN(line, gModule.GetResourceString(132), kLineChars);
  } else {
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty() && quarantine_.object()) {
      int64_t total = 0;
      for (int row : rows)
        if (QuarantineItem* item = RowItem(row)) {
          const int64_t size = quarantine_.object()->GetItemSize(item);
          if (size > 0) total += size;
        }
      const int64_t count = (int64_t)rows.size();
      const int64_t kb = KbThousandths(total);
      FormatQuarantineNumbers(line, kLineChars, gModule.GetResourceString(82), &count, 1, &kb, 1);
    } else {
      WStrCopyN(line, gModule.GetResourceString(81), kLineChars);
    }
  }
  ::SetDlgItemTextW(m_hWnd, kStatusLine, line);
}

void QuarantineViewerDlg::RefreshMenuBar() {
  const size_t selected = SelectedRows().size();
  // The selection is reduced to none, one or several. Restore and delete accept several items,
  // while restore to, rescan and details need exactly one.
  const int n = selected > 1 ? 2 : (int)selected;
  // While a rescan runs, these commands and the list itself are disabled, so the selection cannot
  // be changed by hand until OnScanEnded refreshes the bar.
  const bool r = rescanItem_ != nullptr;
  const bool rows = ::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0) > 0;
  ::EnableWindow(list_, r ? FALSE : TRUE);
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandRestore, n > 0 && !r);
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandDelete, n > 0 && !r);
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandRestoreTo, n == 1 && !r);
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandRescan, n == 1 && !r);
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandDetails, n == 1 && !r);
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandSelectAll, rows && !r);
}

LRESULT QuarantineViewerDlg::OnInitMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL&) {
  HMENU menu = (HMENU)wParam;
  const size_t selected = SelectedRows().size();
  const int n = selected > 1 ? 2 : (int)selected;
  const bool r = rescanItem_ != nullptr;
  // The popups are loaded afresh each time they are shown, so their items must be set here. The
  // conditions have to stay in step with those in RefreshMenuBar.
  auto grey = [&](UINT id, bool grayed) { EnableMenuItem(menu, id, MF_BYCOMMAND | (grayed ? MF_GRAYED : MF_ENABLED)); };
  grey(kCommandRestore, n == 0 || r);
  grey(kCommandRestoreTo, !(n == 1 && !r));
  grey(kCommandRescan, !(n == 1 && !r));
  // Not while a rescan runs: the rescan's end writes into its item.
  grey(kCommandDelete, n == 0 || r);
  return 0;
}

void QuarantineViewerDlg::ShowPopup(UINT menuId, int x, int y, UINT flags) {
  HMENU menu = LoadMenuW(ClassLibResourceInstance(), MAKEINTRESOURCEW(menuId));
  if (!menu) return;
  // The resource loads as a menu whose first submenu is the popup. Destroying the outer menu
  // destroys the submenu with it, so the popup needs no cleanup of its own.
  if (HMENU popup = GetSubMenu(menu, 0)) TrackPopupMenuEx(popup, flags, x, y, m_hWnd, nullptr);
  DestroyMenu(menu);
}

LRESULT QuarantineViewerDlg::OnActionsButton(WORD, WORD, HWND, BOOL&) {
  RECT button{};
  ::GetWindowRect(::GetDlgItem(m_hWnd, kActionsButton), &button);
  ShowPopup(kPopupButton, button.left, button.top, 0x14);
  return 0;
}

LRESULT QuarantineViewerDlg::OnContextMenu(int, LPNMHDR header, BOOL&) {
  const NMRGINFO* info = (const NMRGINFO*)header;
  POINT at = info->ptAction;
  ::SetForegroundWindow(m_hWnd);
  // Bringing the page to the foreground before the menu and posting an empty message after it is
  // the customary way to make a popup close when the user taps elsewhere.
  ShowPopup(kPopupHold, at.x, at.y, 4);
  ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
  return 0;
}

LRESULT QuarantineViewerDlg::OnItemChangedNotify(int, LPNMHDR, BOOL&) {
  // Selecting many rows sends a notice for each one, and a refresh walks the whole selection and
  // quarantine. With several rows selected the work is therefore left to OnSelectAll and
  // OnSelectionSet, which refresh once.
  if (SelectedRows().size() <= 1) {
    RefreshStatus();
    RefreshTotals();
    RefreshMenuBar();
  }
  return 0;
}

LRESULT QuarantineViewerDlg::OnSelectionSet(int, LPNMHDR, BOOL& handled) {
  RefreshStatus();
  RefreshTotals();
  RefreshMenuBar();
  // The notice is left unhandled so that the default processing still takes place.
  handled = FALSE;
  return 0;
}

// --- Commands ---

LRESULT QuarantineViewerDlg::OnSizeChanged(WORD, WORD, HWND, BOOL&) {
  const int row = (int)::SendMessageW(sizeList_, LB_GETCURSEL, 0, 0);
  // The buffer holds 15 characters and the terminator, and LB_GETTEXTLEN does not count the
  // terminator, so a longer text is refused before it is copied.
  if (row < 0 || (int)::SendMessageW(sizeList_, LB_GETTEXTLEN, (WPARAM)row, 0) >= 16) return 0;
  WCHAR text[16] = {};
  ::SendMessageW(sizeList_, LB_GETTEXT, (WPARAM)row, (LPARAM)text);
  int64_t kb = 0;
  // Reading stops at the first character that is not a digit, or once the number passes the
  // largest limit, so a long run of digits cannot overflow.
  for (const WCHAR* p = text; *p >= u'0' && *p <= u'9' && kb <= kLargestLimitKb; ++p) kb = kb * 10 + (*p - u'0');
  // The row "0" leaves the limit as it is: a limit of 0 would empty the quarantine at the
  // next addition.
  if (kb >= kLimitStepKb && kb <= kLargestLimitKb && quarantine_.object()) quarantine_.object()->SetSizeLimit(kb * 1024);
  return 0;
}

void QuarantineViewerDlg::SelectAfterDelete(int index) {
  const int rows = (int)::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0);
  if (rows <= 0) return;
  // After a removal the same index names the row that followed. If the last row went, the new last
  // one is taken: deleting row 4 of five leaves four rows and selects row 3.
  const int row = index < rows ? index : rows - 1;
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list_, LVM_SETITEMSTATE, (WPARAM)row, (LPARAM)&state);
  ::SendMessageW(list_, LVM_ENSUREVISIBLE, (WPARAM)row, FALSE);
}

bool QuarantineViewerDlg::DeleteOne(int row) {
  QuarantineItem* item = RowItem(row);
  AVQuarantine* q = quarantine_.object();
  // The item a rescan runs on stays: the rescan's end writes into it.
  if (!item || !q || item == rescanItem_ || q->DeleteItem(item) != 1) return false;
  // The row goes only after the quarantine has given up the item, so a refused deletion leaves the
  // list showing what is still there.
  DeleteRow(row);
  return true;
}

LRESULT QuarantineViewerDlg::OnDelete(WORD, WORD, HWND, BOOL&) {
  // By item, in list order: each deletion moves the rows after it.
  std::vector<QuarantineItem*> items;
  for (int row : SelectedRows()) items.push_back(RowItem(row));
  int last = -1;
  for (QuarantineItem* item : items) {
    // The row is looked up again for each item: with rows 1 and 3 selected, deleting the first
    // moves the second to row 2, which is where it is found.
    const int row = FindRow(item);
    if (row >= 0 && DeleteOne(row)) last = row;
  }
  if (last >= 0) SelectAfterDelete(last);
  RefreshStatus();
  RefreshTotals();
  RefreshMenuBar();
  return 0;
}

// With original set, the item first goes back to its own place, and a failure there falls through
// to the save dialog. Without it the dialog comes at once. Once restored, the item is deleted from
// the quarantine.
bool QuarantineViewerDlg::RestoreOne(QuarantineItem* item, bool original) {
  AVQuarantine* q = quarantine_.object();
  if (!q) return false;
  bool restored = false;
  if (original) {
    WaitCursor::Begin();
    restored = q->RestoreItem(item, nullptr, 0) == 1;
    WaitCursor::End();
  }
  if (!restored) {
    WCHAR file[kTextChars] = {}, folder[kTextChars] = {};
    q->GetItemFileName(item, file, kTextChars);
    q->GetItemFolder(item, folder, kTextChars);
    const WCHAR* slash = WStrRChr(file, u'\\');
    if (!slash) slash = WStrRChr(file, u'/');
    const WCHAR* base = slash ? slash + 1 : file;
    // The extension is sought in the last path part only, so a dot in a folder name is not taken
    // for one. The name "report.txt" gives "txt", which the dialog appends when the user types no
    // extension.
    const WCHAR* dot = WStrRChr(base, u'.');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    // The pattern that matches every file is "*".
    ofn.lpstrFilter = u"All files (*)\0*\0";
    // One buffer serves both ways: it offers the stored name to the dialog and then holds the path
    // the user chose, which the second restore reads.
    ofn.lpstrFile = file;
    ofn.nMaxFile = kTextChars;
    ofn.lpstrInitialDir = folder;
    ofn.lpstrDefExt = dot ? dot + 1 : u"";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    if (GetSaveFileNameW(&ofn)) {
      ::UpdateWindow(m_hWnd);
      // Pending messages are handled first, so the area the dialog covered is repainted before the
      // restore occupies the thread.
      gModule.PumpMessages();
      WaitCursor::Begin();
      restored = q->RestoreItem(item, file, 1) == 1;
      WaitCursor::End();
    }
  }
  // The row is looked up only now, because the dialog and the message pump may have let queued
  // changes move the rows.
  const int row = FindRow(item);
  // Cancelling the dialog also ends here, with the same text as a failed restore. The row loses
  // its selection and the item stays in the quarantine.
  if (!restored) {
    if (row >= 0) {
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED;
      ::SendMessageW(list_, LVM_SETITEMSTATE, (WPARAM)row, (LPARAM)&state);
    }
    RefreshStatus(gModule.GetResourceString(506));
    return false;
  }
  // The row stays if the quarantine refuses the deletion. The result is still true, because it
  // tells whether the file was restored.
  if (q->DeleteItem(item) == 1 && row >= 0) DeleteRow(row);
  return true;
}

LRESULT QuarantineViewerDlg::OnRestore(WORD, WORD id, HWND, BOOL&) {
  std::vector<QuarantineItem*> items;
  for (int row : SelectedRows()) items.push_back(RowItem(row));
  if (items.empty()) return 0;
  WaitCursor::Begin();
  int last = -1;
  for (QuarantineItem* item : items) {
    if (!item || item == rescanItem_) continue;
    const int row = FindRow(item);
    QuarantineItemAddRef(item);  // the row's reference may go with the row
    // As for delete: the row after the last one that left the list is selected.
    if (RestoreOne(item, id == kCommandRestore) && row >= 0) last = row;
    QuarantineItemRelease(item);
    // The save dialog and the message pump dispatch messages, so the page's window can be
    // destroyed during a restore. No further item is tried then.
    if (!::IsWindow(m_hWnd)) break;
  }
  if (last >= 0) SelectAfterDelete(last);
  WaitCursor::End();
  RefreshTotals();
  RefreshMenuBar();
  return 0;
}

LRESULT QuarantineViewerDlg::OnSelectAll(WORD, WORD, HWND, BOOL&) {
  LVITEMW state{};
  // An index of -1 applies the state to all rows with one message.
  state.stateMask = LVIS_SELECTED;
  state.state = LVIS_SELECTED;
  ::SendMessageW(list_, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&state);
  ::SetFocus(list_);
  RefreshStatus();
  RefreshTotals();
  RefreshMenuBar();
  return 0;
}

// The item is restored to a temporary file and that copy is scanned, while the item itself stays
// in the quarantine. StartScan's result tells only that the scan began; the outcome arrives
// through OnDetection and OnScanEnded.
LRESULT QuarantineViewerDlg::OnRescan(WORD, WORD, HWND, BOOL&) {
  const std::vector<int> rows = SelectedRows();
  AVQuarantine* q = quarantine_.object();
  if (rows.size() != 1 || rescanItem_ || !q) return 0;
  QuarantineItem* item = RowItem(rows[0]);
  if (!item) return 0;
  WCHAR folder[kTextChars] = {};
  if (!GetTempPathW(kTextChars, folder)) WStrCopyN(folder, u"\\Temp", kTextChars);
  // With 0 as the number, the system picks an unused name and creates an empty file for it, so the
  // file exists before the restore writes into it and must be deleted on each way out.
  if (!GetTempFileNameW(folder, u"qnv", 0, rescanPath_)) return 0;
  ChangeMonitor* monitor = Monitor();
  // The path is ignored before the restore writes there, so that the monitor does not react to the
  // copy. Each call needs its UnignorePath, made below on failure or in OnScanEnded.
  if (monitor) monitor->IgnorePath(rescanPath_);
  WaitCursor::Begin();
  bool started = false;
  if (q->RestoreItem(item, rescanPath_, 1) == 1 && rescan_.SetPath(rescanPath_)) {
    rescan_.SetAutoAction(0);
    HubRef hub;
    gModule.GetServer(&hub);
    ComponentRef<ScanManager> scans;
    if (hub.object()) hub.object()->GetScanManager(&scans);
    started = scans.object() && scans.object()->StartScan(&rescan_) == 0;
  }
  // A failure undoes each step taken so far. Clearing the path matters too, since a non-empty one
  // tells OnScanEnded that a file awaits deletion.
  if (!started) {
    WaitCursor::End();
    ::DeleteFileW(rescanPath_);
    if (monitor) monitor->UnignorePath(rescanPath_);
    rescanPath_[0] = 0;
    RefreshStatus(gModule.GetResourceString(512));
    return 0;
  }
  // The rescan holds its own reference until OnScanEnded, so the item outlives its row if the list
  // is emptied meanwhile. The wait cursor begun above also lasts until then.
  QuarantineItemAddRef(item);
  rescanItem_ = item;
  RefreshStatus(gModule.GetResourceString(131));
  RefreshMenuBar();
  return 0;
}

void QuarantineViewerDlg::OnScanStarted(AVScan*) {
  rescanFound_ = false;
  if (m_hWnd) RefreshStatus(gModule.GetResourceString(132));
}

void QuarantineViewerDlg::OnDetection(AVScan* scan, const Detection* detection, int actionResult) {
  AVQuarantine* q = quarantine_.object();
  if (!rescanItem_ || !q || !detection) return;
  // The result is written into the quarantined item at once, not at the end, so a detection is
  // kept even if the scan later stops early.
  q->SetItemStatus(rescanItem_, kStatusInfected);
  q->SetItemDetectionName(rescanItem_, detection->name());
  rescanFound_ = true;
  HubRef hub;
  gModule.GetServer(&hub);
  ComponentRef<ScanManager> scans;
  if (hub.object()) hub.object()->GetScanManager(&scans);
  if (scans.object()) scans.object()->LogDetection(scan, detection, actionResult);
}

void QuarantineViewerDlg::OnScanEnded(AVScan*, int endCode) {
  // The copy's attributes are reset before the deletion, because a read-only file cannot be
  // deleted. The path is cleared last, since the monitor call still needs it.
  if (rescanPath_[0]) {
    ::SetFileAttributesW(rescanPath_, FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(rescanPath_);
    if (ChangeMonitor* monitor = Monitor()) monitor->UnignorePath(rescanPath_);
    rescanPath_[0] = 0;
  }
  QuarantineItem* item = rescanItem_;
  // Cleared before the refreshes below, which would otherwise still take the rescan as running and
  // leave the list and commands disabled.
  rescanItem_ = nullptr;
  AVQuarantine* q = quarantine_.object();
  if (item && q) {
    HubRef hub;
    gModule.GetServer(&hub);
    ComponentRef<ScanManager> scans;
    if (hub.object()) hub.object()->GetScanManager(&scans);
    WCHAR version[64] = {};
    if (scans.object() && scans.object()->GetDatVersionText(version, 64) == 0) q->SetItemDatVersion(item, version);
    version[0] = 0;
    if (scans.object() && scans.object()->GetEngineVersionText(version, 64) == 0) q->SetItemEngineVersion(item, version);
    // Only a scan that ended with 0 and found nothing marks the item clean and removes its
    // detection name. A scan that ended otherwise without a detection leaves the earlier status as
    // it was.
    if (endCode == 0 && !rescanFound_) {
      q->SetItemStatus(item, kStatusClean);
      q->SetItemDetectionName(item, u"");
    }
  }
  if (item) QuarantineItemRelease(item);
  WaitCursor::End();
  // The window may be gone by the time the scan ends. The file, the item and the wait cursor have
  // been dealt with by then, as they need no window; only the display is skipped.
  if (!m_hWnd) return;
  if (endCode == 0) {
    WCHAR line[kLineChars] = {};
    FormatStrings(line, kLineChars, gModule.GetResourceString(513), {gModule.GetResourceString(rescanFound_ ? 514 : 515)});
    RefreshStatus(line);
  } else {
    RefreshStatus();
  }
  RefreshMenuBar();
}

LRESULT QuarantineViewerDlg::OnTrim(UINT, WPARAM, LPARAM, BOOL&) {
  // Every item queued so far first, so the list holds them all.
  DrainQueue();
  AVQuarantine* q = quarantine_.object();
  if (!q) return 1;
  const int64_t limit = q->GetSizeLimit();
  // At the limit counts as over it, as for the service's own trim, which keeps the total
  // below the limit: otherwise a total equal to it would be reported again every day.
  for (int guard = 0; limit > 0 && q->GetTotalSize() >= limit && guard < kMaxRows; ++guard) {
    // The loop releases this reference at its end, apart from the row's own, so the item can still
    // be compared and deleted whether or not it is listed.
    QuarantineItem* oldest = q->GetOldestItem();
    if (!oldest) break;
    const int row = FindRow(oldest);
    bool deleted = false;
    if (oldest != rescanItem_ && q->DeleteItem(oldest) == 1) {
      deleted = true;
      if (row >= 0) {
        DeleteRow(row);
        SelectAfterDelete(row);
      }
    }
    QuarantineItemRelease(oldest);
    // If the oldest item cannot be deleted, or is the one being rescanned, the next pass would get
    // the same item again, so the trim ends even though the total is still too high.
    if (!deleted) break;
  }
  RefreshStatus();
  RefreshTotals();
  RefreshMenuBar();
  return 1;
}

bool QuarantineViewerDlg::PreTranslateMessage(MSG* msg) {
  if (!m_hWnd) return false;
  // The size list's arrow keys are handled before the dialog navigation below, which would
  // otherwise use them to move between controls.
  if (SwapSizeListArrows(msg, sizeList_)) return true;
  // The action and return keys are the page's own while it or one of its controls has
  // them; other windows' messages, and messages that are not keys, go on untouched.
  const bool key = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_CHAR;
  const bool mine = msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd);
  if (key && mine && (msg->wParam == 0x86 || msg->wParam == 0x0D)) return true;
  // IsDialogMessageW dispatches the messages it handles, so a true result must stop the caller
  // from dispatching them a second time.
  return ::IsDialogMessageW(m_hWnd, msg) != FALSE;
}
