// The configure and manage sheets over the real hub: every option page control writes its
// setting at once and the setting survives a restart, one history entry per switch, the
// templates per screen shape, opening and closing, and the about page's texts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "onaccess/name_cache_service.h"
#include "qnzplat/controls.h"
#include "qnzplat/device.h"
#include "qnzplat/dialog.h"
#include "qnzplat/module.h"
#include "qnzplat/registry.h"
#include "qnzplat/resource.h"
#include "qnzplat/systime.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/wstr.h"
#include "settings/setting_ids.h"
#include "sheets_fixture.h"
#include "ui/app/my_module.h"
#include "ui/options/option_rows.h"
#include "ui/sheets/manage_sheet.h"
#include "ui/sheets/quendra_sheet.h"
#include "util/app_registry.h"

namespace {

// A missing control or an empty text both give an empty string, since the buffer starts zeroed. A
// text longer than 511 characters comes back cut.
std::string Text(HWND dialog, int id) {
  WCHAR buffer[512] = {};
  GetDlgItemTextW(dialog, id, buffer, 512);
  return PlatWideToUtf8(buffer);
}

// Rows count from 0; -1 (CB_ERR) means the box has no row selected, which the tests below use as a
// real expectation.
int CurRow(HWND page, int id) { return (int)SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0); }
bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// Holds both sheets as members, so a test can open, close and reopen the same object. The sheets
// work on the hub behind ui_, and the tests compare what a control shows with what ui_ reads back
// from that hub.
class Sheets : public SheetsTest {
 protected:
  // A test that stops at a failed assertion leaves its sheet open. The windows go before the base
  // teardown because open pages hold client slots of the hub.
  void TearDown() override {
    if (sheet_.m_hWnd) DestroyWindow(sheet_.m_hWnd);
    if (manage_.m_hWnd) DestroyWindow(manage_.m_hWnd);
    SheetsTest::TearDown();
  }
  HWND Open() {
    HWND sheet = sheet_.Create(owner_);
    EXPECT_NE(nullptr, sheet);
    return sheet;
  }
  // A page's window is made when the page is first shown, so a test goes through here before it
  // touches a page's controls.
  HWND Page(int index) {
    sheet_.SetActivePage(index);
    return sheet_.GetActivePage();
  }
  // Closes the sheet the way its pages do, and lets the posted close run.
  void CloseFromPage(HWND page) {
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(40069, 0), 0);
    // The wait gives up after 2000 ms without failing the test, so a caller that needs the sheet
    // gone checks m_hWnd itself.
    ui_.PumpUntil([&] { return sheet_.m_hWnd == nullptr; }, 2000);
  }
  size_t Count(const HistoryLine& line) {
    size_t n = 0;
    for (const HistoryLine& h : ui_.History()) n += h == line;
    return n;
  }

  QuendraSheet sheet_;
  ManageSheet manage_;
};

// One control of a page and what it stores: a check box stores its new state (the on-access
// box 2 or 0), a combo box the chosen row's values.
struct Stored {
  // Selects GetBool or GetInt for the read back.
  bool isBool;
  int id;
  int value;  // -1: the check box's new state
};
struct ControlCase {
  int page;
  int control;
  int row;  // -1: a check box, clicked
  std::vector<Stored> stored;
};

