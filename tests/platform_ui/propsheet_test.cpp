// Modeless property sheets: the fixed order of the sheet's callback and the start page's
// creation, pages made on first display, switching, refusals, the tab texts, keyboard
// filtering, help, turning the screen, and destruction of every page made.
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/resource.h"
#include "ui_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The captions serve twice: they become the tab texts, and PageProc puts them in front of its log
// lines. The ids have to follow each other, because SetUp works them out as 101 + i.
const char kSource[] = R"(
dialog 101 0 0 240 248 style WS_CHILD caption "Scan"
  control button 1001 "One" 4 4 60 16 style WS_TABSTOP
  control button 1002 "Two" 4 24 60 16 style WS_TABSTOP
end
dialog 102 0 0 240 248 style WS_CHILD caption "Update"
  control static 1021 "Never" 4 4 100 13
end
)";

// Null outside a test, and Log then drops the line. Window procedures and callbacks have no other
// way to the fixture.
Lines* g_log = nullptr;
// While true, PageProc refuses to let its page be left. SetUp resets it, so a test that stops
// halfway does not affect the next one.
bool g_refuseLeave = false;

void Log(const std::string& s) {
  if (g_log) g_log->push_back(s);
}

// Serves both pages, so each line begins with the caption of the page it is for. The lines "dm"
// and "other" exist to make unexpected messages show up in the comparisons.
INT_PTR PageProc(HWND hwnd, UINT msg, WPARAM, LPARAM l) {
  WCHAR cap[32] = {0};
  // Sending WM_GETTEXT to the window would enter this procedure again, which would ask for the
  // text again, without end.
  DefWindowProcW(hwnd, WM_GETTEXT, 32, (LPARAM)cap);  // the window's own text, not a message to itself
  std::string name = PlatWideToUtf8(cap);
  switch (msg) {
    case WM_INITDIALOG:
      // For a page, l points to its PROPSHEETPAGEW and is not the parameter itself. The number
      // logged is the 10 or 11 from SetUp.
      Log(name + " initdialog " + std::to_string(((PROPSHEETPAGEW*)l)->lParam));
      return TRUE;
    case WM_DESTROY:
      Log(name + " destroy");
      return FALSE;
    case WM_SIZE:
      Log(name + " size " + std::to_string(LOWORD(l)) + "x" + std::to_string(HIWORD(l)));
      return FALSE;
    case WM_NOTIFY: {
      int code = (int)((NMHDR*)l)->code;
      const char* what = code == PSN_SETACTIVE ? "setactive" : code == PSN_KILLACTIVE ? "killactive"
                         : code == PSN_HELP    ? "help"
                                               : "other";
      Log(name + " " + what);
      // The refusal is the TRUE in DWL_MSGRESULT; the TRUE returned below only says that the
      // notification was handled.
      if (code == PSN_KILLACTIVE && g_refuseLeave) SetWindowLongW(hwnd, DWL_MSGRESULT, TRUE);
      return TRUE;
    }
    default:
      // These three are DM_GETDEFID, DM_SETDEFID and DM_REPOSITION.
      if (msg >= WM_USER && msg <= WM_USER + 2) Log(name + " dm");
      return FALSE;
  }
}

// For PSPCB_CREATE a result of 0 would stop the page from being made, so this returns 1.
UINT PageCallback(HWND, UINT msg, PROPSHEETPAGEW* p) {
  if (msg == PSPCB_CREATE) Log("pspcb create " + std::to_string(p->lParam));
  return 1;
}

WNDPROC g_sheetBase = nullptr;
// Changes nothing and hands every message to the procedure it replaced. It is in place from
// PSCB_INITIALIZED on, so all tests reach the sheet through it.
LRESULT SheetSubclass(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  return CallWindowProcW(g_sheetBase, hwnd, msg, w, l);
}

// The answer to PSCB_GETVERSION puts the tabs at the bottom. The log line also records that the
// sheet's window exists by then.
int SheetCallback(HWND hwnd, UINT msg, LPARAM) {
  if (msg == PSCB_GETVERSION) {
    Log(std::string("getversion ") + (IsWindow(hwnd) ? "window" : "none"));
    return PSVERSION_TABSBOTTOM;
  }
  if (msg == PSCB_INITIALIZED) {
    Log("initialized");
    g_sheetBase = (WNDPROC)SetWindowLongW(hwnd, GWL_WNDPROC, (LONG_PTR)SheetSubclass);
  }
  return 0;
}

