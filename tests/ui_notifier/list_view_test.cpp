// The detection list control: the columns, the texts of a row made from real detection
// records, one row per detection, updates that keep earned flags, and freeing the rows.
#include <gtest/gtest.h>

#include "notifier_fixture.h"
#include "qnzplat/controls.h"
#include "ui/list/list_texts.h"
#include "ui/list/malware_list_view.h"

namespace {

class ListViewTest : public ListDevice {
 protected:
  void SetUp() override {
    ListDevice::SetUp();
    parent_ = CreateWindowExW(0, u"static", u"", WS_POPUP, 0, 0, 240, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, parent_);
    HWND list = CreateWindowExW(0, u"SysListView32", u"", WS_CHILD | LVS_REPORT, 0, 0, 232, 100, parent_,
                                (HMENU)1066, nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    view_.Init(list);
  }
  void TearDown() override {
    view_.DeleteAll();
    DestroyWindow(parent_);
    ListDevice::TearDown();
  }
  HWND parent_ = nullptr;
  MalwareListView view_;
};

TEST_F(ListViewTest, ColumnsShowPathResultTypeNameInThatOrder) {
  HWND list = view_.hwnd();
  EXPECT_EQ(4, (int)SendMessageW((HWND)SendMessageW(list, LVM_GETHEADER, 0, 0), HDM_GETITEMCOUNT, 0, 0));
  int order[4] = {};
  ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNORDERARRAY, 4, (LPARAM)order));
  EXPECT_EQ((std::vector<int>{0, 3, 2, 1}), std::vector<int>(order, order + 4));
  const struct {
    int width;
    const char* header;
  } expected[] = {{100, "Item"}, {70, "Threat"}, {55, "Type"}, {75, "Result"}};
  for (int i = 0; i < 4; ++i) {
    WCHAR text[64] = {0};
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = text;
    c.cchTextMax = 64;
    ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, i, (LPARAM)&c));
    EXPECT_EQ(expected[i].width, c.cx) << i;
    EXPECT_EQ(expected[i].header, Utf8(text)) << i;
  }
  EXPECT_TRUE(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
}

TEST_F(ListViewTest, RowTextsFollowTheDetection) {
  const struct {
    Detection d;
    const char* item;
    const char* name;
    const char* type;
    const char* result;
  } rows[] = {
      {FileDetection(u"\\Storage Card\\a.exe", u"Test.File", 3, 1), "\\Storage Card\\a.exe", "Test.File", "Infected",
       "Cleaned"},
      {FileDetection(u"\\b.exe", u"Worm.B", 1, 2), "\\b.exe", "Worm.B", "Suspicious", "Deleted"},
      {FileDetection(u"\\c.exe", u"Trojan.C", 2, 3), "\\c.exe", "Trojan.C", "Unwanted", "Clean failed"},
      {FileDetection(u"\\d.exe", u"D", 4, 4), "\\d.exe", "D", "Damaged", "Delete failed"},
      {FileDetection(u"\\e.exe", u"E", 3, 5), "\\e.exe", "E", "Infected", "Quarantined"},
      {FileDetection(u"\\f.exe", u"F", 3, 6), "\\f.exe", "F", "Infected", "Not quarantined"},
      // Reported only reads as not handled; too large and copy removed as not quarantined.
      {FileDetection(u"\\g.exe", u"G", 3, 7), "\\g.exe", "G", "Infected", "Not handled"},
      {FileDetection(u"\\h.exe", u"H", 3, 8), "\\h.exe", "H", "Infected", "Not quarantined"},
      {FileDetection(u"\\i.exe", u"I", 3, 9), "\\i.exe", "I", "Infected", "Not quarantined"},
      // Values the engine should never send are not shown as something they are not.
      {FileDetection(u"\\j.exe", u"J", 17, 42), "\\j.exe", "J", "Unknown", "Not handled"},
      // A message row shows its first text as the item.
      {MessageDetection(7, u"Hello there", u"Mail.Worm", 0), "Hello there", "Mail.Worm", "Infected", "Not handled"},
  };
  for (const auto& r : rows) {
    const int row = view_.AddItem(&r.d);
    ASSERT_GE(row, 0) << r.item;
    EXPECT_EQ(r.item, RowText(view_.hwnd(), row, 0));
    EXPECT_EQ(r.name, RowText(view_.hwnd(), row, 1));
    EXPECT_EQ(r.type, RowText(view_.hwnd(), row, 2));
    EXPECT_EQ(r.result, RowText(view_.hwnd(), row, 3));
  }
  EXPECT_EQ((int)(sizeof rows / sizeof rows[0]), view_.GetCount());
  EXPECT_EQ("?", Utf8(ActionResultText(10)));
  EXPECT_EQ("?", Utf8(ActionResultText(-1)));
  EXPECT_EQ("?", Utf8(InfectionTypeText(5)));
}

