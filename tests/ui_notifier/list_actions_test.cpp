// The list dialog base: which actions the selected row offers, an action started on a row
// and its outcome taken into that row only, and the action's failures. Message rows run
// their actions through the real scan manager over the message scanner stand-in; the test
// plays the scanner's events.
#include <gtest/gtest.h>

#include "notifier_fixture.h"
#include "qnzplat/shell.h"
#include "qnzplat/uidrive.h"
#include "ui/app/my_module.h"
#include "ui/framework/dialog_templates.h"
#include "ui/list/malware_list_dlg.h"
#include "ui/list/wait_cursor.h"

namespace {

// The smallest concrete list dialog: the notifier's template and the list's menu bar.
class TestListDlg : public MalwareListDlgBase<TestListDlg> {
 public:
  TestListDlg()
      : MalwareListDlgBase<TestListDlg>(kMalwareNotifierWndTemplates.square, kMalwareNotifierWndTemplates.portrait,
                                        kMalwareNotifierWndTemplates.landscape) {}
  BEGIN_MSG_MAP(TestListDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(MalwareListDlgBase<TestListDlg>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    AddMenuBar(kListMenuBar, 0);
    list().Init(GetDlgItem(kListCtlList));
    UpdateActionButtons();
    return TRUE;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    DestroyAllMenuBars();
    list().DeleteAll();
    handled = FALSE;
    return 0;
  }
};

struct Offered {
  bool clean, del, quarantine;
  bool operator==(const Offered& o) const { return clean == o.clean && del == o.del && quarantine == o.quarantine; }
};
std::ostream& operator<<(std::ostream& out, const Offered& o) {
  return out << "{clean " << o.clean << ", delete " << o.del << ", quarantine " << o.quarantine << "}";
}

class ListActionsTest : public ListDevice {
 protected:
  void SetUp() override {
    ListDevice::SetUp();
    dlg_.SelectTemplate();
    ASSERT_NE(nullptr, dlg_.Create(nullptr));
    ShowWindow(dlg_.m_hWnd, SW_SHOW);
  }
  void TearDown() override {
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    WaitCursor::Reset();
    ListDevice::TearDown();
  }

  HWND List() { return GetDlgItem(dlg_.m_hWnd, kListCtlList); }
  void Select(int row) { ASSERT_EQ(0, PlatUiChoose(dlg_.m_hWnd, kListCtlList, row)) << row; }
  std::string Status() {
    WCHAR text[512] = {0};
    GetDlgItemTextW(dlg_.m_hWnd, kListCtlStatus, text, 512);
    return Utf8(text);
  }
  bool ItemEnabled(int id) {
    HWND bar = dlg_.FindMenuBar(kListMenuBar);
    HMENU sub = (HMENU)SendMessageW(bar, SHCMBM_GETSUBMENU, 0, kListMenuButton);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    EXPECT_TRUE(GetMenuItemInfoW(sub, (UINT)id, FALSE, &info)) << id;
    const bool item = !(info.fState & MFS_GRAYED);
    // The dialog's own button follows its menu item.
    EXPECT_EQ(item, (bool)IsWindowEnabled(GetDlgItem(dlg_.m_hWnd, id))) << id;
    return item;
  }
  Offered Items() { return Offered{ItemEnabled(kListCmdClean), ItemEnabled(kListCmdDelete), ItemEnabled(kListCmdQuarantine)}; }

  // A message row's action: started by its command, then the scanner's start, its report
  // (when result is not -1) and its end with status (2 completed, 4 failed).
  void RunMessageAction(int command, int reportedMessage, int result, int status) {
    ASSERT_EQ(0, PlatUiClick(dlg_.m_hWnd, command));
    Pump();
    void* executor = messages_.lastRequester();
    ASSERT_NE(nullptr, executor);
    EXPECT_NE(-1, dlg_.actionRow());
    EXPECT_FALSE(IsWindowEnabled(List()));
    EXPECT_STREQ("wait", PlatUiCursorName());
    EXPECT_EQ(Offered({false, false, false}), Items());
    scans_.OnEngineEvent(executor, 10, 0);
    if (result >= 0) {
      MessageScanEvent e = MessageEvent(reportedMessage, u"Hello", u"Mail.Worm", result);
      messages_.SetLastEvent(&e);
      scans_.OnEngineEvent(executor, 0, result);
    }
    scans_.OnEngineEvent(executor, 11, status);
    EXPECT_EQ(-1, dlg_.actionRow());
    EXPECT_TRUE(IsWindowEnabled(List()));
    EXPECT_STREQ("arrow", PlatUiCursorName());
  }