// Each test starts with a modeless sheet whose first page is already active. The log is not
// cleared after creation, because the first test checks just those lines; the others clear it or
// look only at its end.
class Sheets : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Set before the sheet is created, or the lines of its creation would be lost.
    g_log = &log_;
    g_refuseLeave = false;
    lib_ = UiLoadLibrary("sheetres", kSource);
    owner_ = UiMakeRecorder(u"owner", WS_VISIBLE, nullptr);
    for (int i = 0; i < 2; ++i) {
      PROPSHEETPAGEW p{};
      p.dwSize = sizeof p;
      p.dwFlags = PSP_USECALLBACK;
      p.hInstance = lib_;
      p.pszTemplate = MAKEINTRESOURCEW(101 + i);
      p.pfnDlgProc = PageProc;
      // 10 for the first page and 11 for the second. The callback and WM_INITDIALOG both log this
      // value, which ties their lines to a page.
      p.lParam = 10 + i;
      p.pfnCallback = PageCallback;
      pages_[i] = CreatePropertySheetPageW(&p);
      ASSERT_NE(nullptr, pages_[i]);
    }
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_MODELESS | PSH_USECALLBACK | PSH_NOAPPLYNOW | PSH_HASHELP;
    h.hwndParent = owner_;
    h.hInstance = lib_;
    h.pszCaption = u"Sheet";
    h.nPages = 2;
    h.phpage = pages_;
    h.pfnCallback = SheetCallback;
    // PSH_MODELESS makes the call return at once with the sheet's window, hence the cast.
    sheet_ = (HWND)PropertySheetW(&h);
    ASSERT_NE(nullptr, sheet_);
  }
  void TearDown() override {
    // Some tests destroy the sheet themselves, directly or through its owner. The log is still
    // connected here, so the pages can write their last lines into log_.
    if (IsWindow(sheet_)) DestroyWindow(sheet_);
    DestroyWindow(owner_);
    g_log = nullptr;
    FreeLibrary(lib_);
    UiTest::TearDown();
  }
  // Gives null for a page that has not been displayed yet; asking for it does not make it.
  HWND Page(int i) { return (HWND)SendMessageW(sheet_, PSM_INDEXTOHWND, (WPARAM)i, 0); }
  Lines log_;
  HMODULE lib_ = nullptr;
  HWND owner_ = nullptr;
  HWND sheet_ = nullptr;
  HPROPSHEETPAGE pages_[2] = {};
};

}  // namespace