TEST_F(ListViewTest, OneRowPerDetection) {
  Detection a = FileDetection(u"\\a.exe", u"A", 3, 1);
  Detection m = MessageDetection(1, u"Subject", u"M", 0);
  ASSERT_EQ(0, view_.AddItem(&a));
  ASSERT_EQ(1, view_.AddItem(&m));
  // The same detection again (an equal record, not the row's own) adds nothing.
  Detection again = FileDetection(u"\\a.exe", u"A", 3, 1);
  Detection mAgain = MessageDetection(1, u"Subject", u"M", 0);
  EXPECT_EQ(-1, view_.AddItem(&again));
  EXPECT_EQ(-1, view_.AddItem(&mAgain));
  EXPECT_EQ(2, view_.GetCount());
  EXPECT_EQ(1, view_.FindItem(&mAgain));
  // The row holds a copy: the caller's record may go.
  EXPECT_NE(&a, view_.GetItem(0));
  // Another message, another result or another path is another row.
  Detection other = MessageDetection(2, u"Subject", u"M", 0);
  Detection otherResult = FileDetection(u"\\a.exe", u"A", 3, 3);
  Detection otherPath = FileDetection(u"\\A.exe", u"A", 3, 1);
  EXPECT_EQ(2, view_.AddItem(&other));
  EXPECT_EQ(3, view_.AddItem(&otherResult));
  EXPECT_EQ(4, view_.AddItem(&otherPath));
  EXPECT_EQ(3, view_.CountActionable());
}

TEST_F(ListViewTest, UpdateKeepsEarnedFlagsAndRefusesRowsOutsideTheList) {
  Detection failedClean = FileDetection(u"\\a.exe", u"A", 3, 3);
  ASSERT_EQ(0, view_.AddItem(&failedClean));
  EXPECT_EQ(kFlagCleanFailed, view_.GetItem(0)->flags());
  Detection failedDelete = FileDetection(u"\\a.exe", u"A", 3, 4);
  EXPECT_EQ(0, view_.UpdateItem(1, &failedDelete));
  EXPECT_EQ(0, view_.UpdateItem(-1, &failedDelete));
  ASSERT_EQ(1, view_.UpdateItem(0, &failedDelete));
  EXPECT_EQ(kFlagCleanFailed | kFlagDeleteFailed, view_.GetItem(0)->flags());
  EXPECT_EQ(4, view_.GetItem(0)->actionResult());
  EXPECT_EQ("Delete failed", RowText(view_.hwnd(), 0, 3));
  // A row given its own record keeps it intact (its message reference too).
  Detection m = MessageDetection(3, u"S", u"M", 0);
  ASSERT_EQ(1, view_.AddItem(&m));
  Detection* own = view_.GetItem(1);
  own->SetActionResult(1);
  ASSERT_EQ(1, view_.UpdateItem(1, own));
  EXPECT_EQ("Cleaned", RowText(view_.hwnd(), 1, 3));
  MessageRef ref{};
  ASSERT_TRUE(own->GetMessageRef(&ref));
  ASSERT_EQ(4u, ref.entryIdLength);
  int message = 0;
  memcpy(&message, ref.entryId, sizeof message);
  EXPECT_EQ(3, message);
  // Find and update of a detection the list does not hold changes nothing.
  Detection absent = FileDetection(u"\\z.exe", u"Z", 3, 1);
  EXPECT_EQ(0, view_.FindAndUpdate(&absent, &absent));
}

TEST_F(ListViewTest, DeleteAllFreesEveryRow) {
  for (int i = 0; i < 5; ++i) {
    Detection d = MessageDetection(i, u"S", u"M", 0);
    ASSERT_EQ(i, view_.AddItem(&d));
  }
  EXPECT_TRUE(view_.DeleteAll());
  EXPECT_EQ(0, view_.GetCount());
  EXPECT_EQ(nullptr, view_.GetSelectedItem());
  Detection d = MessageDetection(0, u"S", u"M", 0);
  EXPECT_EQ(0, view_.AddItem(&d));
}

}  // namespace