TEST_F(Sheets, EachControlWritesItsSettingAtOnceAndTheSettingSurvivesARestart) {
  // The cases run in this order on one open sheet. No setting appears in two rows, so the value
  // each row writes is still there at the end and can be checked after the restart. An interval
  // row writes its retry time too, a quarter of the interval: 20160 / 4 = 5040 for the scan, 1440
  // / 4 = 360 for the update.
  const std::vector<ControlCase> cases = {
      {0, 1000, -1, {{true, kBoolMediaInsertionScanEnabled, -1}}},
      {0, 1001, -1, {{true, kBoolPostSyncScanEnabled, -1}}},
      {0, 1002, -1, {{true, kBoolScanAfterUpdate, -1}}},
      {0, 1008, -1, {{true, kBoolScanWithoutPrompt, -1}}},
      {0, 1003, -1, {{false, kIntFileChangeScanEnabled, -1}}},
      {0, 1004, 2, {{false, kIntScanAutoAction, 2}}},
      {0, 1005, 2, {{true, kBoolPeriodicScanEnabled, 1}, {false, kIntSchedScanDelta, 20160}, {false, kIntRetryScanDelta, 5040}}},
      // The scope boxes first: clearing the scanning box disables them.
      {1, 1209, 2, {{false, kIntMsgReceiptScanFlag, 2}}},
      {1, 1210, 0, {{false, kIntMsgDemandScanFlag, 0}}},
      {1, 1208, -1, {{true, kBoolMsgScanEnable, -1}}},
      {2, 1020, 0, {{false, kIntSchedUpdateDelta, 1440}, {false, kIntRetryUpdateDelta, 360}}},
      {2, 1006, -1, {{true, kBoolPeriodicUpdateOnNetworkEnabled, -1}}},
      {2, 1007, -1, {{true, kBoolUpdateOnRestart, -1}}},
      {2, 1221, -1, {{true, kBoolUpdateWithoutPrompt, -1}}},
  };
  ASSERT_NE(nullptr, Open());
  // The state each check box ended in, kept for the pass after the restart. Entries of combo box
  // cases stay false and are not read.
  std::vector<bool> nowChecked(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const ControlCase& c = cases[i];
    HWND page = Page(c.page);
    ASSERT_NE(nullptr, page);
    if (c.row < 0) {
      // The starting state is read, not assumed, so the case holds whichever way the setting's
      // default goes; the click only has to flip it.
      const bool before = Checked(page, c.control);
      ASSERT_EQ(0, PlatUiClick(page, c.control)) << c.control;
      nowChecked[i] = Checked(page, c.control);
      ASSERT_NE(before, nowChecked[i]) << c.control;
    } else {
      ASSERT_EQ(0, PlatUiChoose(page, c.control, c.row)) << c.control;
    }
    for (const Stored& s : c.stored) {
      int want = s.value;
      // Only the -1 of a check box is replaced. Box 1003 ticked expects 2, another ticked box
      // expects 1, and a cleared box expects 0.
      if (want < 0) want = nowChecked[i] ? (c.control == 1003 ? 2 : 1) : 0;
      EXPECT_EQ(want, s.isBool ? ui_.GetBool(s.id) : ui_.GetInt(s.id)) << "control " << c.control << " setting " << s.id;
    }
  }
  CloseFromPage(Page(2));
  ASSERT_EQ(nullptr, sheet_.m_hWnd);
  EXPECT_EQ(nullptr, sheet_.scanPage().m_hWnd) << "closing destroys every page";

  Restart();
  ASSERT_NE(nullptr, Open());
  // This pass clicks nothing: the new sheet's controls can only show what was loaded from the
  // stored settings.
  for (size_t i = 0; i < cases.size(); ++i) {
    const ControlCase& c = cases[i];
    HWND page = Page(c.page);
    if (c.row < 0)
      EXPECT_EQ(nowChecked[i], Checked(page, c.control)) << c.control;
    else
      EXPECT_EQ(c.row, CurRow(page, c.control)) << c.control;
    for (const Stored& s : c.stored) {
      int want = s.value;
      if (want < 0) want = nowChecked[i] ? (c.control == 1003 ? 2 : 1) : 0;
      EXPECT_EQ(want, s.isBool ? ui_.GetBool(s.id) : ui_.GetInt(s.id)) << "after restart: " << s.id;
    }
  }
}

// Each switch adds exactly one entry; a notice of the box other than a click (focus, double
// tap of a notifying button) switches nothing.
TEST_F(Sheets, EachSwitchAddsOneHistoryEntryAndOnlyAClickSwitches) {
  ASSERT_NE(nullptr, Open());
  struct Case {
    int page, control;
    HistoryLine on, off;
  } cases[] = {{0, 1003, {3, 2, 39}, {3, 2, 40}}, {1, 1208, {4, 2, 41}, {4, 2, 42}}};
  for (const Case& c : cases) {
    HWND page = Page(c.page);
    const size_t entries = ui_.History().size();
    const bool was = Checked(page, c.control);
    // Each notice is built as the box would send it, the code in the high word and the box's
    // window in lParam, so the code alone tells it from a click.
    for (WORD code : {(WORD)BN_SETFOCUS, (WORD)BN_KILLFOCUS, (WORD)BN_DOUBLECLICKED})
      SendMessageW(page, WM_COMMAND, MAKEWPARAM(c.control, code), (LPARAM)GetDlgItem(page, c.control));
    EXPECT_EQ(entries, ui_.History().size()) << c.control;
    ASSERT_EQ(0, PlatUiClick(page, c.control));
    ASSERT_EQ(0, PlatUiClick(page, c.control));
    const std::vector<HistoryLine> h = ui_.History();
    ASSERT_EQ(entries + 2, h.size()) << c.control;
    // The history is newest first, and two clicks bring the box back to its first state. Box 1003
    // found ticked is cleared, then ticked: h[0] is the entry ending in 39 and h[1] the one ending
    // in 40.
    EXPECT_EQ(was ? c.on : c.off, h[0]);
    EXPECT_EQ(was ? c.off : c.on, h[1]);
  }
}

