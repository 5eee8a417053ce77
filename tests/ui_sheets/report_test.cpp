// The activity-log page over the real history log: rows newest first with their
// descriptions, the log size applied when the sheet closes, clearing, and the export file,
// which Python's csv module reads back into the rows the page shows (commas, quotes and
// line breaks included).
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "history/history_log.h"
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/shell.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "sheets_fixture.h"
#include "ui/report/report_export.h"
#include "ui/sheets/manage_sheet.h"

namespace {

// The ReportExport tests call the export functions on literals, without a window or a hub, while
// the ReportPage tests drive the real page by window messages and compare it with the log behind
// it. For these, SetUp fetches the hub's log and empties it, a test adds its entries, and Open
// then creates the sheet and shows the page. Close ends the sheet, after which the log can be
// checked and the same sheet object opened again. JsonString and JsonRow rebuild what Python's
// json.dumps prints, so page and export file are compared as plain strings.
TEST(ReportExport, FieldsAreQuotedWhenTheyHoldACommaAQuoteOrALineBreak) {
  struct Case {
    const char16_t* text;
    // Expected UTF-8 bytes. The last literal is split after \xa4 because a hex escape takes in
    // each hex digit that follows, and the f and e of "fer" are hex digits.
    const char* field;
  } cases[] = {
      {u"plain", "plain"},
      {u"a,b", "\"a,b\""},
      {u"say \"hi\"", "\"say \"\"hi\"\"\""},
      {u"two\r\nlines", "\"two\r\nlines\""},
      {u"lf\nonly", "\"lf\nonly\""},
      {u"", ""},
      {u"K\u00e4fer \u20ac", "K\xc3\xa4" "fer \xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    std::string out;
    ReportAppendField(&out, c.text);
    EXPECT_EQ(c.field, out) << PlatWideToUtf8(c.text);
  }
  EXPECT_EQ("A,B\r\n1,\"x,y\"\r\n2,z", ReportFileBytes({u"A", u"B"}, {{u"1", u"x,y"}, {u"2", u"z"}}))
      << "CR LF between lines, none after the last";
  // With no rows the heading line still ends in CR LF, whereas the last row above has no line end.
  EXPECT_EQ("A\r\n", ReportFileBytes({u"A"}, {}));
}

TEST(ReportExport, TheFileNameJoinsTheFolderOnce) {
  struct Case {
    const char16_t* folder;
    const char16_t* path;
  } cases[] = {
      {u"\\", u"\\Quendra Mobile Report.txt"},
      {u"\\My Documents", u"\\My Documents\\Quendra Mobile Report.txt"},
      {u"\\My Documents\\", u"\\My Documents\\Quendra Mobile Report.txt"},
  };
  for (const Case& c : cases) {
    WCHAR out[kReportPathChars];
    ASSERT_TRUE(ReportFilePath(c.folder, out, kReportPathChars));
    EXPECT_EQ(std::u16string(c.path), out);
  }
  // A folder whose joined path does not fit is refused, never cut.
  const std::u16string deep = u"\\" + std::u16string(240, u'd');
  // The folder has 241 characters; the separator and the 25-character file name bring the path to
  // 267 before the terminator.
  WCHAR out[kReportPathChars];
  EXPECT_FALSE(ReportFilePath(deep.c_str(), out, kReportPathChars));
  // The buffer starts uninitialised, so the refusing call itself has to write the empty string.
  EXPECT_EQ(0, out[0]);
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  // The bytes are read as unsigned: with a signed char, a UTF-8 byte above 0x7F would be negative
  // and fall into the branch for control characters.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      // Six characters and the terminator need seven bytes.
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

std::string JsonRow(const std::vector<std::u16string>& cells) {
  std::string out = "[";
  // json.dumps puts a comma and a space between list items by default, and the comparison is exact
  // to the byte.
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? ", " : "") + JsonString(PlatWideToUtf8(cells[i]));
  return out + "]";
}

class ReportPage : public SheetsTest {
 protected:
  void SetUp() override {
    SheetsTest::SetUp();
    // A failed ASSERT in the base set-up returns only from that function, so without this check a
    // missing hub would be used below.
    if (HasFatalFailure()) return;
    ui_.hub()->GetHistoryLog(&log_);
    // Row counts and positions in the tests then depend on their own entries alone.
    log_.object()->Clear();
  }
  void TearDown() override {
    // The window and then the log reference go before the base class stops the hub and destroys
    // the server the log came from.
    if (sheet_.m_hWnd) DestroyWindow(sheet_.m_hWnd);
    log_.Release();
    PlatUiAnswerClear();
    SheetsTest::TearDown();
  }
  HWND Open() {
    if (!sheet_.Create(owner_)) return nullptr;
    sheet_.ShowReportPage();
    return sheet_.reportPage().m_hWnd;
  }
  // Sends the command to the page, then serves messages until the sheet has lost its window, for
  // at most two seconds. The chosen log size is checked after this returns.
  void Close() {
    SendMessageW(sheet_.reportPage().m_hWnd, WM_COMMAND, 40069, 0);
    ui_.PumpUntil([&] { return sheet_.m_hWnd == nullptr; }, 2000);
  }
  // An item that cannot be read counts as not greyed, so a true result also shows that the command
  // is in the menu.
  bool Grayed(int command) {
    HWND bar = sheet_.reportPage().FindMenuBar(ReportOptionsDlg::kMenuBar);
    HMENU menu = (HMENU)SendMessageW(bar, SHCMBM_GETSUBMENU, 0, ReportOptionsDlg::kCommandMenu);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // GetMenuItemInfoW fills in the members that fMask asks for; fState stays zero without this
    // flag.
    info.fMask = MIIM_STATE;
    if (!GetMenuItemInfoW(menu, (UINT)command, FALSE, &info)) return false;
    return (info.fState & MFS_GRAYED) != 0;
  }
  int Rows(HWND page) { return (int)SendDlgItemMessageW(page, ReportOptionsDlg::kList, LVM_GETITEMCOUNT, 0, 0); }
  std::string Text(HWND page, int id) {
    WCHAR b[512] = {};
    GetDlgItemTextW(page, id, b, 512);
    return PlatWideToUtf8(b);
  }

  ComponentRef<HistoryLog> log_;
  ManageSheet sheet_;
};

TEST_F(ReportPage, AnEmptyLogShowsNoRowsGreysClearAndExportAndOffersTheSizes) {
  HWND page = Open();
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(0, Rows(page));
  EXPECT_TRUE(Grayed(ReportOptionsDlg::kCommandExport));
  EXPECT_TRUE(Grayed(ReportOptionsDlg::kCommandClear));
  HWND sizes = GetDlgItem(page, ReportOptionsDlg::kSizeList);
  // Sizes from 1000 down to 0 in steps of 10 make 101 rows.
  EXPECT_EQ(101, (int)SendMessageW(sizes, LB_GETCOUNT, 0, 0));
  const int row = (int)SendMessageW(sizes, LB_GETCURSEL, 0, 0);
  // A limit of 200, for example, is row (1000 - 200) / 10 = 80.
  EXPECT_EQ((1000 - (int)log_.object()->GetMaxEntries()) / 10, row);
  // The rows run from 1000 down: the right key goes to a larger size.
  PlatUiKey(sizes, VK_RIGHT);
  ui_.Pump(50);
  EXPECT_EQ(row - 1, (int)SendMessageW(sizes, LB_GETCURSEL, 0, 0));
  EXPECT_EQ("Entries kept:", Text(page, ReportOptionsDlg::kSizeLine));
}

TEST_F(ReportPage, RowsAreNewestFirstAndTheExportReadsBackIntoTheSameRows) {
  // The arguments are category, severity and code, then the texts. Category 0 and severity 1 are
  // expected below as Detection and Warning.
  log_.object()->AddEntry(0, 1, 1, u"Test.File, \"test\"", u"\\My Documents\\a,b.txt", nullptr);
  log_.object()->AddEntry(2, 2, 11, nullptr, nullptr, nullptr);
  log_.object()->AddEntry(3, 1, 32, u"\\Temp\\two\r\nlines.txt", nullptr, nullptr);
  log_.object()->AddEntry(7, 9, 11, nullptr, nullptr, nullptr);  // category and severity no text names
  HWND page = Open();
  ASSERT_NE(nullptr, page);
  EXPECT_FALSE(Grayed(ReportOptionsDlg::kCommandExport));
  const std::vector<std::vector<std::u16string>> rows = sheet_.reportPage().RowTexts();
  ASSERT_EQ(4u, rows.size());
  // Row 0 is the entry added last. The columns are Event, Date, Level and Category, so 2 and 3
  // hold the level and the category.
  EXPECT_EQ(u"Unknown", rows[0][2]);
  EXPECT_EQ(u"Unknown", rows[0][3]);
  EXPECT_NE(std::u16string::npos, rows[1][0].find(u"two\r\nlines")) << PlatWideToUtf8(rows[1][0]);
  EXPECT_EQ(u"Threat found in \\My Documents\\a,b.txt: Test.File, \"test\"", rows[3][0]);
  EXPECT_EQ(u"Warning", rows[3][2]);
  EXPECT_EQ(u"Detection", rows[3][3]);

  for (const char16_t* folder : {u"\\My Documents", u"\\"}) {
    // The answer is queued first because SendMessageW returns only after the command, folder
    // question included, has been handled.
    PlatUiAnswerPush(PLAT_UI_FOLDER, 0, 0, folder);
    SendMessageW(page, WM_COMMAND, ReportOptionsDlg::kCommandExport, 0);
    WCHAR path[kReportPathChars];
    ASSERT_TRUE(ReportFilePath(folder, path, kReportPathChars));
    EXPECT_EQ("Report saved to:\n" + PlatWideToUtf8(path), Text(page, ReportOptionsDlg::kResultLine));
    const std::string host = HostPath(PlatWideToUtf8(path));
    std::ifstream f(host, std::ios::binary);
    // Binary mode keeps each CR LF as written, and the parentheses around the first iterator keep
    // the line from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The heading must be the very first bytes, so a byte-order mark would fail here too.
    EXPECT_EQ(0u, bytes.find("Event,Date,Level,Category\r\n")) << bytes;
    // With fewer than two bytes, size() - 2 would wrap round and substr would throw.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_NE("\r\n", bytes.substr(bytes.size() - 2)) << "no line end after the last row";

    // newline='' stops Python from turning the CR LF inside a quoted field into LF, which would no
    // longer match the page's text.
    const std::string script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f): print(json.dumps(row, ensure_ascii=False))\n";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before Python starts.
    std::ofstream(dir_ + "/read.py") << script;
    // The single quotes keep the shell from splitting the report's file name at its spaces.
    FILE* p = popen(("python3 '" + dir_ + "/read.py' '" + host + "'").c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string read;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) read += buf;
    ASSERT_EQ(0, pclose(p)) << read;
    std::string want = JsonRow(sheet_.reportPage().HeaderTexts()) + "\n";
    for (const auto& row : rows) want += JsonRow(row) + "\n";
    EXPECT_EQ(want, read);
  }
}

TEST_F(ReportPage, TheChosenSizeAppliesWhenTheSheetClosesAndClearEmptiesTheList) {
  for (int i = 0; i < 30; ++i) {
    const std::u16string n = PlatUtf8ToWide(std::to_string(i));
    log_.object()->AddEntry(1, 2, 29, n.c_str(), nullptr, nullptr);
  }
  HWND page = Open();
  ASSERT_NE(nullptr, page);
  ASSERT_EQ(0, PlatUiChoose(page, ReportOptionsDlg::kSizeList, 98));  // "20"
  EXPECT_EQ(30, (int)log_.object()->GetCount()) << "nothing changes before the sheet closes";
  Close();
  // Row 98 stands for 1000 - 98 * 10 = 20, so ten of the 30 entries have to go.
  EXPECT_EQ(20, (int)log_.object()->GetMaxEntries());
  ASSERT_EQ(20, (int)log_.object()->GetCount());
  HWND again = Open();
  ASSERT_EQ(20, Rows(again));
  EXPECT_NE(std::u16string::npos, sheet_.reportPage().RowTexts()[0][0].find(u"29")) << "the newest stayed";

  SendMessageW(again, WM_COMMAND, ReportOptionsDlg::kCommandClear, 0);
  // Clearing acts at once, unlike the size, which waits for the sheet to close.
  EXPECT_EQ(0, Rows(again));
  EXPECT_EQ(0, (int)log_.object()->GetCount());
  EXPECT_TRUE(Grayed(ReportOptionsDlg::kCommandClear));
  ASSERT_EQ(0, PlatUiChoose(again, ReportOptionsDlg::kSizeList, 100));  // "0"
  Close();
  EXPECT_EQ(0, (int)log_.object()->GetMaxEntries());
}

}  // namespace