TEST_F(Sheets, CreationFollowsTheFixedOrderAndMakesOnlyTheStartPage) {
  // Compared in full from the start of SetUp: no line of the second page and no "other"
  // notification may appear.
  EXPECT_EQ((Lines{"getversion window", "initialized", "pspcb create 10", "Scan initdialog 10", "Scan setactive"}),
            log_);
  EXPECT_EQ(nullptr, Page(1)) << "the second page waits for its first display";
  EXPECT_EQ(Page(0), (HWND)SendMessageW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
  EXPECT_EQ(owner_, GetWindow(sheet_, GW_OWNER));
  EXPECT_TRUE(IsWindowVisible(sheet_));
  // Tabs at the bottom (0x20C), texts from the templates' captions.
  char buf[2048];
  PlatUiDescribe(sheet_, buf, sizeof buf);
  // The star marks the current page.
  EXPECT_NE(std::string::npos, std::string(buf).find("tabs=bottom *\"Scan\" \"Update\"")) << buf;
  RECT r;
  GetWindowRect(Page(0), &r);
  EXPECT_EQ(26, r.top) << "pages above the tab strip";
  EXPECT_EQ(26 + 248, r.bottom);
}

TEST_F(Sheets, SwitchingByHandleMakesThePageThenActivatesIt) {
  log_.clear();
  // The index says 0 but the handle names the second page. The handle takes precedence, so the
  // second page is shown.
  ASSERT_TRUE(SendMessageW(sheet_, PSM_SETCURSEL, 0, (LPARAM)pages_[1]));
  Lines got;
  // Size messages are left out, as their number and place are not what this test fixes.
  for (auto& l : log_)
    if (l.find("size") == std::string::npos) got.push_back(l);
  // The old page is asked first, and the new one is made only after it has agreed to be left.
  EXPECT_EQ((Lines{"Scan killactive", "pspcb create 11", "Update initdialog 11", "Update setactive"}), got);
  EXPECT_FALSE(IsWindowVisible(Page(0)));
  EXPECT_TRUE(IsWindowVisible(Page(1)));
  log_.clear();
  // With a null handle the index 0 counts.
  ASSERT_TRUE(SendMessageW(sheet_, PSM_SETCURSEL, 0, 0));
  EXPECT_EQ((Lines{"Update killactive", "Scan setactive"}), log_) << "made once only";
  // A page that refuses to be left keeps the sheet where it is, by message or by tab.
  g_refuseLeave = true;
  log_.clear();
  EXPECT_FALSE(SendMessageW(sheet_, PSM_SETCURSEL, 1, 0));
  HWND tab = (HWND)SendMessageW(sheet_, PSM_GETTABCONTROL, 0, 0);
  // The tap itself is carried out, so the call answers 0 even though the page refuses to go. Each
  // of the two attempts adds one "killactive" and no "setactive".
  ASSERT_EQ(0, PlatUiChoose(sheet_, GetDlgCtrlID(tab), 1));
  EXPECT_EQ(Page(0), (HWND)SendMessageW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
  EXPECT_EQ((Lines{"Scan killactive", "Scan killactive"}), log_);
  g_refuseLeave = false;
  ASSERT_EQ(0, PlatUiChoose(sheet_, GetDlgCtrlID(tab), 1));
  EXPECT_EQ(Page(1), (HWND)SendMessageW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
  for (const std::string& l : log_) EXPECT_EQ(std::string::npos, l.find(" dm")) << "no DM_* message to a page";
}

TEST_F(Sheets, KeysHelpAndTheScreenReachTheCurrentPage) {
  SetFocus(GetDlgItem(Page(0), 1001));
  // The message is built by hand and never queued: the sheet is asked directly whether it is a
  // dialog message for its page.
  MSG m{GetDlgItem(Page(0), 1001), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  EXPECT_TRUE(SendMessageW(sheet_, PSM_ISDIALOGMESSAGE, 0, (LPARAM)&m));
  EXPECT_EQ(GetDlgItem(Page(0), 1002), GetFocus());
  // Activation comes back to the control focused last inside the page.
  HWND other = UiMakeRecorder(u"other", WS_VISIBLE, nullptr);
  EXPECT_EQ(other, GetFocus()) << "the focus went with the activation";
  SetActiveWindow(sheet_);
  EXPECT_EQ(GetDlgItem(Page(0), 1002), GetFocus());
  DestroyWindow(other);
  log_.clear();
  SendMessageW(sheet_, WM_USER + 112, 6, 0);  // the help button
  EXPECT_EQ((Lines{"Scan help"}), log_);
  log_.clear();
  ASSERT_EQ(0, PlatScreenSet(320, 240));
  // The screen of 240 px leaves 188 px for a full-screen window, and the page gets 20 px less,
  // 168. Upright it is the same: 268 - 20 = 248.
  EXPECT_EQ((Lines{"Scan size 320x168"}), log_) << "the sheet fits the work area and resizes its pages";
}

TEST_F(Sheets, DestroyingTheSheetDestroysEveryPageMade) {
  // Without this the second page would not exist and only one could be destroyed.
  SendMessageW(sheet_, PSM_SETCURSEL, 1, 0);
  // The handles are fetched now, because the sheet cannot be asked for them once it is gone.
  HWND p0 = Page(0), p1 = Page(1);
  log_.clear();
  ASSERT_TRUE(DestroyWindow(sheet_));
  // The pages are not asked with PSN_KILLACTIVE first, so g_refuseLeave could not hold up a
  // destruction.
  EXPECT_EQ((Lines{"Scan destroy", "Update destroy"}), log_);
  EXPECT_FALSE(IsWindow(p0));
  EXPECT_FALSE(IsWindow(p1));
}

TEST_F(Sheets, DestroyingTheOwnerTakesTheSheetAlong) {
  HWND p0 = Page(0);
  DestroyWindow(owner_);
  EXPECT_FALSE(IsWindow(sheet_));
  EXPECT_FALSE(IsWindow(p0));
  // Only the last line is compared, as the log still holds the lines of the sheet's creation.
  EXPECT_EQ("Scan destroy", log_.back());
}
