// The quarantine page over the hub's quarantine: a file restored to its place byte for
// byte, a taken place offering the save dialog, items added or changed elsewhere reaching
// the open list, the size rows, the trim to the limit, the rescan guarding its item, and
// keys the page keeps to itself.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "../service_quarantine/quarantine_layout.h"
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/shell.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "settings/setting_ids.h"
#include "sheets_fixture.h"
#include "ui/quarantine/quarantine_texts.h"
#include "ui/sheets/manage_sheet.h"

namespace {

TEST(QuarantineTexts, CountsAndKilobytesFillTheirConversions) {
  WCHAR out[64];
  const int64_t count = 3, kb = KbThousandths(51200 + 512);
  FormatQuarantineNumbers(out, 64, u"%d items, %.1f KB", &count, 1, &kb, 1);
  EXPECT_EQ(u"3 items, 50.5 KB", std::u16string(out));
  const int64_t exact = KbThousandths(1536);
  FormatQuarantineNumbers(out, 64, u"%.3f", nullptr, 0, &exact, 1);
  EXPECT_EQ(u"1.500", std::u16string(out));
  FormatQuarantineNumbers(out, 64, u"%d%% %s %.1f", nullptr, 0, nullptr, 0);
  EXPECT_EQ(u"% %s ", std::u16string(out)) << "missing arguments are empty, '%s' stays";
  FormatQuarantineNumbers(out, 6, u"%d items", &count, 1, nullptr, 0);
  EXPECT_EQ(u"3 ite", std::u16string(out));
}

class QuarantinePage : public SheetsTest {
 protected:
  void SetUp() override {
    SheetsTest::SetUp();
    if (HasFatalFailure()) return;
    Bind();
  }
  void Bind() {
    quarantine_.Release();
    ui_.hub()->GetQuarantine(&quarantine_);
    ASSERT_NE(nullptr, quarantine_.object());
    store_ = EngineControllerGetQuarantine(ui_.hub()->controller());
    ASSERT_NE(nullptr, store_);
  }
  void TearDown() override {
    if (sheet_.m_hWnd) DestroyWindow(sheet_.m_hWnd);
    quarantine_.Release();
    PlatUiAnswerClear();
    SheetsTest::TearDown();
  }
  void Put(const std::string& devicePath, const std::string& bytes) {
    std::ofstream(HostPath(devicePath), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& devicePath) { return ReadHostFile(devicePath); }
  // Quarantines a copy of a new file as a scan would.
  QuarantineItem* Add(const std::string& devicePath, const std::string& bytes, const char16_t* threat) {
    Put(devicePath, bytes);
    return QuarantineAddFile(store_, PlatUtf8ToWide(devicePath).c_str(), threat, 1);
  }
  HWND Open() {
    if (!sheet_.Create(owner_)) return nullptr;
    sheet_.ShowQuarantinePage();
    return sheet_.quarantinePage().m_hWnd;
  }
  int Rows(HWND page) { return (int)SendDlgItemMessageW(page, QuarantineViewerDlg::kList, LVM_GETITEMCOUNT, 0, 0); }
  std::string Cell(HWND page, int row, int sub) {
    WCHAR b[300] = {};
    LVITEMW item{};
    item.iSubItem = sub;
    item.pszText = b;
    item.cchTextMax = 300;
    SendDlgItemMessageW(page, QuarantineViewerDlg::kList, LVM_GETITEMTEXTW, (WPARAM)row, (LPARAM)&item);
    return PlatWideToUtf8(b);
  }
  std::string Text(HWND page, int id) {
    WCHAR b[300] = {};
    GetDlgItemTextW(page, id, b, 300);
    return PlatWideToUtf8(b);
  }
  void Command(HWND page, int id) { SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

  ComponentRef<AVQuarantine> quarantine_;
  QuarantineStore* store_ = nullptr;
  ManageSheet sheet_;
};

TEST_F(QuarantinePage, ARestoredFileIsBackInItsPlaceByteForByte) {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += (char)(i * 131 % 256);
  QuarantineItem* item = Add("\\My Documents\\bin.dat", bytes, u"T.Bin");
  ASSERT_NE(nullptr, item);
  // The stored file: the scrambled body and its trailer.
  const int64_t stored = quarantine_.object()->GetItemSize(item);
  QuarantineItemRelease(item);
  ASSERT_TRUE(DeleteFileW(u"\\My Documents\\bin.dat"));
  HWND page = Open();
  ASSERT_NE(nullptr, page);
  ASSERT_EQ(1, Rows(page));
  EXPECT_EQ("bin.dat", Cell(page, 0, 0));
  EXPECT_EQ("T.Bin", Cell(page, 0, 4));
  WCHAR kb[32];
  const int64_t thousandths = KbThousandths(stored);
  FormatQuarantineNumbers(kb, 32, u"%.3f", nullptr, 0, &thousandths, 1);
  EXPECT_EQ(PlatWideToUtf8(kb), Cell(page, 0, 5));
  FormatQuarantineNumbers(kb, 32, u"1 items, %.1f KB", nullptr, 0, &thousandths, 1);
  EXPECT_EQ(PlatWideToUtf8(kb), Text(page, QuarantineViewerDlg::kTotalsLine));
  ASSERT_EQ(0, PlatUiChoose(page, QuarantineViewerDlg::kList, 0));
  Command(page, QuarantineViewerDlg::kCommandRestore);
  EXPECT_EQ(bytes, Read("\\My Documents\\bin.dat"));
  EXPECT_EQ(0, Rows(page));
  EXPECT_EQ(0, QuarantineGetCount(store_));
}

TEST_F(QuarantinePage, ATakenPlaceOffersTheSaveDialogAndCancellingKeepsTheItem) {
  QuarantineItem* item = Add("\\My Documents\\taken.txt", "old", u"T.Taken");
  ASSERT_NE(nullptr, item);
  QuarantineItemRelease(item);
  HWND page = Open();
  ASSERT_EQ(0, PlatUiChoose(page, QuarantineViewerDlg::kList, 0));
  PlatUiAnswerPush(PLAT_UI_SAVE, 0, 0, nullptr);  // cancel
  Command(page, QuarantineViewerDlg::kCommandRestore);
  EXPECT_EQ(0, PlatUiOpenModals());
  EXPECT_EQ(1, Rows(page));
  EXPECT_EQ(1, QuarantineGetCount(store_));
  EXPECT_EQ(0, (int)SendDlgItemMessageW(page, QuarantineViewerDlg::kList, LVM_GETSELECTEDCOUNT, 0, 0));
  EXPECT_EQ("Could not restore the item.", Text(page, QuarantineViewerDlg::kStatusLine));
  // Another place: the item is restored there and leaves the quarantine.
  ASSERT_EQ(0, PlatUiChoose(page, QuarantineViewerDlg::kList, 0));
  PlatUiAnswerPush(PLAT_UI_SAVE, 0, 0, u"\\My Documents\\again.txt");
  Command(page, QuarantineViewerDlg::kCommandRestoreTo);
  EXPECT_EQ("old", Read("\\My Documents\\again.txt"));
  EXPECT_EQ(0, Rows(page));
}

// The listener runs where the quarantine changes; the page takes the items from its queue.
TEST_F(QuarantinePage, ItemsAddedOrChangedElsewhereReachTheOpenList) {
  HWND page = Open();
  ASSERT_EQ(0, Rows(page));
  QuarantineItem* first = Add("\\My Documents\\one.txt", "1", u"T.One");
  QuarantineItem* second = Add("\\My Documents\\two.txt", "22", u"T.Two");
  ASSERT_TRUE(first && second);
  ui_.Pump(50);
  ASSERT_EQ(2, Rows(page));
  EXPECT_EQ("two.txt", Cell(page, 0, 0)) << "the newest at the top";
  EXPECT_EQ("Infected", Cell(page, 1, 3));
  quarantine_.object()->SetItemStatus(first, 2);
  QuarantineItemRelease(first);
  QuarantineItemRelease(second);
  ui_.Pump(50);
  EXPECT_EQ("Clean", Cell(page, 1, 3)) << "rewritten in place";
  // An item that left the store while its notice waited is still safe to show.
  QuarantineItem* third = Add("\\My Documents\\three.txt", "333", u"T.Three");
  ASSERT_NE(nullptr, third);
  quarantine_.object()->DeleteItem(third);
  QuarantineItemRelease(third);
  ui_.Pump(50);
  EXPECT_EQ(3, Rows(page));
}

TEST_F(QuarantinePage, SizeRowsStoreKilobytesAndZeroLeavesTheLimit) {
  HWND page = Open();
  struct Case {
    int row;
    int64_t bytes;
  } cases[] = {{63, 32768}, {0, 2097152}, {64, 2097152}};  // "32", "2048", "0"
  for (const Case& c : cases) {
    ASSERT_EQ(0, PlatUiChoose(page, QuarantineViewerDlg::kSizeList, c.row));
    EXPECT_EQ(c.bytes, quarantine_.object()->GetSizeLimit()) << c.row;
  }
}

TEST_F(QuarantinePage, TrimDeletesTheOldestUntilBelowTheLimit) {
  // Items of 40, 30 and 20 KB, oldest first, made before the hub starts.
  WCHAR folder[CMN_PATH_MAX];
  ASSERT_TRUE(api_.CmnExpandPath(u"%Quarantine%", folder, CMN_PATH_MAX));
  api_.CmnDirCreate(folder);
  const int sizes[] = {40, 30, 20};
  for (int i = 0; i < 3; ++i) {
    qlayout::Item item;
    item.body = std::string((size_t)sizes[i] * 1024, 'o');
    item.originalPath = "\\Docs\\f" + std::to_string(i);
    item.detectionName = "T." + std::to_string(i);
    item.date = (2005u << 16) | (1u << 8) | (uint32_t)(i + 1);
    Put(PlatWideToUtf8(folder) + "\\Q" + std::to_string(i) + ".TMP", qlayout::Build(item));
  }
  {
    ComponentRef<Settings> settings;
    ui_.hub()->GetSettings(&settings);
    settings.object()->SetInt(kIntQuarantineSizeLimitKB, 64);
  }
  quarantine_.Release();
  Restart();
  Bind();
  HWND page = Open();
  ASSERT_EQ(3, Rows(page));
  EXPECT_EQ(1, (int)SendMessageW(page, QuarantineViewerDlg::kReread, 0, 0));
  ASSERT_EQ(2, Rows(page));
  EXPECT_EQ((std::set<std::string>{"T.1", "T.2"}), (std::set<std::string>{Cell(page, 0, 4), Cell(page, 1, 4)}))
      << "the oldest went";
  EXPECT_LT(quarantine_.object()->GetTotalSize(), 64 * 1024);
  // At the limit exactly, the trim goes on: the alert counts that as full.
  quarantine_.object()->SetSizeLimit(quarantine_.object()->GetTotalSize());
  SendMessageW(page, QuarantineViewerDlg::kReread, 0, 0);
  ASSERT_EQ(1, Rows(page));
  EXPECT_EQ("T.2", Cell(page, 0, 4));
}

// While a rescan runs its item cannot be deleted: delete is greyed in the popups and the
// command passes the item over; the rescan's end then writes into a live item.
TEST_F(QuarantinePage, ARunningRescanKeepsItsItem) {
  QuarantineItem* item = Add("\\My Documents\\scan.txt", "plain text", u"T.Scan");
  ASSERT_NE(nullptr, item);
  QuarantineItemRelease(item);
  HWND page = Open();
  ASSERT_EQ(0, PlatUiChoose(page, QuarantineViewerDlg::kList, 0));
  Command(page, QuarantineViewerDlg::kCommandRescan);
  ASSERT_TRUE(sheet_.quarantinePage().rescanning()) << Text(page, QuarantineViewerDlg::kStatusLine);
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, QuarantineViewerDlg::kCommandDelete, u"Delete");
  SendMessageW(page, WM_INITMENUPOPUP, (WPARAM)popup, 0);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  ASSERT_TRUE(GetMenuItemInfoW(popup, QuarantineViewerDlg::kCommandDelete, FALSE, &info));
  EXPECT_TRUE(info.fState & MFS_GRAYED);
  DestroyMenu(popup);
  Command(page, QuarantineViewerDlg::kCommandDelete);
  EXPECT_EQ(1, QuarantineGetCount(store_));
  ASSERT_TRUE(ui_.PumpUntil([&] { return !sheet_.quarantinePage().rescanning(); }, 30000));
  EXPECT_EQ(1, Rows(page));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, QuarantineViewerDlg::kList)));
}

// Return and the action key are swallowed only as keys for the page or its controls: the
// same numbers in other messages or for other windows pass.
TEST_F(QuarantinePage, TheFilterTakesOnlyItsOwnReturnAndActionKeys) {
  HWND page = Open();
  QuarantineViewerDlg& viewer = sheet_.quarantinePage();
  HWND list = GetDlgItem(page, QuarantineViewerDlg::kList);
  struct Case {
    HWND hwnd;
    UINT message;
    WPARAM w;
    bool taken;
  } cases[] = {
      {list, WM_KEYDOWN, 0x0D, true},  {list, WM_KEYUP, 0x86, true},   {page, WM_CHAR, 0x0D, true},
      {owner_, WM_KEYDOWN, 0x0D, false}, {owner_, WM_COMMAND, 0x0D, false}, {owner_, WM_TIMER, 0x0D, false},
  };
  for (const Case& c : cases) {
    MSG msg{c.hwnd, c.message, c.w, 0, 0, {0, 0}};
    EXPECT_EQ(c.taken, viewer.PreTranslateMessage(&msg)) << c.message << " " << c.w;
  }
}

}  // namespace