  TestListDlg dlg_;
};

TEST_F(ListActionsTest, SelectedRowOffersWhatItsResultAllows) {
  WriteFile(u"\\present.exe");
  const struct {
    Detection d;
    Offered offered;
  } rows[] = {
      // A failed clean greys clean; delete and quarantine stay.
      {FileDetection(u"\\present.exe", u"A", 3, 3), {false, true, true}},
      {FileDetection(u"\\present.exe", u"B", 3, 4), {true, false, true}},
      {FileDetection(u"\\present.exe", u"C", 3, 9), {true, false, false}},
      {FileDetection(u"\\present.exe", u"D", 3, 7), {true, true, true}},
      // Handled rows and files that are gone offer nothing.
      {FileDetection(u"\\present.exe", u"E", 3, 1), {false, false, false}},
      {FileDetection(u"\\gone.exe", u"F", 3, 3), {false, false, false}},
      // A message never offers quarantine.
      {MessageDetection(1, u"S", u"G", 7), {true, true, false}},
      {MessageDetection(2, u"S", u"H", 6), {true, true, false}},
      {MessageDetection(3, u"S", u"I", 4, u"a.zip"), {true, false, false}},
      {MessageDetection(4, u"S", u"J", 2), {false, false, false}},
  };
  for (const auto& r : rows) ASSERT_GE(dlg_.list().AddItem(&r.d), 0);
  EXPECT_EQ(Offered({false, false, false}), Items());
  for (int i = 0; i < (int)(sizeof rows / sizeof rows[0]); ++i) {
    Select(i);
    EXPECT_EQ(rows[i].offered, Items()) << Utf8(rows[i].d.name());
  }
}

TEST_F(ListActionsTest, OutcomeOfAMessageActionGoesIntoItsRow) {
  const struct {
    int command;
    int result;
    const char* rowText;
    const char* status;
    int historyCode;
  } cases[] = {
      {kListCmdDelete, 2, "Deleted", "The item was deleted.", 3},
      {kListCmdClean, 1, "Cleaned", "The item was cleaned.", 2},
      {kListCmdDelete, 4, "Delete failed", "Could not delete the item.", 5},
      {kListCmdClean, 3, "Clean failed", "Could not clean the item.", 4},
      {kListCmdDelete, 8, "Not quarantined", "The item is too large to quarantine.", 50},
      {kListCmdDelete, 9, "Not quarantined", "Could not quarantine; the item stays.", 51},
  };
  int message = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rowText);
    dlg_.list().DeleteAll();
    Detection waiting = MessageDetection(++message, u"Hello", u"Mail.Worm", 7);
    ASSERT_EQ(0, dlg_.list().AddItem(&waiting));
    Select(0);
    const size_t before = Entries().size();
    RunMessageAction(c.command, message, c.result, 2);
    EXPECT_EQ(c.rowText, RowText(List(), 0, 3));
    EXPECT_EQ(c.status, Status());
    // Written once, by the list (the action scan is quiet: nobody else hears of it).
    std::vector<LogEntry> entries = Entries();
    ASSERT_EQ(before + 1, entries.size());
    EXPECT_EQ(0, entries[0].category);
    EXPECT_EQ(c.historyCode, entries[0].code);
  }
}

TEST_F(ListActionsTest, EndWithoutOutcomeClaimsNothing) {
  Detection waiting = MessageDetection(5, u"Hello", u"Mail.Worm", 3);
  ASSERT_EQ(0, dlg_.list().AddItem(&waiting));
  Select(0);
  RunMessageAction(kListCmdDelete, 5, -1, 2);
  EXPECT_EQ("The action has finished.", Status());
  EXPECT_EQ("Clean failed", RowText(List(), 0, 3));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ListActionsTest, FailedActionIsLoggedAndOffersNothingMore) {
  Detection waiting = MessageDetection(6, u"Hello", u"Mail.Worm", 7);
  ASSERT_EQ(0, dlg_.list().AddItem(&waiting));
  Select(0);
  RunMessageAction(kListCmdClean, 6, -1, 4);
  EXPECT_EQ("The action failed.", Status());
  std::vector<LogEntry> entries = Entries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(1, entries[0].category);
  EXPECT_EQ(1, entries[0].severity);
  EXPECT_EQ(9, entries[0].code);
  EXPECT_EQ("", entries[0].text1);
  EXPECT_EQ(": action on Hello", entries[0].text2);
  Select(0);
  EXPECT_EQ(Offered({false, false, false}), Items());
}

