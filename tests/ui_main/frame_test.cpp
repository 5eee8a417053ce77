// The main window on a device: the home page it opens and what it tells the page (labels,
// states, dates) on creation, on a second instance's request and on a refresh; its
// taskbar icon and menu, the language change, the commands that stay in the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/engine_controller.h"
#include "core/service_names.h"
#include "qnzplat/shell.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "settings/setting_ids.h"
#include "ui/app/my_module.h"
#include "ui/list/wait_cursor.h"
#include "ui/main/frame_wnd.h"
#include "ui/main/home_page.h"
#include "ui_device.h"
#include "util/app_registry.h"

namespace {

// SetUp only prepares the language; the window is made by Open, so a test can change settings or
// start a hub before the frame reads them. Tests then note how many script calls the page has had,
// act, wait for the expected navigation and compare only the calls that were added.
class Frame : public UiDevice {
 protected:
  void SetUp() override {
    UiDevice::SetUp();
    // The language is set before the library is loaded, because the labels compared below are the
    // English ones.
    PlatUiSetLanguage(0x0409);
    gModule.LoadLanguageResources();
  }
  // It returns once the first navigation is complete, so the calls made on creation are already in
  // the list and the next reload is navigation 2. It returns a value, so it can only use EXPECT,
  // and a failure here does not stop the test.
  FrameWnd* Open() {
    EXPECT_TRUE(gModule.CreateMainWindow());
    FrameWnd* frame = gModule.frame();
    EXPECT_NE(nullptr, frame);
    WaitForPage(1);
    return frame;
  }
  // Serves the queue until the view completed its n-th navigation.
  void WaitForPage(int navigations) {
    // The word after the number keeps a navigation still in progress from matching, and also keeps
    // 1 from matching 10.
    std::string want = "navigations=" + std::to_string(navigations) + " complete";
    // Up to 500 rounds with 2 ms of sleep each give the page at least about a second. The queue is
    // served in each round because the navigation advances on this thread's messages.
    for (int i = 0; i < 500; ++i) {
      UiPumpAll();
      if (!UiDumpLines(want).empty()) return;
      Sleep(2);
    }
    ADD_FAILURE() << "the page did not complete navigation " << navigations << "\n" << PlatUiDump();
  }
  // The script calls the page got, oldest first.
  static std::vector<std::string> Scripts() {
    std::vector<std::string> out;
    // The prefix "script " is 7 characters long, so what remains is the call itself, such as
    // SetOnAccessState(0).
    for (const std::string& l : UiDumpLines("script ")) out.push_back(l.substr(7));
    return out;
  }
  // The taskbar icons the shell shows.
  static std::vector<std::string> Icons() {
    std::vector<std::string> out;
    for (const std::string& l : UiDumpLines("tray 0x")) {
      // The search can also return lines that merely contain the text; only those beginning with
      // it describe an icon.
      if (l.rfind("tray 0x", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // The start is clamped to the size, so a list shorter than expected gives an empty result and
  // not an invalid range.
  static std::vector<std::string> From(const std::vector<std::string>& all, size_t first) {
    return std::vector<std::string>(all.begin() + (long)std::min(first, all.size()), all.end());
  }
};

// Each state is sent as a pair, the text and then the number. Whole vectors are compared, so the
// order of the calls is checked as well.
const std::vector<std::string> kStatesOffOn = {"SetOASONOFFSText(\"Off\")", "SetOnAccessState(0)",
                                               "SetMSGONOFFSText(\"On\")", "SetMessageScanState(1)"};
const std::vector<std::string> kLabels = {
    "SetRealTimeText(\"Real-time protection\")", "SetMessageScannerText(\"Message scanning\")",
    "SetScanDeviceText(\"Scan device\")",        "SetUpdateNowText(\"Update now\")",
    "SetSettingsText(\"Settings\")",             "SetQuarantineText(\"Quarantine\")",
    "SetActionText(\"Tasks\")",                  "SetLastRunText(\"Last scan and update\")"};

TEST_F(Frame, CreationOpensTheHomePageMinimisedAndSendsBothStatesButNoLabels) {
  FrameWnd* frame = Open();
  HWND main = gModule.mainWindow();
  ASSERT_EQ(main, frame->m_hWnd);
  EXPECT_EQ(main, FindWindowW(kMainWindowClass, kMainWindowTitle));
  EXPECT_FALSE(UiDumpLines("WVarnel \"Quendra\"").empty());
  EXPECT_NE(std::string::npos, UiDumpLines("WVarnel \"Quendra\"")[0].find("minimized"));
  EXPECT_FALSE(UiDumpLines("html url=\"res://QuenRes.dll/main.htm\" navigations=1 complete shrink").empty())
      << PlatUiDump();
  // Without a readable setting: on-access shown off, message scanning on; no dates known.
  EXPECT_EQ(kStatesOffOn, Scripts());
  ASSERT_EQ(1u, Icons().size());
  EXPECT_NE(std::string::npos, Icons()[0].find("id=10 message=32769 ")) << Icons()[0];
  EXPECT_NE(std::string::npos, Icons()[0].find(" tip=\"\"")) << Icons()[0];
  EXPECT_FALSE(UiDumpLines("[0] 2004 \"Scan\"").empty()) << "the menu bar of menu 126";
  EXPECT_FALSE(UiDumpLines("timer 1 every 120000 ms").empty());
}

TEST_F(Frame, ASecondInstancesRequestReloadsThePageWithEveryLabelAndBringsItForward) {
  FrameWnd* frame = Open();
  // Calls made on creation are counted here so that they can be left out of the comparison.
  size_t before = Scripts().size();
  // What QuenUI::ActivateRunningInstance sends.
  SendMessageW(FindWindowW(kMainWindowClass, kMainWindowTitle), kUiShowHomePage, 0, 0);
  WaitForPage(2);
  // A reload sends the eight labels and then the four state calls, and no date because none is
  // known. The states are sent again although they have not changed, since the reloaded page has
  // lost them.
  std::vector<std::string> want = kLabels;
  want.insert(want.end(), kStatesOffOn.begin(), kStatesOffOn.end());
  EXPECT_EQ(want, From(Scripts(), before));
  EXPECT_EQ(frame->m_hWnd, GetForegroundWindow());
  EXPECT_EQ(std::string::npos, UiDumpLines("WVarnel \"Quendra\"")[0].find("minimized"));
  // The page shows the pushed texts.
  EXPECT_FALSE(UiDumpLines("element OASONOFFSText \"Off\"").empty());

  // Command 2007 does the same.
  before = Scripts().size();
  SendMessageW(frame->m_hWnd, WM_COMMAND, kCmdHomePage, 0);
  WaitForPage(3);
  EXPECT_EQ(want, From(Scripts(), before));
}

TEST_F(Frame, AStartPageInTheProductKeyReplacesTheDefault) {
  // The value has to be in place before the window is created, because creation opens the start
  // page.
  ASSERT_TRUE(SetProductString(u"UIStartUrl", u"res://QuenRes.dll/other.htm"));
  Open();
  EXPECT_FALSE(UiDumpLines("html url=\"res://QuenRes.dll/other.htm\"").empty()) << PlatUiDump();
}

TEST_F(Frame, TheTaskbarMenusCommandReachesTheWindow) {
  FrameWnd* frame = Open();
  HMENU popup = frame->trayIcon().popup();
  ASSERT_NE(nullptr, popup);
  EXPECT_EQ(kCmdHomePage, GetMenuItemID(popup, 0));
  EXPECT_EQ(0, frame->trayIcon().OnNotify(11, WM_LBUTTONDOWN)) << "another icon's id";
  // The answer is queued before the tap, since the popup menu it opens waits for a choice.
  ASSERT_EQ(0, PlatUiAnswerPush(PLAT_UI_POPUP, 0, kCmdHomePage, nullptr));
  ASSERT_EQ(0, PlatUiTapTrayIcon(frame->m_hWnd, kTrayIconId, FALSE));
  WaitForPage(2);
  EXPECT_FALSE(UiDumpLines("SetRealTimeText").empty()) << "the home page command reloaded the page";
  // A double tap has no default command: nothing opens.
  ASSERT_EQ(0, PlatUiTapTrayIcon(frame->m_hWnd, kTrayIconId, TRUE));
  UiPumpAll();
  EXPECT_EQ(0, PlatUiOpenModals());
}

TEST_F(Frame, ALanguageChangeReloadsTheLibraryAndRebuildsTheIconWithoutLeakingItsMenu) {
  FrameWnd* frame = Open();
  HMENU oldPopup = frame->trayIcon().popup();
  // The raw pointer is kept across the language change on purpose: callers may still hold such a
  // text, so it must stay readable after the new library is in use.
  const WCHAR* heldLabel = gModule.GetResourceString(2195);
  // A turned screen is another notice: nothing changes.
  PlatScreenSet(320, 240);
  UiPumpAll();
  EXPECT_EQ(oldPopup, frame->trayIcon().popup());
  EXPECT_EQ(0x0409, gModule.uiLanguage());

  PlatUiSetLanguage(0x0407);
  UiPumpAll();
  EXPECT_EQ(0x0407, gModule.uiLanguage());
  EXPECT_EQ("Echtzeitschutz", PlatWideToUtf8(gModule.GetResourceString(2195)));
  EXPECT_EQ("Real-time protection", PlatWideToUtf8(heldLabel)) << "a text of the old library dangles";
  EXPECT_TRUE(frame->trayIcon().added());
  ASSERT_NE(nullptr, frame->trayIcon().popup());
  // GetMenuItemCount gives -1 for a handle that is no longer a menu, which proves that the old
  // popup was destroyed. The icon count that follows shows the icon was replaced, not added a
  // second time.
  EXPECT_EQ(-1, GetMenuItemCount(oldPopup)) << "the replaced popup menu was not destroyed";
  EXPECT_EQ(1u, Icons().size());

  // The next reload pushes the labels of the new language.
  size_t before = Scripts().size();
  // Waiting for navigation 2 also shows that the language change did not reload the page by
  // itself; the new labels arrive only with this request.
  SendMessageW(frame->m_hWnd, kUiShowHomePage, 0, 0);
  WaitForPage(2);
  std::vector<std::string> after = From(Scripts(), before);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ("SetRealTimeText(\"Echtzeitschutz\")", after[0]);
}

TEST_F(Frame, CloseOnlyMinimisesAndDestructionTakesTheIconAway) {
  FrameWnd* frame = Open();
  // Creation leaves the window minimised, so it is restored first; otherwise the check after
  // WM_CLOSE would prove nothing.
  ShowWindow(frame->m_hWnd, SW_SHOWNORMAL);
  SendMessageW(frame->m_hWnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(frame->m_hWnd));
  EXPECT_NE(std::string::npos, UiDumpLines("WVarnel \"Quendra\"")[0].find("minimized"));
  EXPECT_EQ(1u, Icons().size());
  gModule.Close();
  EXPECT_EQ(nullptr, FindWindowW(kMainWindowClass, kMainWindowTitle));
  EXPECT_TRUE(Icons().empty());
  MSG msg;
  // The filter admits only WM_QUIT, and removing it keeps it from ending a later message loop on
  // this thread.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit message was posted";
}

TEST_F(Frame, TheScanLinkOpensTheScanDialogReadyAndAgainOnlyBringsItForward) {
  FrameWnd* frame = Open();
  // The dialog object lives in the frame from the start, but its window is made on first use.
  ASSERT_FALSE(frame->scanDialog().IsWindow());
  ASSERT_EQ(0, PlatUiTapLink(frame->htmlView(), "OnScanNow"));
  UiPumpAll();
  ScanProgressDlg& scan = frame->scanDialog();
  ASSERT_TRUE(scan.IsWindow()) << PlatUiDump();
  EXPECT_TRUE(IsWindowVisible(scan.m_hWnd));
  EXPECT_EQ(frame->m_hWnd, GetWindow(scan.m_hWnd, GW_OWNER));
  EXPECT_EQ(scanprogress::kReady, scan.state());
  EXPECT_EQ(scan.m_hWnd, GetForegroundWindow());
  // The tap is handled here: the page stays where it is.
  EXPECT_FALSE(UiDumpLines("navigations=1 complete").empty());
  HWND first = scan.m_hWnd;
  SendMessageW(frame->m_hWnd, WM_COMMAND, kCmdScanNow, 0);
  EXPECT_EQ(first, scan.m_hWnd) << "a dialog without results is kept";
  EXPECT_EQ(first, GetForegroundWindow());

  // Showing its list of results (as at the end of a scan), it gives way to a fresh dialog.
  SendMessageW(scan.m_hWnd, WM_COMMAND, scanprogress::kIdShowResults, 0);
  ASSERT_TRUE(scan.IsListShown());
  // The same dialog object gets a new window: the old handle is dead, the list is hidden and the
  // state is ready again.
  SendMessageW(frame->m_hWnd, WM_COMMAND, kCmdScanNow, 0);
  ASSERT_TRUE(scan.IsWindow());
  EXPECT_FALSE(IsWindow(first));
  EXPECT_NE(first, scan.m_hWnd);
  EXPECT_FALSE(scan.IsListShown());
  EXPECT_EQ(scanprogress::kReady, scan.state());
  EXPECT_EQ(scan.m_hWnd, GetForegroundWindow());
}

TEST_F(Frame, TheNotifiersHiddenWindowHearsTheScanEvents) {
  FrameWnd* frame = Open();
  ASSERT_TRUE(frame->notifier().IsWindow());
  EXPECT_FALSE(IsWindowVisible(frame->notifier().m_hWnd));
  EXPECT_EQ(nullptr, GetWindow(frame->notifier().m_hWnd, GW_OWNER));
  // The cast gives the address of the AVScanEvent base, the type the listener is held as, which
  // can differ from the address of the whole object.
  EXPECT_EQ(static_cast<AVScanEvent*>(&frame->notifier()), gModule.scanEvents().listener(1));
}

// These tests run with a hub, so settings can be read and written. It is started after the base
// set-up but before Open, so the frame finds the on-access setting at 1 when it is created.
class FrameOnHub : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    StartHub({{"FileChangeScanEnabled", 1}});
  }
  // The pointer is used after the local HubRef has gone, so it relies on the hub staying up for
  // the rest of the test.
  EngineController* Controller() {
    HubRef hub;
    gModule.GetServer(&hub);
    return hub.object()->controller();
  }
};

TEST_F(FrameOnHub, StatesAreToldOnlyWhenTheyChangeAndDatesWhenKnown) {
  FrameWnd* frame = Open();
  EXPECT_EQ(std::vector<std::string>({"SetOASONOFFSText(\"On\")", "SetOnAccessState(1)", "SetMSGONOFFSText(\"On\")",
                                      "SetMessageScanState(1)"}),
            Scripts());
  size_t before = Scripts().size();
  frame->RefreshOnAccessState();
  frame->RefreshMessageScanState();
  EXPECT_EQ(before, Scripts().size()) << "nothing changed";

  ASSERT_EQ(0, EngineControllerSetIntSetting(Controller(), kIntFileChangeScanEnabled, 0));
  // The first call sees the setting go from 1 to 0 and sends the pair; the second finds nothing
  // new. Two calls in the result, not four, prove it.
  frame->RefreshOnAccessState();
  frame->RefreshOnAccessState();
  EXPECT_EQ(std::vector<std::string>({"SetOASONOFFSText(\"Off\")", "SetOnAccessState(0)"}), From(Scripts(), before));

  // A known last scan reaches the page as its local date.
  CmnTimeRecord when{2026, 3, 14, 12, 0, 0};
  ASSERT_EQ(0, EngineControllerSetTimeSetting(Controller(), kTimeLastScan, &when));
  before = Scripts().size();
  frame->PushLastScanTime();
  frame->PushLastUpdateTime();
  std::vector<std::string> dates = From(Scripts(), before);
  ASSERT_EQ(1u, dates.size()) << "no update time is known";
  EXPECT_EQ(0u, dates[0].find("SetLastScanTime(\"")) << dates[0];
  // Only the call's name and the year are compared, since the rest depends on the local date
  // format. Noon on 14 March falls in 2026 in every time zone.
  EXPECT_NE(std::string::npos, dates[0].find("2026")) << dates[0];
}

TEST_F(FrameOnHub, TheUpdateListenerIsRegisteredOnceAndPushesTheNewDate) {
  FrameWnd* frame = Open();
  ASSERT_TRUE(frame->updateListener().registered());
  HubRef hub;
  gModule.GetServer(&hub);
  ComponentRef<UpdateManager> updates;
  hub.object()->GetUpdateManager(&updates);
  CmnTimeRecord when{2026, 5, 2, 8, 30, 0};
  // The date is stored before the listener is called, because OnUpdateEnded is not given a date
  // and has to take it from the settings.
  ASSERT_EQ(0, EngineControllerSetTimeSetting(Controller(), kTimeLastUpdate, &when));
  size_t before = Scripts().size();
  frame->updateListener().OnUpdateEnded(0);
  std::vector<std::string> pushed = From(Scripts(), before);
  ASSERT_EQ(1u, pushed.size());
  EXPECT_EQ(0u, pushed[0].find("SetLastUpdateTime(\"")) << pushed[0];
  EXPECT_NE(std::string::npos, pushed[0].find("2026")) << pushed[0];
  // The first removal succeeds with 0 and the second returns 3 because nothing is left to remove.
  // A double registration would let both succeed.
  EXPECT_EQ(0, updates.object()->Unadvise(&frame->updateListener()));
  EXPECT_EQ(3, updates.object()->Unadvise(&frame->updateListener())) << "registered twice";
}

TEST_F(FrameOnHub, CommandsAndLinksOpenTheirWindowOnTheirPage) {
  FrameWnd* frame = Open();
  QuendraSheet& configure = frame->configureSheet();
  ManageSheet& manage = frame->manageSheet();
  auto current = [](HWND sheet) { return (HWND)SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0); };
  // The table holds pointers to the handles, not the handles, because the windows and pages do not
  // exist yet; each is read after its command has run. The rows depend on their order: "manage
  // link keeps the page" expects the report page only because the activity log row has just
  // selected it.
  const struct {
    const char* name;
    UINT command;       // 0: the link below
    const char* link;
    HWND* sheet;        // the window that comes forward
    HWND* page;         // its current page, when it is a sheet
  } cases[] = {
      {"about", kCmdAbout, nullptr, &configure.m_hWnd, &configure.aboutPage().m_hWnd},
      {"scan options", kCmdScanOptionsAlt, nullptr, &configure.m_hWnd, &configure.scanPage().m_hWnd},
      {"about again", kCmdAboutAlt, nullptr, &configure.m_hWnd, &configure.aboutPage().m_hWnd},
      {"configure link", 0, "OnConfigure", &configure.m_hWnd, &configure.scanPage().m_hWnd},
      {"quarantine", kCmdQuarantine, nullptr, &manage.m_hWnd, &manage.quarantinePage().m_hWnd},
      {"activity log", kCmdActivityLog, nullptr, &manage.m_hWnd, &manage.reportPage().m_hWnd},
      {"manage link keeps the page", 0, "OnManage", &manage.m_hWnd, &manage.reportPage().m_hWnd},
      {"quarantine again", kCmdQuarantineAlt, nullptr, &manage.m_hWnd, &manage.quarantinePage().m_hWnd},
      {"update", kCmdUpdateNow, nullptr, &frame->updateDialog().m_hWnd, nullptr},
      {"update link", 0, "OnUpdateNow", &frame->updateDialog().m_hWnd, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.command) {
      SendMessageW(frame->m_hWnd, WM_COMMAND, c.command, 0);
    } else {
      ASSERT_EQ(0, PlatUiTapLink(frame->htmlView(), c.link));
    }
    UiPumpAll();
    ASSERT_TRUE(IsWindow(*c.sheet)) << PlatUiDump();
    EXPECT_TRUE(IsWindowVisible(*c.sheet));
    EXPECT_EQ(frame->m_hWnd, GetWindow(*c.sheet, GW_OWNER));
    if (c.page) {
      // This stops the test while the page has no window; otherwise two null handles could compare
      // equal in the next check.
      ASSERT_NE(nullptr, *c.page);
      EXPECT_EQ(*c.page, current(*c.sheet));
    }
  }
  // The count is taken after all commands, so each wait cursor shown must have been matched by its
  // removal.
  EXPECT_EQ(0, WaitCursor::Count()) << "the wait cursor of the configure command was left on";
  // The update dialog's window is one; the sheets stay as they are.
  EXPECT_TRUE(IsWindow(configure.m_hWnd));
  EXPECT_TRUE(IsWindow(manage.m_hWnd));
  EXPECT_EQ(frame->GetQuarantinePageWindow(), manage.quarantinePage().m_hWnd);
}

TEST_F(FrameOnHub, TheExitCommandClosesTheUserInterfaceThroughTheHub) {
  FrameWnd* frame = Open();
  // The test's own reference keeps the hub object readable after the user interface has given up
  // its connection.
  HubRef hub;
  gModule.GetServer(&hub);
  EXPECT_EQ(1, hub.object()->ClientCount());
  // SendMessageW returns only when the command has been handled and no queue is served afterwards,
  // so the whole shutdown has to happen inside this call.
  SendMessageW(frame->m_hWnd, WM_COMMAND, kCmdExit, 0);
  EXPECT_EQ(0, hub.object()->ClientCount());
  EXPECT_FALSE(gModule.hasServer());
  EXPECT_EQ(nullptr, FindWindowW(kMainWindowClass, kMainWindowTitle));
}

// The order is that of the keywords, not of their places in the target: "#OnManage&OnScanNow"
// gives the scan link although OnManage stands first. Matching is case-sensitive, finds the
// keyword after a full address too, and gives no link for an empty or null target.
TEST(HomePage, LinksActOnTheFirstKeywordInTheirOrder) {
  const struct {
    const char* target;
    HomeLink link;
  } cases[] = {
      {"#OnScanNow", kHomeLinkScanNow},
      {"res://QuenRes.dll/main.htm#OnUpdateNow", kHomeLinkUpdateNow},
      {"#OnConfigure", kHomeLinkConfigure},
      {"#OnManage", kHomeLinkManage},
      {"#OnManage&OnScanNow", kHomeLinkScanNow},
      {"#onscannow", kHomeLinkNone},
      {"", kHomeLinkNone},
      {nullptr, kHomeLinkNone},
  };
  for (const auto& c : cases) EXPECT_EQ(c.link, MatchHomeLink(c.target)) << (c.target ? c.target : "(null)");
}

TEST(HomePage, TheShortVersionIsCutToItsBufferAndAlwaysTerminated) {
  const struct {
    const char16_t* engine;
    const char16_t* dat;
    size_t capacity;
    const char* want;
  } cases[] = {
      {u"1.2.3", u"4.5.0006", 32, "1.4.5"},
      {u"10.2.3", u"4.15.0006", 32, "10.4.15"},
      {u"7", u"4", 32, "7.4"},
      {u"", u"", 32, "."},
      {u"1.2.3", u"4.5.0006", 4, "1.4"},
      {u"1.2.3", u"4.5.0006", 2, "1"},
      {u"1.2.3", u"4.5.0006", 1, ""},
  };
  for (const auto& c : cases) {
    WCHAR out[32];
    // The filler makes both errors visible: a missing terminator leaves # characters in the text,
    // and a write past the capacity changes the # just behind it.
    for (WCHAR& u : out) u = u'#';
    ComposeVersion(c.engine, c.dat, out, c.capacity);
    EXPECT_EQ(c.want, PlatWideToUtf8(out)) << c.capacity;
    // At the full capacity of 32 there is no element behind the buffer to look at.
    if (c.capacity < 32) EXPECT_EQ(u'#', out[c.capacity]) << "wrote past the buffer of " << c.capacity;
  }
}

}  // namespace
