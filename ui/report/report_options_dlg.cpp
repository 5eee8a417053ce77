// The activity-log page: the list over the history log, the log size, clear and export.
#include "ui/report/report_options_dlg.h"

#include <stdlib.h>

#include "history/history_iterator.h"
#include "history/history_log.h"
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/framework/property_sheet.h"
#include "ui/list/wait_cursor.h"
#include "ui/sheets/page_list.h"
#include "ui/report/report_export.h"
#include "util/app_text.h"
#include "util/app_time.h"

namespace {

// Fills a list from the history log and later reads the export back out of that list, not out of
// the log, so the file holds the rows and column order on screen. OnInitDialog takes the log
// reference that filling, sizing and clearing work on, and OnDestroy gives it up. The size picked
// in the size list takes effect just there, in ApplyLogSize, before the reference goes. The result
// line shares its room with the list: ShowResult shrinks the list to uncover it and HideResult
// stretches the list over it.
constexpr int kColumns = 4;
// Sub-item, width and header text of each column, in insertion order.
const int kColumnWidths[kColumns] = {110, 60, 60, 60};
const int kColumnHeaders[kColumns] = {12, 25, 26, 13};
// Displayed: description, date, severity, category.
const int kColumnOrder[kColumns] = {0, 2, 1, 3};
constexpr int kDateChars = 256;
constexpr int kEntryTextChars = 261;
constexpr int kLargestLogSize = 1000;
constexpr int kLogSizeStep = 10;
constexpr int kResultChars = 256;
// Caps both the rows filled in and the rows exported, so entries past the first 2000 are in
// neither.
constexpr int kMaxRows = 2000;

// Codes whose text takes both entry texts, the second one first; the argument order has to match
// the resource strings' placeholders.
bool TakesSecondThenFirst(int code) {
  return (code >= 1 && code <= 5) || code == 9 || code == 30 || code == 31 || code == 50 || code == 51;
}

bool TakesFirst(int code) { return code == 29 || code == 32 || code == 33 || code == 37; }

void SetCell(HWND list, int row, int sub, const WCHAR* text) {
  LVITEMW item{};
  item.iSubItem = sub;
  item.pszText = (LPWSTR)text;
  ::SendMessageW(list, LVM_SETITEMTEXTW, (WPARAM)row, (LPARAM)&item);
}

}  // namespace

std::u16string ReportDescription(const HistoryRecord& record) {
  // Event code 5 picks text 305 and takes both texts, code 29 picks 329 and takes one, and code 6
  // shows text 306 as it stands.
  const WCHAR* format = gModule.GetResourceString((UINT)(record.code + 300));
  WCHAR first[kEntryTextChars] = {}, second[kEntryTextChars] = {};
  record.GetText1(first, kEntryTextChars);
  record.GetText2(second, kEntryTextChars);
  WCHAR out[kReportDescriptionChars] = {};
  if (TakesSecondThenFirst(record.code))
    FormatStrings(out, kReportDescriptionChars, format, {second, first});
  else if (TakesFirst(record.code))
    FormatStrings(out, kReportDescriptionChars, format, {first});
  else
    WStrCopyN(out, format, kReportDescriptionChars);
  return out;
}

int ReportSeverityTextId(int severity) { return severity >= 0 && severity <= 2 ? 30 + severity : 24; }
int ReportCategoryTextId(int category) { return category >= 0 && category <= 4 ? 40 + category : 24; }

ReportOptionsDlg::ReportOptionsDlg() : SheetPage<ReportOptionsDlg>(0, 167, 103, 152) {}