TEST_F(ListActionsTest, OutcomeOfAnotherItemIsLoggedButChangesNoRow) {
  Detection waiting = MessageDetection(7, u"Hello", u"Mail.Worm", 7);
  ASSERT_EQ(0, dlg_.list().AddItem(&waiting));
  Select(0);
  RunMessageAction(kListCmdDelete, 8, 2, 2);
  EXPECT_EQ("Not handled", RowText(List(), 0, 3));
  EXPECT_EQ("The action has finished.", Status());
  EXPECT_EQ(1u, Entries().size());
}

TEST_F(ListActionsTest, RowsDeletedWhileAnActionRunsAreLeftAlone) {
  Detection waiting = MessageDetection(11, u"Hello", u"Mail.Worm", 7);
  ASSERT_EQ(0, dlg_.list().AddItem(&waiting));
  Select(0);
  ASSERT_EQ(0, PlatUiClick(dlg_.m_hWnd, kListCmdClean));
  void* executor = messages_.lastRequester();
  ASSERT_NE(nullptr, executor);
  scans_.OnEngineEvent(executor, 10, 0);
  // The list is emptied and refilled while the action runs: its row index now names another
  // detection, which neither the outcome nor the failed end may touch.
  dlg_.list().DeleteAll();
  Detection other = MessageDetection(11, u"Hello", u"Mail.Worm", 4);
  ASSERT_EQ(0, dlg_.list().AddItem(&other));
  MessageScanEvent e = MessageEvent(11, u"Hello", u"Mail.Worm", 1);
  messages_.SetLastEvent(&e);
  scans_.OnEngineEvent(executor, 0, 1);
  scans_.OnEngineEvent(executor, 11, 4);
  EXPECT_EQ("Delete failed", RowText(List(), 0, 3));
  EXPECT_EQ(kFlagDeleteFailed, dlg_.list().GetItem(0)->flags());
  std::vector<LogEntry> entries = Entries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(2, entries[0].code);
  EXPECT_EQ(-1, dlg_.actionRow());
  EXPECT_STREQ("arrow", PlatUiCursorName());
  EXPECT_TRUE(IsWindowEnabled(List()));
}

TEST_F(ListActionsTest, ActionsThatCannotStart) {
  WriteFile(u"\\present.exe");
  Detection gone = FileDetection(u"\\gone.exe", u"A", 3, 3);
  Detection present = FileDetection(u"\\present.exe", u"B", 3, 3);
  Detection noRef = MessageDetection(9, u"S", u"C", 7);
  noRef.Clear();
  noRef.SetFields(kSourceMessage, u"S", u"C", 7);
  ASSERT_EQ(0, dlg_.list().AddItem(&gone));
  ASSERT_EQ(1, dlg_.list().AddItem(&present));
  ASSERT_EQ(2, dlg_.list().AddItem(&noRef));

  // The file went away: the row says deleted, nothing is started.
  EXPECT_FALSE(dlg_.DoAction(dlg_.list().GetItem(0), kListActionClean));
  EXPECT_EQ("Cannot clean: the file is gone.", Status());
  EXPECT_EQ("Deleted", RowText(List(), 0, 3));
  // No engine behind the scan manager: the file's scan is refused.
  EXPECT_FALSE(dlg_.DoAction(dlg_.list().GetItem(1), kListActionQuarantine));
  EXPECT_EQ("Could not quarantine the item.", Status());
  // A message without a complete reference cannot be found again: nothing is asked of the
  // scanner.
  EXPECT_FALSE(dlg_.DoAction(dlg_.list().GetItem(2), kListActionDelete));
  EXPECT_EQ("Could not delete the item.", Status());
  EXPECT_EQ(nullptr, messages_.lastRequester());
  EXPECT_EQ(-1, dlg_.actionRow());
  EXPECT_STREQ("arrow", PlatUiCursorName());
}

TEST_F(ListActionsTest, SelectionClearsTheStatusAndHoldIsTaken) {
  Detection a = MessageDetection(1, u"S", u"A", 7);
  ASSERT_EQ(0, dlg_.list().AddItem(&a));
  dlg_.SetStatus(u"Old %s", {u"news"});
  EXPECT_EQ("Old news", Status());
  Select(0);
  EXPECT_EQ("", Status());
  // Tap and hold: the list asks its parent, which takes the gesture (no context menu).
  NMHDR hold{List(), (UINT_PTR)kListCtlList, (UINT)kListHoldQuery};
  SendMessageW(dlg_.m_hWnd, WM_NOTIFY, kListCtlList, (LPARAM)&hold);
  EXPECT_EQ(1, GetWindowLongW(dlg_.m_hWnd, DWL_MSGRESULT));
}

}  // namespace