// Off empties the shared clean-name cache; on stores 2 in the registry switch, except on a
// system of major version 3, where the filter is never bound: there it stays 0 while the
// file-change option becomes 2.
TEST_F(Sheets, OnAccessSwitchDrivesTheRegistrySwitchAndTheCleanNameCache) {
  struct Case {
    const char* os;
    DWORD onValue;
  } cases[] = {{"5.1.1700", 2}, {"3.0.11171", 0}};
  ASSERT_NE(nullptr, Open());
  HWND page = Page(0);
  NameCacheClient cache;
  ASSERT_EQ(0, NameCacheOpenDefault(&cache));
  for (const Case& c : cases) {
    // The version changes while the page is already open, so the switch has to look at it on the
    // click; a version remembered from opening would fail the second case.
    ASSERT_EQ(0, PlatSetDeviceSetting("os_version", c.os));
    ASSERT_EQ(1, cache.Add(u"\\My Documents\\clean.txt"));
    if (Checked(page, 1003)) ASSERT_EQ(0, PlatUiClick(page, 1003));
    ASSERT_EQ(0, PlatUiClick(page, 1003));
    // Neither case stores 99, so a read that leaves the variable alone cannot pass.
    DWORD flag = 99;
    ASSERT_TRUE(GetProductDword(u"fOnAccessEnable", &flag));
    EXPECT_EQ(c.onValue, flag) << c.os;
    EXPECT_EQ(2, ui_.GetInt(kIntFileChangeScanEnabled)) << c.os;
    EXPECT_EQ(1, cache.Contains(u"\\My Documents\\clean.txt")) << "turning it on keeps the cache";
    ASSERT_EQ(0, PlatUiClick(page, 1003));
    EXPECT_EQ(0, cache.Contains(u"\\My Documents\\clean.txt")) << c.os;
    ASSERT_TRUE(GetProductDword(u"fOnAccessEnable", &flag));
    EXPECT_EQ(0u, flag);
    EXPECT_EQ(0, ui_.GetInt(kIntFileChangeScanEnabled));
  }
  cache.Close();
}

// Scanning is turned off before the sheet opens, which tests the state the page sets up at
// creation; the click then tests the change on a live page.
TEST_F(Sheets, ScopeBoxesFollowTheMessageScanningBox) {
  {
    ComponentRef<AVMessageScanner> scanner;
    ui_.hub()->GetMessageScanner(&scanner);
    scanner.object()->SetScanEnabled(0);
  }
  ASSERT_NE(nullptr, Open());
  HWND page = Page(1);
  EXPECT_FALSE(Checked(page, 1208));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1209)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1210)));
  ASSERT_EQ(0, PlatUiClick(page, 1208));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 1209)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 1210)));
}

TEST_F(Sheets, ScanIntervalOffRowTurnsTheJobOffAndUnknownValuesSelectNothing) {
  {
    // The block ends this reference before Restart, so it does not outlast the hub it came from.
    ComponentRef<Settings> settings;
    ui_.hub()->GetSettings(&settings);
    settings.object()->SetInt(kIntScanAutoAction, 5);  // clean with a copy: no row offers it
  }
  Restart();
  ASSERT_NE(nullptr, Open());
  HWND page = Page(0);
  EXPECT_EQ(-1, CurRow(page, 1004)) << "an action no row offers";
  // Row 3 is the off row: it clears the enabled flag.
  ASSERT_EQ(0, PlatUiChoose(page, 1005, 3));
  EXPECT_EQ(0, ui_.GetBool(kBoolPeriodicScanEnabled));
  EXPECT_EQ(5, ui_.GetInt(kIntScanAutoAction)) << "nothing written until a row is picked";
  // Row number and stored action are not the same thing: row 1 stores 3, while row 2 stores 2.
  ASSERT_EQ(0, PlatUiChoose(page, 1004, 1));
  EXPECT_EQ(3, ui_.GetInt(kIntScanAutoAction));
}