LRESULT ReportOptionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitFullScreen();
  AddMenuBar(kMenuBar, 0);
  SelectMenuBar(kMenuBar, TRUE);
  gModule.AddMessageFilter(this);
  HubRef hub;
  gModule.GetServer(&hub);
  // Without a hub or log the page still opens: the list stays empty and the commands off.
  if (hub.object()) hub.object()->GetHistoryLog(&log_);
  list_ = ::GetDlgItem(m_hWnd, kList);
  sizeList_ = ::GetDlgItem(m_hWnd, kSizeList);
  SetUpListColumns(list_, kColumns, kColumnWidths, kColumnHeaders, kColumnOrder);
  MeasureList();
  FillList();
  FillSizeList();
  WriteSizeLine();
  HideResult();
  EnableCommands(log_.object() && log_.object()->GetCount() > 0);
  return TRUE;
}

void ReportOptionsDlg::MeasureList() {
  RECT list{}, result{};
  ::GetWindowRect(list_, &list);
  ::GetWindowRect(::GetDlgItem(m_hWnd, kResultLine), &result);
  // Both sizes keep the list's width and top; the long one reaches down to the result line's
  // bottom edge. With the list from 20 to 200 and the line ending at 230, the heights are 180 and
  // 210.
  shortList_ = SIZE{list.right - list.left, list.bottom - list.top};
  longList_ = SIZE{list.right - list.left, result.bottom - list.top};
}

void ReportOptionsDlg::FillList() {
  WaitCursor::Begin();
  ::SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  int rows = 0;
  if (HistoryLog* log = log_.object()) {
    HistoryIterator it;
    for (HistoryRecord* r = it.Begin(log); r && rows < kMaxRows; r = it.Next(), ++rows) {
      const std::u16string description = ReportDescription(*r);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = rows;
      item.pszText = (LPWSTR)description.c_str();
      const int row = (int)::SendMessageW(list_, LVM_INSERTITEMW, 0, (LPARAM)&item);
      if (row < 0) break;
      SetCell(list_, row, 1, gModule.GetResourceString((UINT)ReportSeverityTextId(r->severity)));
      WCHAR date[kDateChars] = {};
      if (FormatDateTime(&r->time, date, kDateChars, 0, 0) < 0) date[0] = 0;
      SetCell(list_, row, 2, date);
      SetCell(list_, row, 3, gModule.GetResourceString((UINT)ReportCategoryTextId(r->category)));
    }
  }
  if (rows > 0) {
    // Each column is measured twice, by header and by cell text, and gets the wider result: 48 for
    // the header and 95 for the cells gives 95. An empty list keeps its preset widths.
    for (int i = 0; i < kColumns; ++i) {
      ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, (WPARAM)i, LVSCW_AUTOSIZE_USEHEADER);
      const int header = (int)::SendMessageW(list_, LVM_GETCOLUMNWIDTH, (WPARAM)i, 0);
      ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, (WPARAM)i, LVSCW_AUTOSIZE);
      const int cells = (int)::SendMessageW(list_, LVM_GETCOLUMNWIDTH, (WPARAM)i, 0);
      ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, (WPARAM)i, (LPARAM)(header > cells ? header : cells));
    }
  }
  ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list_, nullptr, TRUE);
  WaitCursor::End();
}