TEST_F(Sheets, UpdateIntervalRowsStoreTheirMinutesAndTheEnabledStateStays) {
  ASSERT_NE(nullptr, Open());
  HWND page = Page(2);
  // Unlike the scan interval, the update interval's off row leaves the enabled flag alone and
  // stores 0 in both times.
  const int enabled = ui_.GetBool(kBoolPeriodicUpdateEnabled);
  ASSERT_EQ(0, PlatUiChoose(page, 1020, 4));
  EXPECT_EQ(0, ui_.GetInt(kIntSchedUpdateDelta));
  EXPECT_EQ(0, ui_.GetInt(kIntRetryUpdateDelta));
  EXPECT_EQ(enabled, ui_.GetBool(kBoolPeriodicUpdateEnabled));
  SYSTEMTIME now{};
  GetSystemTime(&now);
  // The monthly row stores a value that depends on the current month, so the expectation is worked
  // out from the clock.
  const int month = StoredUpdateMinutes(kMonthlyMinutes, now.wMonth);
  ASSERT_EQ(0, PlatUiChoose(page, 1020, 3));
  EXPECT_EQ(month, ui_.GetInt(kIntSchedUpdateDelta));
  EXPECT_EQ(month / 4, ui_.GetInt(kIntRetryUpdateDelta));
  // No update yet: both date lines say so.
  EXPECT_EQ("- No update check yet", Text(page, 1021));
  EXPECT_EQ("- No update yet", Text(page, 1022));
  CloseFromPage(page);
  ASSERT_NE(nullptr, Open());
  // On opening, the row is found from the stored minutes, so the monthly row comes back only when
  // they equal kMonthlyMinutes.
  EXPECT_EQ(month == kMonthlyMinutes ? 3 : -1, CurRow(Page(2), 1020)) << "a 30- or 28-day month matches no row";
}

TEST_F(Sheets, EachPageUsesItsTemplateForTheScreenShape) {
  struct Case {
    int w, h;
    // In page order: scan, message, update, about.
    UINT templates[4];
    // The report page, then the quarantine page.
    UINT manage[2];
  } cases[] = {
      {240, 320, {101, 118, 102, 104}, {103, 108}},
      {240, 240, {162, 164, 165, 163}, {167, 169}},
      {320, 240, {157, 155, 159, 150}, {152, 156}},
  };
  for (const Case& c : cases) {
    // The shape is set before the sheets are made, so this covers the choice at creation; the
    // about page test covers turning an open sheet.
    PlatScreenSet(c.w, c.h);
    ASSERT_NE(nullptr, Open());
    // Visiting the four pages makes their windows, without which there would be no current
    // template to ask for.
    for (int i = 0; i < 4; ++i) ASSERT_NE(nullptr, Page(i));
    EXPECT_EQ(c.templates[0], sheet_.scanPage().GetCurrentTemplateId()) << c.w << "x" << c.h;
    EXPECT_EQ(c.templates[1], sheet_.messagePage().GetCurrentTemplateId());
    EXPECT_EQ(c.templates[2], sheet_.updatePage().GetCurrentTemplateId());
    EXPECT_EQ(c.templates[3], sheet_.aboutPage().GetCurrentTemplateId());
    // Create returns a sheet that is still open, so each shape needs the last one destroyed first.
    DestroyWindow(sheet_.m_hWnd);
    ASSERT_NE(nullptr, manage_.Create(owner_));
    manage_.ShowQuarantinePage();
    EXPECT_EQ(c.manage[0], manage_.reportPage().GetCurrentTemplateId());
    EXPECT_EQ(c.manage[1], manage_.quarantinePage().GetCurrentTemplateId());
    DestroyWindow(manage_.m_hWnd);
  }
}