void ReportOptionsDlg::FillSizeList() {
  ::SendMessageW(sizeList_, LB_RESETCONTENT, 0, 0);
  ::SendMessageW(sizeList_, WM_SETREDRAW, FALSE, 0);
  for (int size = kLargestLogSize; size >= 0; size -= kLogSizeStep) {
    WCHAR text[16];
    WStrFormat(text, 16, u"%d", size);
    ::SendMessageW(sizeList_, LB_ADDSTRING, 0, (LPARAM)text);
  }
  const int max = log_.object() ? log_.object()->GetMaxEntries() : -1;
  // Rows run from 1000 down to 0 in tens, so a limit of 250 sits in row 75. A limit off that grid,
  // or no log, gives -1, which selects nothing, and ApplyLogSize then leaves the log's limit
  // alone.
  const int row = max >= 0 && max <= kLargestLogSize && max % kLogSizeStep == 0 ? (kLargestLogSize - max) / kLogSizeStep : -1;
  ::SendMessageW(sizeList_, LB_SETCURSEL, (WPARAM)row, 0);
  ::SendMessageW(sizeList_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(sizeList_, nullptr, TRUE);
}

void ReportOptionsDlg::WriteSizeLine() { ::SetDlgItemTextW(m_hWnd, kSizeLine, gModule.GetResourceString(85)); }

void ReportOptionsDlg::ShowResult(int textId, const WCHAR* path) {
  WCHAR text[kResultChars] = {};
  FormatStrings(text, kResultChars, gModule.GetResourceString((UINT)textId), {path});
  ::SetDlgItemTextW(m_hWnd, kResultLine, text);
  ::ShowWindow(::GetDlgItem(m_hWnd, kResultLine), SW_SHOW);
  ::SetWindowPos(list_, nullptr, 0, 0, shortList_.cx, shortList_.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ReportOptionsDlg::HideResult() {
  ::SetWindowPos(list_, nullptr, 0, 0, longList_.cx, longList_.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(::GetDlgItem(m_hWnd, kResultLine), SW_HIDE);
  ::SetDlgItemTextW(m_hWnd, kResultLine, u"");
}

void ReportOptionsDlg::EnableCommands(bool on) {
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandExport, on ? TRUE : FALSE);
  EnableMenuBarItem(kMenuBar, kCommandMenu, kCommandClear, on ? TRUE : FALSE);
}

void ReportOptionsDlg::OnLayoutChanged() {
  // The layout may have moved the controls, so the sizes are taken anew before HideResult applies
  // one; a result on show is dropped.
  MeasureList();
  WriteSizeLine();
  HideResult();
}

BOOL ReportOptionsDlg::OnSetActive() {
  ShowMenuBar(TRUE);
  return TRUE;
}

BOOL ReportOptionsDlg::OnKillActive() {
  ShowMenuBar(FALSE);
  return TRUE;
}

bool ReportOptionsDlg::PreTranslateMessage(MSG* msg) {
  if (!m_hWnd) return false;
  // Goes first, because IsDialogMessageW would handle the arrow keys itself.
  if (SwapSizeListArrows(msg, sizeList_)) return true;
  return ::IsDialogMessageW(m_hWnd, msg) != FALSE;
}

LRESULT ReportOptionsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyAllMenuBars();
  // Has to run before the log reference and the size list handle are dropped; the child controls
  // still exist while the parent handles WM_DESTROY.
  ApplyLogSize();
  log_.Release();
  gModule.RemoveMessageFilter(this);
  list_ = nullptr;
  sizeList_ = nullptr;
  handled = FALSE;
  return 0;
}

void ReportOptionsDlg::ApplyLogSize() {
  HistoryLog* log = log_.object();
  const int row = (int)::SendMessageW(sizeList_, LB_GETCURSEL, 0, 0);
  if (!log || row < 0) return;
  WCHAR text[16] = {};
  if ((int)::SendMessageW(sizeList_, LB_GETTEXTLEN, (WPARAM)row, 0) >= 16) return;
  ::SendMessageW(sizeList_, LB_GETTEXT, (WPARAM)row, (LPARAM)text);
  int size = 0;
  // Digits are read until the value passes 1000, so the sum cannot overflow.
  for (const WCHAR* p = text; *p >= u'0' && *p <= u'9' && size <= kLargestLogSize; ++p) size = size * 10 + (*p - u'0');
  const int max = log->GetMaxEntries();
  if (size >= 1 && size <= kLargestLogSize) {
    int done = 0;
    if (size < max)
      done = log->Shrink(size);
    else if (size > max)
      done = log->Grow(size);
    // The new limit is stored just when the log reports that it did shrink or grow; an unchanged
    // size leaves done at 0 and stores nothing.
    if (done) log->SetMaxEntries(size);
  } else if (size == 0 && max != 0) {
    // Choosing 0 sets the limit and empties the log, unless the limit was 0 already.
    log->SetMaxEntries(0);
    log->Clear();
    WriteSizeLine();
  }
}

LRESULT ReportOptionsDlg::OnClear(WORD, WORD, HWND, BOOL&) {
  if (HistoryLog* log = log_.object()) log->Clear();
  FillList();
  WriteSizeLine();
  HideResult();
  EnableCommands(false);
  return 0;
}

LRESULT ReportOptionsDlg::OnExport(WORD, WORD, HWND, BOOL&) {
  WCHAR name[MAX_PATH] = {};
  BROWSEINFOW browse{};
  browse.hwndOwner = m_hWnd;
  browse.pszDisplayName = name;
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST chosen = SHBrowseForFolderW(&browse);
  if (!chosen) return 0;
  WCHAR folder[MAX_PATH] = {};
  const bool got = SHGetPathFromIDListW(chosen, folder) != FALSE;
  // The picker's id list belongs to the caller, so it is freed as soon as the path is read,
  // whether or not that worked.
  SHFree(chosen);
  if (!got) return 0;
  WCHAR path[kReportPathChars] = {};
  const bool named = ReportFilePath(folder, path, kReportPathChars);
  // A folder whose joined path does not fit is reported with the folder: no cut path is used.
  const bool ok = named && Export(path);
  // The page may have been closed while the picker ran its own message loop. Text 33 reports
  // success and 34 failure, with the full path or, when that did not fit, the folder.
  if (::IsWindow(m_hWnd)) {
    ShowResult(ok ? 33 : 34, named ? path : folder);
    WriteSizeLine();
  }
  return 0;
}

std::vector<std::u16string> ReportOptionsDlg::HeaderTexts() {
  std::vector<std::u16string> out;
  // Insertion order is the fallback if the control does not answer; normally the displayed order,
  // at first 0, 2, 1, 3, replaces it, so the file's columns follow the screen.
  int order[kColumns] = {0, 1, 2, 3};
  ::SendMessageW(list_, LVM_GETCOLUMNORDERARRAY, kColumns, (LPARAM)order);
  for (int column : order) {
    WCHAR text[kReportCellChars] = {};
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = text;
    info.cchTextMax = kReportCellChars;
    // An empty result marks the header as unread, which makes Export fail.
    if (!::SendMessageW(list_, LVM_GETCOLUMNW, (WPARAM)column, (LPARAM)&info)) return {};
    out.emplace_back(text);
  }
  return out;
}

std::vector<std::vector<std::u16string>> ReportOptionsDlg::RowTexts() {
  std::vector<std::vector<std::u16string>> out;
  int order[kColumns] = {0, 1, 2, 3};
  ::SendMessageW(list_, LVM_GETCOLUMNORDERARRAY, kColumns, (LPARAM)order);
  const int rows = (int)::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0);
  for (int row = 0; row < rows && row < kMaxRows; ++row) {
    std::vector<std::u16string> cells;
    for (int column : order) {
      WCHAR text[kReportCellChars] = {};
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = text;
      item.cchTextMax = kReportCellChars;
      // A cell that cannot be read is an empty field.
      if (::SendMessageW(list_, LVM_GETITEMTEXTW, (WPARAM)row, (LPARAM)&item) < 0) text[0] = 0;
      cells.emplace_back(text);
    }
    out.push_back(std::move(cells));
  }
  return out;
}

bool ReportOptionsDlg::Export(const WCHAR* path) {
  WaitCursor::Begin();
  const std::vector<std::u16string> header = HeaderTexts();
  // The header is checked before a row is read or the file is opened, so an unreadable header
  // leaves an existing report untouched.
  bool ok = header.size() == kColumns && WriteReportFile(path, ReportFileBytes(header, RowTexts()));
  WaitCursor::End();
  return ok;
}