TEST_F(Sheets, ShowSelectsThePageAndIdokOrDoneClosesAndUnregistersEverything) {
  const int clients = ui_.hub()->ClientCount();
  HWND sheet = Open();
  ASSERT_NE(nullptr, sheet);
  EXPECT_EQ(sheet, sheet_.Create(owner_)) << "an open sheet is not made twice";
  EXPECT_TRUE(sheet_.ShowAboutPage());
  EXPECT_EQ(sheet_.aboutPage().m_hWnd, sheet_.GetActivePage());
  EXPECT_TRUE(sheet_.ShowUpdatePage());
  EXPECT_EQ(sheet_.updatePage().m_hWnd, sheet_.GetActivePage());
  EXPECT_TRUE(sheet_.ShowScanPage());
  EXPECT_EQ(sheet_.scanPage().m_hWnd, sheet_.GetActivePage());
  // Three pages have been shown but only two slots are taken: the about page does not register
  // with the hub.
  EXPECT_EQ(clients + 2, ui_.hub()->ClientCount()) << "the scan and update pages made so far";
  SendMessageW(sheet_.m_hWnd, WM_COMMAND, IDOK, 0);
  // The close is posted, so the window is still there when SendMessageW returns.
  ui_.PumpUntil([&] { return sheet_.m_hWnd == nullptr; }, 2000);
  EXPECT_EQ(nullptr, sheet_.m_hWnd);
  EXPECT_EQ(clients, ui_.hub()->ClientCount());
  EXPECT_FALSE(sheet_.ShowAboutPage()) << "no window, nothing to show";

  ASSERT_NE(nullptr, manage_.Create(owner_));
  EXPECT_TRUE(manage_.ShowQuarantinePage());
  EXPECT_EQ(manage_.GetQuarantinePage(), manage_.GetActivePage());
  // The command goes to the quarantine page, which shows that the sheet closes from a page other
  // than its first.
  SendMessageW(manage_.GetQuarantinePage(), WM_COMMAND, MAKEWPARAM(40069, 0), 0);
  ui_.PumpUntil([&] { return manage_.m_hWnd == nullptr; }, 2000);
  EXPECT_EQ(nullptr, manage_.m_hWnd);
  EXPECT_EQ(nullptr, manage_.GetQuarantinePage());
}

// The line is filled from the template's format at every relayout, never from its own
// output: a turned screen shows the same texts, and a '%' in a filled text stays a '%'.
TEST_F(Sheets, AboutPageFillsItsLineFromTheTemplateFormat) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\KRT\\ENV", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // The number holds format marks on purpose: used as a format instead of as an argument, it would
  // not come out unchanged.
  const std::u16string phone = u"+1 555 %s%d";
  // The size is in bytes and counts the ending zero: 11 characters and the zero make 12 units, 24
  // bytes.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"KRTPHONENBR", 0, REG_SZ, (const BYTE*)phone.c_str(),
                                          (DWORD)((phone.size() + 1) * sizeof(WCHAR))));
  RegCloseKey(key);
  ASSERT_NE(nullptr, Open());
  HWND page = Page(3);
  const std::string line = Text(page, 1041);
  EXPECT_EQ("Program: ?\nEngine: \nNo update yet", line) << "the test program carries no version record";
  EXPECT_EQ("Support: +1 555 %s%d", Text(page, 1233));
  // Overwrites the shown line, so the next check passes only if the relayout fills it afresh from
  // the template.
  SetDlgItemTextW(page, 1041, u"stale %s %d");
  PlatScreenSet(320, 240);
  ui_.Pump(50);
  // Template 150 shows that the relayout really took place, so the text check after it means
  // something.
  EXPECT_EQ(150u, sheet_.aboutPage().GetCurrentTemplateId());
  EXPECT_EQ(line, Text(page, 1041));
  PlatScreenSet(240, 320);
  ui_.Pump(50);
  EXPECT_EQ(line, Text(page, 1041));
  // A program file with a version record (its resources) names the version.
  const std::vector<uint8_t> image = [] {
    const char* out = getenv("QNZ_OUT_DIR");
    // A file that cannot be opened gives an empty image, not an error here.
    std::ifstream f(std::string(out ? out : ".") + "/quenres/QuenRes.dll", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  // The resources go to the test program's own module, after the checks that expect "?" for its
  // version.
  ASSERT_EQ(0, PlatSetModuleResources(GetModuleHandleW(nullptr), image.data(), (DWORD)image.size()));
  // The line is refilled on a relayout, so the screen is turned once more to bring in the version.
  PlatScreenSet(320, 240);
  ui_.Pump(50);
  EXPECT_EQ("Program: 1.2.0.0023-PPC\nEngine: \nNo update yet", Text(page, 1041));
}

}  // namespace
