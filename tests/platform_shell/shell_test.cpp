// The shell within one process: menus and their errors, popup menus on the owner's and on
// another thread, message boxes answered by queue, callback and time-out while the
// thread's messages and timers keep flowing, menu bars and their buttons, taskbar icons,
// the save dialog and folder chooser on a device's files, path shortening, and the dump.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qnzplat/bubbles.h"
#include "qnzplat/clock.h"
#include "qnzplat/controls.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "qnzplat/resource.h"
#include "qnzplat/shell.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/window.h"
#include "resource/res_writer.h"

namespace {

// One message as the owner received it. For WM_NOTIFY the fields are reused: w holds the
// notification code and l either the time-out flag of a dismissal or the bubble's lParam.
struct Seen {
  UINT msg;
  WPARAM w;
  LPARAM l;
};
std::vector<Seen> g_seen;
HMENU g_greyOnInit = nullptr;
UINT g_greyId = 0;

// Records a chosen few messages, then passes them on to the default handling, except WM_NOTIFY,
// which is answered with 0. Tests compare exact counts and positions in g_seen, so adding a
// message to this list changes what they see.
LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_INITMENUPOPUP || msg == WM_COMMAND || msg == WM_TIMER || msg == WM_USER + 7 || msg == WM_APP + 1 ||
      msg == WM_CANCELMODE)
    g_seen.push_back(Seen{msg, w, l});
  if (msg == WM_NOTIFY) {
    const NMSHN* n = (const NMSHN*)l;
    g_seen.push_back(Seen{msg, (WPARAM)n->hdr.code, n->hdr.code == (UINT)SHNN_DISMISS ? n->fTimeout : n->lParam});
    return 0;
  }
  // Runs while the popup is still opening, so the greying is in force before the first answer is
  // looked at.
  if (msg == WM_INITMENUPOPUP && g_greyOnInit == (HMENU)w) EnableMenuItem((HMENU)w, g_greyId, MF_GRAYED);
  if (msg == WM_TIMER && w == 5) {
    // Answers the open box from inside the modal loop: proves timers run while it is open.
    KillTimer(hwnd, 5);
    // The timer is killed first so that it pushes one answer; a second would stay queued for the
    // next box.
    PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, IDNO, nullptr);
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// Answers, callback, time-out and device are shared by the whole process, while the owner window
// is made anew for each test. SetUp therefore resets the first three, and a test that changes the
// screen, cursor or clock puts it back itself.
class Shell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char d[4096];
    ASSERT_EQ(0, PlatDeviceCreateTemp("shell", nullptr, d, sizeof d));
    // Kept for the help viewer test, which reads a log file straight from the device's directory
    // on the host.
    dir_ = d;
    ASSERT_EQ(0, PlatAttachDevice(d));
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = u"ShellOwner";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    g_seen.clear();
    g_greyOnInit = nullptr;
    PlatUiAnswerClear();
    PlatUiSetAnswerCallback(nullptr, nullptr);
    // A box left without an answer then gives up after five seconds instead of blocking the run.
    PlatUiSetModalTimeout(5000);
    owner_ = CreateWindowW(u"ShellOwner", u"Owner", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner_);
  }
  void TearDown() override {
    if (IsWindow(owner_)) DestroyWindow(owner_);
    MSG m;
    // Removes without dispatching, unlike Pump, so leftovers reach neither a window procedure nor
    // the next test.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  int Count(UINT msg) {
    int n = 0;
    for (const Seen& s : g_seen) n += s.msg == msg;
    return n;
  }
  static std::string dir_;
  HWND owner_ = nullptr;
};
std::string Shell::dir_;

// A popup: 1 "Open", separator, popup "More" { 2 "Copy", 3 "Paste" (grayed) }.
HMENU MakeMenu(HMENU* more) {
  // The returned menu owns the one stored in more: callers destroy just the former, and both
  // handles are invalid afterwards. By position the items are 0 Open, 1 the separator and 2 More.
  HMENU m = CreatePopupMenu();
  *more = CreatePopupMenu();
  AppendMenuW(*more, MF_STRING, 2, u"&Copy");
  AppendMenuW(*more, MF_STRING | MF_GRAYED, 3, u"Paste");
  AppendMenuW(m, MF_STRING, 1, u"Open");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_POPUP, (UINT_PTR)*more, u"More");
  return m;
}

TEST_F(Shell, MenuItemsStatesAndInvalidHandles) {
  HMENU more;
  HMENU m = MakeMenu(&more);
  EXPECT_EQ(3, GetMenuItemCount(m));
  EXPECT_EQ(more, GetSubMenu(m, 2));
  EXPECT_EQ(nullptr, GetSubMenu(m, 0));
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_ID | MIIM_STATE;
  ASSERT_TRUE(GetMenuItemInfoW(more, 1, TRUE, &mi));
  EXPECT_EQ(3u, mi.wID);
  EXPECT_EQ((UINT)MFS_GRAYED, mi.fState & MFS_GRAYED);
  // By command, found in the submenu; EnableMenuItem answers the state before.
  EXPECT_EQ((DWORD)MF_ENABLED, EnableMenuItem(m, 2, MF_GRAYED));
  // Each call answers with the state left by the one before: enabled at first, grayed now. An
  // unknown command such as 99 gives -1 converted to DWORD.
  EXPECT_EQ((DWORD)MF_GRAYED, EnableMenuItem(m, 2, MF_ENABLED));
  EXPECT_EQ((DWORD)-1, EnableMenuItem(m, 99, MF_GRAYED));
  // A record of another size is refused (it would be read past its end).
  MENUITEMINFOW small = mi;
  small.cbSize = 44;
  EXPECT_FALSE(GetMenuItemInfoW(m, 0, TRUE, &small));
  // Invalid handles: last error 1401, for a made-up value and for a destroyed menu and its
  // submenu alike.
  ASSERT_TRUE(DestroyMenu(m));
  // m and more still hold their old values after the destruction. The last error is zeroed before
  // each call so that a 1401 left by the previous one cannot pass for a new one.
  for (HMENU bad : {(HMENU)(uintptr_t)0x1234, m, more, (HMENU)nullptr}) {
    SetLastError(0);
    mi.fMask = MIIM_ID;
    EXPECT_FALSE(GetMenuItemInfoW(bad, 0, TRUE, &mi));
    EXPECT_EQ(1401u, GetLastError());
    SetLastError(0);
    EXPECT_EQ(-1, GetMenuItemCount(bad));
    EXPECT_EQ(1401u, GetLastError());
  }
  EXPECT_FALSE(DestroyMenu(m)) << "a menu is destroyed once";
}

// The popup takes answers until one fits: 1 was greyed while opening, 3 was grey from the start,
// and the text picks Copy, command 2. The choice is posted rather than sent, so the owner sees it
// in Pump and not during the call.
TEST_F(Shell, PopupSendsInitFirstAndPostsTheChoice) {
  HMENU more;
  HMENU m = MakeMenu(&more);
  g_greyOnInit = m;
  g_greyId = 1;  // the owner greys "Open" when the popup opens
  // The first answer names the command greyed at opening: refused, the popup stays open.
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 1, nullptr);
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 3, nullptr);        // greyed from the start
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 0, u"copy");        // by text, "&" ignored
  EXPECT_TRUE(TrackPopupMenuEx(m, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 222, 320, owner_, nullptr));
  ASSERT_EQ(1u, g_seen.size()) << "only WM_INITMENUPOPUP is sent before the popup returns";
  EXPECT_EQ((UINT)WM_INITMENUPOPUP, g_seen[0].msg);
  EXPECT_EQ((WPARAM)m, g_seen[0].w);
  Pump();
  ASSERT_EQ(1, Count(WM_COMMAND));
  EXPECT_EQ(2u, g_seen.back().w) << "the chosen command is posted to the owner";
  std::string log = PlatUiLog();
  EXPECT_NE(std::string::npos, log.find("refused 1: not an enabled command")) << log;
  EXPECT_NE(std::string::npos, log.find("refused 3: not an enabled command")) << log;
  // Cancel posts nothing.
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 0, nullptr);
  g_seen.clear();
  EXPECT_TRUE(TrackPopupMenuEx(m, 0x14, 10, 10, owner_, nullptr));
  Pump();
  EXPECT_EQ(0, Count(WM_COMMAND));
  SetLastError(0);
  EXPECT_FALSE(TrackPopupMenuEx((HMENU)(uintptr_t)0x77, 4, 0, 0, owner_, nullptr));
  EXPECT_EQ(1401u, GetLastError());
  DestroyMenu(m);
}

// A message sent to a window of another thread waits until that thread looks at its queue. This
// thread therefore has to keep retrieving while the popup runs; joining t first would leave both
// waiting on each other.
TEST_F(Shell, PopupOnAnotherThreadReachesTheOwnerThread) {
  HMENU more;
  HMENU m = MakeMenu(&more);
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 1, nullptr);
  std::atomic<bool> done{false};
  DWORD initThread = 0;
  std::thread t([&] {
    TrackPopupMenuEx(m, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 222, 320, owner_, nullptr);
    // Posted after the popup returned, behind its WM_COMMAND in the same queue, so this marker's
    // arrival means that the two earlier messages have been seen.
    PostMessageW(owner_, WM_USER + 7, 0, 0);
    done = true;
  });
  // The owner thread serves the sent WM_INITMENUPOPUP in its retrieval, then gets the post.
  for (int i = 0; i < 400 && Count(WM_USER + 7) == 0; ++i) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
      if (msg.message == WM_COMMAND) initThread = GetCurrentThreadId();
    } else {
      Sleep(10);
    }
  }
  t.join();
  ASSERT_TRUE(done);
  ASSERT_EQ(3u, g_seen.size());
  EXPECT_EQ((UINT)WM_INITMENUPOPUP, g_seen[0].msg);
  EXPECT_EQ((UINT)WM_COMMAND, g_seen[1].msg);
  EXPECT_EQ(1u, g_seen[1].w);
  EXPECT_EQ(GetCurrentThreadId(), initThread);
  DestroyMenu(m);
}

TEST_F(Shell, MessageBoxAnswersFromTheQueue) {
  struct Case {
    UINT type;
    std::vector<int> answers;  // queued in order
    int result;
    int refused;
  } cases[] = {
      {MB_OK | MB_ICONEXCLAMATION, {IDOK}, IDOK, 0},
      {MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, {IDOK, IDCANCEL, IDYES}, IDYES, 2},  // no OK/Cancel on a yes/no box
      {MB_YESNO, {IDNO}, IDNO, 0},
      {MB_OKCANCEL, {IDYES, IDCANCEL}, IDCANCEL, 1},
      {MB_ICONINFORMATION, {IDNO, IDOK}, IDOK, 1},
  };
  for (const Case& c : cases) {
    PlatUiAnswerClear();
    for (int a : c.answers) PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, a, nullptr);
    // The log covers the whole process and grows, so what this box added is the part past the old
    // length.
    std::string before = PlatUiLog();
    EXPECT_EQ(c.result, MessageBoxW(owner_, u"Text", u"Quendra", c.type)) << c.type;
    std::string added = PlatUiLog().substr(before.size());
    size_t refused = 0;
    for (size_t p = added.find("refused"); p != std::string::npos; p = added.find("refused", p + 1)) ++refused;
    EXPECT_EQ((size_t)c.refused, refused) << added;
  }
  // An answer for another kind or another box stays queued.
  PlatUiAnswerClear();
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 5, nullptr);
  PlatUiAnswerPush(PLAT_UI_MSGBOX, 999, IDOK, nullptr);
  // The 0 means whichever box is open. The popup answer and the one for box 999 stand ahead of it
  // in the queue and are passed over.
  PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, IDOK, nullptr);
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"t", u"c", MB_OK));
  PlatUiSetModalTimeout(50);
  EXPECT_EQ(0, MessageBoxW(nullptr, u"t", u"c", MB_OK)) << "the answer for box 999 is not this box's";
}

TEST_F(Shell, MessageBoxKeepsMessagesAndTimersFlowingAndTimesOutLoudly) {
  PostMessageW(owner_, WM_APP + 1, 1, 2);
  // After 20 ms OwnerProc receives timer 5 and queues IDNO, the one answer this box gets. It can
  // arrive because the box dispatches messages while it waits.
  SetTimer(owner_, 5, 20, nullptr);
  EXPECT_EQ(IDNO, MessageBoxW(owner_, u"Do you want to Update Quendra?", u"Update now?", MB_YESNO));
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ((UINT)WM_CANCELMODE, g_seen[0].msg) << "the owner's modes end before the box waits";
  EXPECT_EQ(1, Count(WM_APP + 1)) << "messages posted before the box are handled while it is open";
  EXPECT_EQ(1, Count(WM_TIMER));
  // Nobody answers: the box gives up after the time-out and says so.
  PlatUiSetModalTimeout(80);
  SetLastError(0);
  DWORD t0 = GetTickCount();
  EXPECT_EQ(0, MessageBoxW(owner_, u"Scan?", u"Scan now?", MB_YESNO));
  EXPECT_EQ((DWORD)ERROR_TIMEOUT, GetLastError());
  // The difference of two unsigned tick counts is right even when the counter wraps between them.
  // The 3000 ms ceiling lies under the 5000 set in SetUp, so it also shows that the 80 ms took
  // effect.
  EXPECT_LT(GetTickCount() - t0, 3000u);
  EXPECT_NE(std::string::npos, PlatUiLog().find("unanswered after 80 ms"));
  EXPECT_EQ(0, PlatUiOpenModals());
}

// Called while the box is open: notes the question with the number of open modals, then a whole
// dump, and answers Yes. ctx is the test's vector, and returning 1 says that value holds the
// answer.
int AnswerYesAndLook(const PlatUiAsk* ask, int* value, WCHAR*, size_t, void* ctx) {
  auto* seen = (std::vector<std::string>*)ctx;
  seen->push_back(PlatWideToUtf8(ask->caption) + "|" + PlatWideToUtf8(ask->text) + "|" + std::to_string(ask->style) +
                  "|" + std::to_string(PlatUiOpenModals()));
  seen->push_back(PlatUiDump());
  *value = IDYES;
  return 1;
}

TEST_F(Shell, MessageBoxOnAnotherThreadAnsweredByCallback) {
  std::vector<std::string> seen;
  PlatUiSetAnswerCallback(AnswerYesAndLook, &seen);
  int result = 0;
  std::atomic<bool> done{false};
  std::thread t([&] {
    // result is a plain int: it is written here before done is set and read after the join, so the
    // two threads do not meet on it.
    result = MessageBoxW(nullptr, u"Do you want to start scanning?", u"Scan now?", MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
    done = true;
  });
  // The dump reads each window on its own thread: this one keeps serving its messages.
  while (!done) {
    Pump();
    Sleep(5);
  }
  t.join();
  EXPECT_EQ(IDYES, result);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("Scan now?|Do you want to start scanning?|" + std::to_string(MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) + "|1",
            seen[0]);
  EXPECT_NE(std::string::npos, seen[1].find("modals\n  msgbox ")) << seen[1];
  EXPECT_NE(std::string::npos, seen[1].find("caption=\"Scan now?\" text=\"Do you want to start scanning?\" "
                                            "style=MB_YESNO|MB_ICONQUESTION|MB_TOPMOST buttons=IDYES,IDNO"))
      << seen[1];
}

TEST_F(Shell, MenuBarButtonsAndTheVisibleBar) {
  SHMENUBARINFO mb{};
  mb.cbSize = sizeof mb;
  mb.hwndParent = owner_;
  mb.dwFlags = SHCMBF_EMPTYBAR;
  ASSERT_TRUE(SHCreateMenuBar(&mb));
  HWND first = mb.hwndMB;
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, SendMessageW(first, SHCMBM_GETMENU, 0, 0));
  EXPECT_EQ(0, SendMessageW(first, TB_BUTTONCOUNT, 0, 0));
  // Buttons as the older-system patch adds them: a separator inserted at 1 needs one there.
  TBBUTTON sep{};
  sep.fsState = TBSTATE_ENABLED;
  sep.fsStyle = TBSTYLE_SEP;
  EXPECT_FALSE(SendMessageW(first, TB_INSERTBUTTONW, 1, (LPARAM)&sep));
  TBBUTTON b[2]{};
  b[0].idCommand = 40080;
  b[0].fsState = TBSTATE_ENABLED;
  b[0].iString = (INT_PTR)u"Menu";
  b[1].idCommand = 1091;
  b[1].fsState = TBSTATE_ENABLED;
  b[1].iString = (INT_PTR)u"Update";
  EXPECT_TRUE(SendMessageW(first, TB_ADDBUTTONSW, 2, (LPARAM)b));
  EXPECT_TRUE(SendMessageW(first, TB_INSERTBUTTONW, 1, (LPARAM)&sep));
  EXPECT_TRUE(SendMessageW(first, TB_ADDBUTTONSW, 1, (LPARAM)&sep));
  // In order now: Menu, separator, Update, separator. Deleting index 0 below leaves three, which
  // makes index 3 out of range and puts 1091 at index 1 for the taps that follow.
  EXPECT_EQ(4, SendMessageW(first, TB_BUTTONCOUNT, 0, 0));
  EXPECT_TRUE(SendMessageW(first, TB_DELETEBUTTON, 0, 0));
  EXPECT_FALSE(SendMessageW(first, TB_DELETEBUTTON, 3, 0));
  // Text and state by command id; a record of another size is refused.
  TBBUTTONINFOW bi{};
  bi.cbSize = sizeof bi;
  bi.dwMask = TBIF_TEXT;
  bi.pszText = (LPWSTR)u"Stop";
  EXPECT_TRUE(SendMessageW(first, TB_SETBUTTONINFOW, 1091, (LPARAM)&bi));
  bi.dwMask = TBIF_STATE;
  bi.fsState = TBSTATE_INDETERMINATE;
  EXPECT_TRUE(SendMessageW(first, TB_SETBUTTONINFOW, 1091, (LPARAM)&bi));
  EXPECT_FALSE(SendMessageW(first, TB_SETBUTTONINFOW, 4242, (LPARAM)&bi));
  TBBUTTONINFOW wrong = bi;
  wrong.cbSize = 32;
  EXPECT_FALSE(SendMessageW(first, TB_SETBUTTONINFOW, 1091, (LPARAM)&wrong));
  std::string dump = PlatUiDump();
  EXPECT_NE(std::string::npos, dump.find("[1] 1091 \"Stop\" [disabled] [grayed]")) << dump;
  // A grayed button does nothing when tapped.
  EXPECT_EQ(0, PlatUiTapSoftKey(owner_, 1));
  Pump();
  // The tap itself answers 0 because the button exists; being grayed shows in the missing
  // WM_COMMAND.
  EXPECT_EQ(0, Count(WM_COMMAND));
  bi.fsState = TBSTATE_ENABLED;
  SendMessageW(first, TB_SETBUTTONINFOW, 1091, (LPARAM)&bi);
  EXPECT_EQ(0, PlatUiTapSoftKey(owner_, 1));
  Pump();
  ASSERT_EQ(1, Count(WM_COMMAND));
  EXPECT_EQ(1091u, g_seen.back().w);
  // A second bar shown later is the visible one; hiding it gives the first back.
  SHMENUBARINFO second = mb;
  ASSERT_TRUE(SHCreateMenuBar(&second));
  ASSERT_NE(first, second.hwndMB);
  EXPECT_EQ(-1, PlatUiTapSoftKey(owner_, 0)) << "the new empty bar is visible: it has no button 0";
  ShowWindow(second.hwndMB, SW_HIDE);
  EXPECT_EQ(0, PlatUiTapSoftKey(owner_, 1));
  DestroyWindow(second.hwndMB);
  dump = PlatUiDump();
  char gone[16];
  // The blank after the digits keeps a longer handle that begins with the same digits from
  // matching.
  snprintf(gone, sizeof gone, "0x%X ", (unsigned)(uintptr_t)second.hwndMB);
  EXPECT_EQ(std::string::npos, dump.find(gone)) << "a destroyed bar leaves the screen: " << dump;
  EXPECT_NE(std::string::npos, dump.find("visible\n      [0] ----\n      [1] 1091")) << dump;
  // Wrong record size or parent.
  SHMENUBARINFO bad = mb;
  bad.cbSize = 36;
  EXPECT_FALSE(SHCreateMenuBar(&bad));
  bad = mb;
  bad.hwndParent = (HWND)(uintptr_t)0x44;
  EXPECT_FALSE(SHCreateMenuBar(&bad));
  // bad was copied from mb with the first bar's handle in it, so null here means that the failed
  // call cleared the field.
  EXPECT_EQ(nullptr, bad.hwndMB);
}

// A library with menu 10 (one popup: 1 "Open", 2 "Exit"), menu 500 (popup "Menu": 1032
// "Clear", 1033 "Export"; popup "More": 1034) and menubar 183 (1091 "Update"; 1248 opening
// popup 0 of menu 500; a separator).
HMODULE TestLibrary() {
  // Builds the image in memory, writes it to the device and loads it back. The file is opened
  // without sharing, so it is closed before the load. The caller frees the returned module.
  ResWriter w;
  std::vector<ResMenuItemSpec> tray{{0x10, 0, u"Tray", {{0, 1, u"Open", {}}, {0, 2, u"Exit", {}}}}};
  w.AddMenu(10, tray);
  std::vector<ResMenuItemSpec> bar{{0x10, 0, u"Menu", {{0, 1032, u"Clear", {}}, {0, 1033, u"Export", {}}}},
                                   {0x10, 0, u"More", {{0, 1034, u"About", {}}}}};
  w.AddMenu(500, bar);
  std::vector<ResMenuBarButtonSpec> buttons(3);
  buttons[0].command = 1091;
  buttons[0].text = u"Update";
  buttons[1].command = 1248;
  buttons[1].popup = 0;
  buttons[1].text = u"Menu";
  buttons[2].style = TBSTYLE_SEP;
  w.AddMenuBar(183, 500, buttons);
  std::vector<ResMenuBarButtonSpec> broken(1);
  broken[0].command = 7;
  broken[0].popup = 5;  // the menu has no popup 5
  w.AddMenuBar(184, 500, broken);
  std::vector<uint8_t> image = w.Finish();
  HANDLE f = CreateFileW(u"\\Windows\\ShellTest.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, image.data(), (DWORD)image.size(), &n, nullptr);
  CloseHandle(f);
  return LoadLibraryExW(u"ShellTest", nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

TEST_F(Shell, MenusAndMenuBarsFromALibrary) {
  HMODULE lib = TestLibrary();
  ASSERT_NE(nullptr, lib);
  // The taskbar popup: menu 10's first submenu.
  HMENU m = LoadMenuW(lib, MAKEINTRESOURCEW(10));
  ASSERT_NE(nullptr, m);
  // A loaded menu is a bar; the popup to show is its submenu at position 0 and is destroyed along
  // with m.
  HMENU popup = GetSubMenu(m, 0);
  ASSERT_NE(nullptr, popup);
  EXPECT_EQ(2u, GetMenuItemID(popup, 1));
  DestroyMenu(m);
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadMenuW(lib, MAKEINTRESOURCEW(11)));
  EXPECT_EQ(1814u, GetLastError());
  // Soft keys of a menu (SHCMBF_HMENU): a popup item opens its popup.
  SHMENUBARINFO mb{};
  mb.cbSize = sizeof mb;
  mb.hwndParent = owner_;
  mb.dwFlags = SHCMBF_HMENU;
  // With SHCMBF_HMENU this id names a menu, whose two popups become the two buttons. With flags 0
  // further down it names a menubar entry instead.
  mb.nToolBarId = 500;
  mb.hInstRes = lib;
  ASSERT_TRUE(SHCreateMenuBar(&mb));
  EXPECT_EQ(2, SendMessageW(mb.hwndMB, TB_BUTTONCOUNT, 0, 0));
  // Queued ahead of the tap, as the popup is modal and looks for its answer once it opens. 1034 is
  // in More, the button at index 1.
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 1034, nullptr);
  ASSERT_EQ(0, PlatUiTapSoftKey(owner_, 1));
  Pump();
  ASSERT_EQ(1, Count(WM_COMMAND));
  EXPECT_EQ(1034u, g_seen.back().w);
  EXPECT_EQ(1, Count(WM_INITMENUPOPUP)) << "the popup's owner prepares it";
  DestroyWindow(mb.hwndMB);
  // A menubar entry: buttons with texts, a popup button, a separator.
  mb.dwFlags = 0;
  mb.nToolBarId = 183;
  ASSERT_TRUE(SHCreateMenuBar(&mb));
  HMENU sub = (HMENU)SendMessageW(mb.hwndMB, SHCMBM_GETSUBMENU, 0, 1248);
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(nullptr, (HMENU)SendMessageW(mb.hwndMB, SHCMBM_GETSUBMENU, 0, 1091));
  HMENU whole = (HMENU)SendMessageW(mb.hwndMB, SHCMBM_GETMENU, 0, 0);
  // The bar hands out the popup's own handle and not a copy, so greying 1032 through sub shows in
  // the dump and refuses that answer later.
  EXPECT_EQ(sub, GetSubMenu(whole, 0));
  EXPECT_EQ((DWORD)MF_ENABLED, EnableMenuItem(sub, 1032, MF_GRAYED));
  std::string d = PlatUiDump();
  EXPECT_NE(std::string::npos, d.find("[1] 1248 \"Menu\" popup\n          1032 Clear [grayed]\n          1033 Export\n"
                                       "      [2] ----\n")) << d;
  g_seen.clear();
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 1032, nullptr);  // greyed: refused
  PlatUiAnswerPush(PLAT_UI_POPUP, 0, 1033, nullptr);
  ASSERT_EQ(0, PlatUiTapSoftKey(owner_, 1));
  EXPECT_EQ(-1, PlatUiTapSoftKey(owner_, 3));
  Pump();
  ASSERT_EQ(1, Count(WM_COMMAND));
  EXPECT_EQ(1033u, g_seen.back().w);
  ASSERT_EQ(0, PlatUiTapSoftKey(owner_, 0));
  Pump();
  EXPECT_EQ(1091u, g_seen.back().w);
  DestroyWindow(mb.hwndMB);
  // Entries that are missing or name a popup the menu lacks.
  for (UINT id : {185u, 184u}) {
    // 185 was not added to the library, and 184 exists but its button names popup 5 of a menu with
    // popups 0 and 1. The two fail alike.
    mb.nToolBarId = id;
    SetLastError(0);
    EXPECT_FALSE(SHCreateMenuBar(&mb)) << id;
    EXPECT_EQ(1814u, GetLastError()) << id;
    EXPECT_EQ(nullptr, mb.hwndMB);
  }
  FreeLibrary(lib);
}

// A tap reaches the icon's window as the callback message the icon was added with, carrying the
// icon id in wParam and the mouse message in lParam. It comes through the queue, hence the Pump
// before the checks.
TEST_F(Shell, TrayIconTapsArriveAsTheCallback) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner_;
  nid.uID = 10;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_APP + 1;
  WStrCopyN(nid.szTip, u"Quendra", 64);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)) << "one icon per (window, id)";
  NOTIFYICONDATAW literal = nid;
  literal.cbSize = 152;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &literal));
  // WM_APP is 0x8000, so WM_APP + 1 prints as 32769.
  EXPECT_NE(std::string::npos, PlatUiDump().find("id=10 message=32769")) << PlatUiDump();
  EXPECT_EQ(0, PlatUiTapTrayIcon(owner_, 10, FALSE));
  // Without a window the icon is found by its id alone; TRUE asks for a double tap, which arrives
  // as a single double-click message.
  EXPECT_EQ(0, PlatUiTapTrayIcon(nullptr, 10, TRUE));
  EXPECT_EQ(-1, PlatUiTapTrayIcon(owner_, 11, FALSE));
  Pump();
  ASSERT_EQ(2, Count(WM_APP + 1));
  EXPECT_EQ(10u, g_seen[0].w);
  EXPECT_EQ((LPARAM)WM_LBUTTONDOWN, g_seen[0].l);
  EXPECT_EQ((LPARAM)WM_LBUTTONDBLCLK, g_seen[1].l);
  nid.uFlags = 0;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_EQ(-1, PlatUiTapTrayIcon(owner_, 10, FALSE));
}

TEST_F(Shell, SaveDialogAnswersAndRecordsItsArguments) {
  ASSERT_TRUE(CreateDirectoryW(u"\\My Documents\\Saved", nullptr));
  struct Case {
    const char16_t* answer;  // null cancels
    const char16_t* initial;
    const char16_t* ext;
    // Passed as nMaxFile. The real buffer has 261 characters in each case, so the 10 in the last
    // one is just a claim about its size, and a path written in full would still fit.
    DWORD size;
    BOOL ok;
    const char16_t* path;
    DWORD error;
  } cases[] = {
      {u"report", u"\\My Documents\\Saved", u"txt", 261, TRUE, u"\\My Documents\\Saved\\report.txt", 0},
      {u"\\Temp\\a.log", u"\\My Documents", u"txt", 261, TRUE, u"\\Temp\\a.log", 0},
      {nullptr, u"\\Temp", u"", 261, FALSE, u"item.bin", 0},
      {u"\\My Documents\\Saved\\long-name.txt", u"\\", u"", 10, FALSE, nullptr, FNERR_BUFFERTOOSMALL},
  };
  // A bare name gets the initial folder and the default extension: report becomes \My
  // Documents\Saved\report.txt. A full path with an extension is kept as given, and a cancel
  // leaves item.bin in the buffer.
  for (const Case& c : cases) {
    WCHAR file[261];
    WStrCopyN(file, u"item.bin", 261);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner_;
    // A filter list ends with two zeros: the one written here and the literal's own terminator.
    ofn.lpstrFilter = u"All files\0(*)\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = c.size;
    ofn.lpstrInitialDir = c.initial;
    ofn.lpstrDefExt = c.ext;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    PlatUiAnswerClear();
    PlatUiAnswerPush(PLAT_UI_SAVE, 0, 0, c.answer);
    EXPECT_EQ(c.ok, GetSaveFileNameW(&ofn)) << PlatWideToUtf8(c.answer ? c.answer : u"cancel");
    // FALSE alone does not tell a cancel from a failure; the extended error is 0 for the first and
    // set for the second.
    EXPECT_EQ(c.error, CommDlgExtendedError());
    if (c.path) {
      EXPECT_EQ(std::u16string(c.path), std::u16string(file));
    }
  }
  // A folder that does not exist is refused and the dialog waits for the next answer.
  WCHAR file[261] = u"x";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 261;
  ofn.lpstrFilter = u"All files\0(*)\0";
  ofn.Flags = OFN_PATHMUSTEXIST | 0x80000 | OFN_OVERWRITEPROMPT;
  PlatUiAnswerClear();
  PlatUiAnswerPush(PLAT_UI_SAVE, 0, 0, u"\\Nowhere\\x.txt");
  PlatUiAnswerPush(PLAT_UI_SAVE, 0, 0, u"\\Temp\\x.txt");
  EXPECT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(u"\\Temp\\x.txt"), std::u16string(file));
  std::string log = PlatUiLog();
  // The log doubles backslashes inside its quotes, hence four in this literal for each one in the
  // path.
  EXPECT_NE(std::string::npos, log.find("refused \"\\\\Nowhere\\\\x.txt\": the folder does not exist")) << log;
  EXPECT_NE(std::string::npos,
            log.find("filter=\"All files|(*)\" ext=\"\" size=261 flags=OFN_OVERWRITEPROMPT|OFN_PATHMUSTEXIST|OFN_EXPLORER"))
      << log;
  ofn.lStructSize = 76;
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ((DWORD)CDERR_STRUCTSIZE, CommDlgExtendedError());
}

// Three answers for one dialog: the first folder does not exist and the second lacks the leading
// backslash, so both are passed over and the third is taken, with its closing backslash dropped.
TEST_F(Shell, FolderChooserAnswers) {
  BROWSEINFOW bi{};
  bi.hwndOwner = owner_;
  WCHAR name[MAX_PATH];
  bi.pszDisplayName = name;
  PlatUiAnswerPush(PLAT_UI_FOLDER, 0, 0, u"\\No Such Folder");
  PlatUiAnswerPush(PLAT_UI_FOLDER, 0, 0, u"My Documents");  // not a device path
  PlatUiAnswerPush(PLAT_UI_FOLDER, 0, 0, u"\\Temp\\");
  LPITEMIDLIST list = SHBrowseForFolderW(&bi);
  ASSERT_NE(nullptr, list);
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_EQ(std::u16string(u"\\Temp"), std::u16string(path));
  EXPECT_EQ(std::u16string(u"Temp"), std::u16string(name));
  SHFree(list);
  PlatUiAnswerPush(PLAT_UI_FOLDER, 0, 0, nullptr);
  EXPECT_EQ(nullptr, SHBrowseForFolderW(&bi));
  PlatUiAnswerPush(PLAT_UI_FOLDER, 0, 0, u"\\");
  list = SHBrowseForFolderW(&bi);
  ASSERT_NE(nullptr, list);
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_EQ(std::u16string(u"\\"), std::u16string(path));
  SHFree(list);
}

TEST_F(Shell, PathCompactPathAndExists) {
  struct Case {
    const char16_t* in;
    UINT width;
    const char16_t* out;
  } cases[] = {
      {u"\\Temp\\a.txt", 200, u"\\Temp\\a.txt"},                                 // fits: unchanged
      {u"\\My Documents\\Reports\\file.txt", 120, u"\\My Docu...\\file.txt"},  // 20 characters
      {u"\\My Documents\\Reports\\file.txt", 72, u"...\\file.txt"},
      {u"\\My Documents\\Reports\\file.txt", 60, u"file.tx..."},
      {u"\\My Documents\\Reports\\verylongname.txt", 48, u"veryl..."},
      {u"noslashes-at-all.txt", 60, u"noslash..."},
      {u"\\a\\b.txt", 0, u""},
  };
  // Six pixels a character: 120 allows 20, and \My Docu, three dots and \file.txt are 8 + 3 + 9 =
  // 20. At 72, or 12 characters, the folder part is replaced whole. Below that the file name
  // itself is cut: 60 leaves 7 characters and the dots.
  for (const Case& c : cases) {
    WCHAR buf[MAX_PATH];
    WStrCopyN(buf, c.in, MAX_PATH);
    EXPECT_TRUE(PathCompactPathW(nullptr, buf, c.width));
    EXPECT_EQ(std::u16string(c.out), std::u16string(buf)) << PlatWideToUtf8(c.in) << " " << c.width;
    EXPECT_LE(WStrLen(buf) * 6, (size_t)c.width);
  }
  EXPECT_TRUE(PathFileExistsW(u"\\Temp"));
  EXPECT_FALSE(PathFileExistsW(u"\\Temp\\missing.txt"));
}

TEST_F(Shell, DumpShowsTheTreeBarsIconsAndRecords) {
  SHINITDLGINFO sh{SHIDIM_FLAGS, owner_, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
  EXPECT_TRUE(SHInitDialog(&sh));
  EXPECT_TRUE(SHDoneButton(owner_, SHDB_SHOW));
  SHMENUBARINFO mb{};
  mb.cbSize = sizeof mb;
  mb.hwndParent = owner_;
  mb.dwFlags = SHCMBF_EMPTYBAR | SHCMBF_HIDESIPBUTTON;
  ASSERT_TRUE(SHCreateMenuBar(&mb));
  HWND child =
      CreateWindowW(u"ShellOwner", u"Child", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, owner_, (HMENU)7, nullptr, nullptr);
  ASSERT_NE(nullptr, child);
  std::string d = PlatUiDump();
  std::string h = [&] {
    char b[16];
    snprintf(b, sizeof b, "0x%X", (unsigned)(uintptr_t)owner_);
    return std::string(b);
  }();
  // The window was created at 0,0 with 240x320 and SHInitDialog moved it: 26 + 268 = 294, which
  // leaves 26 pixels at the top and 26 at the bottom for the bars.
  EXPECT_NE(std::string::npos, d.find("  " + h + " ShellOwner \"Owner\" 0,26 240x268 fullscreen focus foreground\n"
                                       "    shell shinit,fullscreen,sipdown done-button\n"))
      << "the dialog covers the work area: " << d;
  // Searching from the owner's line on, and for the child from the bar on, checks the order as
  // well: the bar is listed before the child.
  size_t bar = d.find("menubar ", d.find(h));
  size_t kid = d.find("    0x", bar);
  ASSERT_NE(std::string::npos, bar) << d;
  ASSERT_NE(std::string::npos, kid) << d;
  EXPECT_NE(std::string::npos, d.find("visible empty no-sip-button", bar));
  EXPECT_EQ(d, PlatUiDump()) << "the dump is deterministic and reading it changes nothing";
  // 86400000 ms is a whole day, so the timer is listed but does not fire during the test.
  SetTimer(owner_, 921, 86400000, nullptr);
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  d = PlatUiDump();
  EXPECT_NE(std::string::npos, d.find("screen 240x320 foreground " + h + " cursor wait\n")) << d;
  EXPECT_NE(std::string::npos, d.find("    timer 921 every 86400000 ms\n")) << d;
  KillTimer(owner_, 921);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  // The top-bar OK sends IDOK to its window.
  EXPECT_EQ(0, PlatUiTapDone(owner_));
  EXPECT_EQ(-1, PlatUiTapDone(child));
  Pump();
  ASSERT_EQ(1, Count(WM_COMMAND));
  EXPECT_EQ((WPARAM)IDOK, g_seen.back().w);
  SHDoneButton(owner_, SHDB_HIDE);
  EXPECT_EQ(-1, PlatUiTapDone(owner_));
  DestroyWindow(child);
  DestroyWindow(mb.hwndMB);
}

TEST_F(Shell, BubbleSinkShowLinksDismissAndExpiry) {
  PlatBubbleClearAll();
  // From here the platform clock moves by PlatClockAdvance, so durations can be checked exactly
  // and without waiting.
  PlatClockSetManual(TRUE);
  const CLSID cls = {0x32CA4A11, 0x4C26, 0x4E14, {0x95, 0xD9, 0x4E, 0x27, 0xCF, 0x45, 0x50, 0x58}};
  // Adds a bubble whose page has the three kinds of link in play: a cmd: anchor, a plain address
  // and a button. flags and seconds decide whether it is shown and for how long.
  auto add = [&](DWORD id, DWORD flags, DWORD seconds) {
    SHNOTIFICATIONDATA d{};
    d.cbStruct = sizeof d;
    d.dwID = id;
    d.npPriority = SHNP_INFORM;
    d.csDuration = seconds;
    d.grfFlags = flags;
    d.clsid = cls;
    d.hwndSink = owner_;
    d.pszHTML = u"<b>Threat</b><br><a href=\"cmd:10\">View</a> <a href=\"more.htm\">More</a> "
                u"<input type='button' name='cmd:4' value='Next'>";
    d.pszTitle = u"Quendra";
    d.lParam = 77;
    return SHNotificationAdd(&d);
  };
  // Counts notifications with this code. OwnerProc stored the code from an unsigned value, so it
  // goes through UINT to int to get a negative code back.
  auto codes = [&](int code) {
    int n = 0;
    for (const Seen& x : g_seen) n += x.msg == WM_NOTIFY && (int)(UINT)x.w == code;
    return n;
  };
  ASSERT_EQ(ERROR_SUCCESS, add(200, SHNF_CRITICAL, 30));
  EXPECT_EQ(0, codes(SHNN_SHOW)) << "shown after the add returned";
  PlatClockAdvance(5);
  Pump();
  EXPECT_EQ(1, codes(SHNN_SHOW));
  std::string d = PlatUiDump();
  EXPECT_NE(std::string::npos, d.find("bubble 200 {32CA4A11-4C26-4E14-95D9-4E27CF455058} shown")) << d;
  std::string screen;
  ASSERT_EQ(0, PlatUiScreenRender(nullptr, &screen));
  EXPECT_NE(std::string::npos, screen.find("Threat")) << "a shown bubble is drawn: " << screen;
  EXPECT_NE(std::string::npos, d.find("link \"cmd:4\" \"Next\"")) << d;
  // Its time runs out on the platform clock: dismissed into the tray, still listed.
  PlatClockAdvance(29000);
  // At 29005 ms since the add the 30 seconds are not up; the 1000 added below brings it to 30005,
  // a full 30 seconds after the bubble was shown.
  Pump();
  EXPECT_EQ(0, codes(SHNN_DISMISS)) << "not before csDuration";
  PlatClockAdvance(1000);
  Pump();
  ASSERT_EQ(1, codes(SHNN_DISMISS));
  EXPECT_EQ((LPARAM)TRUE, g_seen.back().l) << "a time-out dismissal says so";
  EXPECT_NE(std::string::npos, PlatUiDump().find("bubble 200 {32CA4A11-4C26-4E14-95D9-4E27CF455058} tray"));
  ASSERT_EQ(0, PlatUiScreenRender(nullptr, &screen));
  EXPECT_EQ(std::string::npos, screen.find("Threat")) << "one in the tray is not: " << screen;
  EXPECT_EQ(-1, PlatUiBubbleDismiss(200)) << "in the tray already";
  // A plain link: SHNN_LINKSEL, the bubble stays. A cmd: link: WM_COMMAND(N, dwID), taken down.
  EXPECT_EQ(0, PlatUiBubbleLink(200, "more"));
  // Counted without a Pump, because the notification arrives during the call itself; the
  // WM_COMMAND of the cmd: link further down is awaited with one.
  EXPECT_EQ(1, codes(SHNN_LINKSEL));
  EXPECT_EQ(-1, PlatUiBubbleLink(200, "nowhere"));
  EXPECT_EQ(0, PlatUiBubbleLink(200, "cmd:4"));
  Pump();
  ASSERT_EQ(1, Count(WM_COMMAND));
  for (const Seen& x : g_seen)
    if (x.msg == WM_COMMAND) {
      EXPECT_EQ(4u, x.w);
      EXPECT_EQ(200, x.l);
    }
  // Following the cmd: link removed the bubble altogether, so the list is empty and removing it by
  // id finds nothing.
  EXPECT_EQ(0, PlatBubbleList(nullptr, 0));
  EXPECT_EQ((LRESULT)ERROR_NOT_FOUND, SHNotificationRemove(&cls, 200));
  // Straight to the tray: never shown, never expires; dismissed by hand only when shown.
  g_seen.clear();
  ASSERT_EQ(ERROR_SUCCESS, add(201, SHNF_STRAIGHTTOTRAY, 1));
  PlatClockAdvance(5000);
  Pump();
  EXPECT_EQ(0, codes(SHNN_SHOW));
  EXPECT_EQ(0, codes(SHNN_DISMISS));
  // Removed before its time: nothing fires later.
  ASSERT_EQ(ERROR_SUCCESS, add(202, 0, 2));
  // Removed before a Pump could show it, so the pending show is dropped too and not just the later
  // expiry.
  EXPECT_EQ((LRESULT)ERROR_SUCCESS, SHNotificationRemove(&cls, 202));
  PlatClockAdvance(3000);
  Pump();
  EXPECT_EQ(0, codes(SHNN_SHOW));
  EXPECT_EQ(0, codes(SHNN_DISMISS));
  ASSERT_EQ(ERROR_SUCCESS, add(203, 0, 60));
  EXPECT_EQ(0, PlatUiBubbleDismiss(203));
  EXPECT_EQ(1, codes(SHNN_DISMISS));
  EXPECT_EQ((LPARAM)FALSE, g_seen.back().l);
  PlatBubbleClearAll();
  // Without this the clock would stay manual for the tests that follow.
  PlatClockSetManual(FALSE);
}

// Draws the screen from inside the box's wait, so the open box is in the picture. ctx is a pair:
// the PNG's path goes in as first, the character form comes back in second.
int RenderDuringBox(const PlatUiAsk*, int* value, WCHAR*, size_t, void* ctx) {
  auto* out = (std::pair<std::string, std::string>*)ctx;
  PlatUiScreenRender(out->first.c_str(), &out->second);
  *value = IDOK;
  return 1;
}

TEST_F(Shell, ScreenPictureAndCharacters) {
  SetWindowTextW(owner_, u"Quendra");
  SetForegroundWindow(owner_);
  HWND ok = CreateWindowW(u"button", u"Scan", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 60, 100, 120, 24, owner_,
                          (HMENU)1091, nullptr, nullptr);
  HWND label = CreateWindowW(u"static", u"Last scan:\nnever", WS_CHILD | WS_VISIBLE, 0, 40, 240, 16, owner_,
                             (HMENU)1063, nullptr, nullptr);
  ASSERT_NE(nullptr, ok);
  ASSERT_NE(nullptr, label);
  SHMENUBARINFO mb{};
  mb.cbSize = sizeof mb;
  mb.hwndParent = owner_;
  mb.dwFlags = SHCMBF_EMPTYBAR;
  ASSERT_TRUE(SHCreateMenuBar(&mb));
  TBBUTTON b[2]{};
  b[0].idCommand = 1;
  b[0].fsState = TBSTATE_ENABLED;
  b[0].iString = (INT_PTR)u"Options";
  b[1].idCommand = 2;
  b[1].fsState = TBSTATE_INDETERMINATE;
  b[1].iString = (INT_PTR)u"Stop";
  SendMessageW(mb.hwndMB, TB_ADDBUTTONSW, 2, (LPARAM)b);
  std::string png = std::string(getenv("QNZ_TEST_TMP") ? getenv("QNZ_TEST_TMP") : "/tmp") + "/shell-screen.png";
  std::pair<std::string, std::string> got{png, ""};
  PlatUiSetAnswerCallback(RenderDuringBox, &got);
  EXPECT_EQ(IDOK, MessageBoxW(owner_, u"Update completed.", u"Quendra", MB_OK | MB_ICONINFORMATION));
  PlatUiSetAnswerCallback(nullptr, nullptr);
  const std::string& grid = got.second;
  for (const char* want : {"Quendra", "Scan", "Last scan:", "never", "Options", "Stop", "Update completed.", "IDOK"})
    EXPECT_NE(std::string::npos, grid.find(want)) << want << "\n" << grid;
  // One row of characters stands for 8 pixels of height: 320 / 8 = 40 lines.
  EXPECT_EQ(320u / 8, (size_t)std::count(grid.begin(), grid.end(), '\n'));
  // The PNG: signature, 240 x 320 RGB, and pixels of the drawing.
  FILE* f = fopen(png.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::string file;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) file.append(buf, n);
  fclose(f);
  // The 8-byte signature and the IHDR chunk, 4 + 4 + 13 + 4 bytes, make 33; something has to
  // follow them.
  ASSERT_GT(file.size(), 33u);
  EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), file.substr(0, 8));
  // PNG numbers are big-endian. Each byte goes through uint8_t first, or a signed char above 0x7F
  // would spread its sign over the higher bits.
  auto be32 = [&](size_t at) {
    return (uint32_t)(uint8_t)file[at] << 24 | (uint32_t)(uint8_t)file[at + 1] << 16 |
           (uint32_t)(uint8_t)file[at + 2] << 8 | (uint8_t)file[at + 3];
  };
  EXPECT_EQ("IHDR", file.substr(12, 4));
  EXPECT_EQ(240u, be32(16));
  EXPECT_EQ(320u, be32(20));
  size_t idat = file.find("IDAT");
  ASSERT_NE(std::string::npos, idat);
  // A chunk's length stands in the 4 bytes before its type. The checks below expect this one chunk
  // to inflate to the whole image.
  uint32_t len = be32(idat - 4);
  // A row is one filter byte and 240 * 3 colour bytes, 721 together; 320 rows make 230720.
  std::vector<uint8_t> raw(320 * (240 * 3 + 1));
  uLongf rawLen = raw.size();
  ASSERT_EQ(Z_OK, uncompress(raw.data(), &rawLen, (const Bytef*)file.data() + idat + 4, len));
  ASSERT_EQ(raw.size(), rawLen);
  auto pixel = [&](int x, int y) {
    // Skips y rows and the filter byte: pixel (60, 100) starts at 100 * 721 + 1 + 180 = 72281.
    // Reading the bytes as colours holds as long as the rows are written unfiltered.
    const uint8_t* p = &raw[(size_t)y * (240 * 3 + 1) + 1 + (size_t)x * 3];
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  };
  EXPECT_EQ(0x203048u, pixel(0, 0)) << "the top bar";
  EXPECT_EQ(0x203048u, pixel(0, 319)) << "the bottom bar";
  EXPECT_EQ(0x000000u, pixel(60, 100)) << "the default button's frame";
  EXPECT_EQ(0xD8D8D8u, pixel(62, 102)) << "the button's face";
  EXPECT_EQ(0xFFFFFFu, pixel(5, 60)) << "the window's client area";
  // A turned screen is drawn turned.
  ASSERT_EQ(0, PlatScreenSet(320, 240));
  Pump();
  std::string turned;
  ASSERT_EQ(0, PlatUiScreenRender(nullptr, &turned));
  EXPECT_EQ(240u / 8, (size_t)std::count(turned.begin(), turned.end(), '\n'));
  EXPECT_NE(std::string::npos, turned.find("Options")) << turned;
  ASSERT_EQ(0, PlatScreenSet(240, 320));
  Pump();
  DestroyWindow(mb.hwndMB);
}

// Display list lines of this process that start with prefix.
std::vector<std::string> ListLines(const std::string& prefix) {
  // Cuts the list at line breaks; a last line without one ends at the end of the text, and pos
  // then passes the size and stops the loop. The prefixes used here end in a blank so that they
  // match a whole word.
  std::vector<std::string> out;
  std::string all = PlatUiRenderList();
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    pos = end + 1;
  }
  return out;
}

TEST_F(Shell, ScreenDrawsControlsWithTheirState) {
  SetForegroundWindow(owner_);
  HWND bar = CreateWindowW(PROGRESS_CLASS, u"", WS_CHILD | WS_VISIBLE, 10, 40, 102, 10, owner_, (HMENU)1, nullptr,
                           nullptr);
  ASSERT_NE(nullptr, bar);
  // The bar's place on the screen, learned from its frame in the display list by its size of 102
  // by 10. Expected positions further down are worked out from it.
  int bx = 0, by = 0;
  {
    std::vector<std::string> f = ListLines("frame ");
    for (const std::string& l : f) {
      int x, y, w, h;
      if (sscanf(l.c_str(), "frame %d %d %d %d 808080", &x, &y, &w, &h) == 4 && w == 102 && h == 10) bx = x, by = y;
    }
    ASSERT_NE(0, bx) << "the bar's frame";
  }
  // The fill is the share of the range, inside the frame.
  struct Fill {
    // The bar is 100 pixels wide inside its frame, so width is also the percentage: position 75 in
    // 50 to 150 gives 25, and 300 in 0 to 200 stops at the top and gives 100.
    int lo, hi, pos, width;
  };
  const Fill fills[] = {{0, 100, 50, 50}, {0, 100, 100, 100}, {0, 100, 0, 0}, {50, 150, 75, 25}, {0, 200, 300, 100}};
  const std::string at = "fill " + std::to_string(bx + 1) + " " + std::to_string(by + 1) + " ";
  for (const Fill& c : fills) {
    SendMessageW(bar, PBM_SETRANGE32, (WPARAM)c.lo, (LPARAM)c.hi);
    SendMessageW(bar, PBM_SETPOS, (WPARAM)c.pos, 0);
    std::vector<std::string> got = ListLines(at);
    if (!c.width) {
      EXPECT_TRUE(got.empty()) << c.pos;
    } else {
      ASSERT_EQ(1u, got.size()) << c.pos;
      EXPECT_EQ(at + std::to_string(c.width) + " 8 1030C0", got[0]) << c.lo << "-" << c.hi << " at " << c.pos;
    }
  }

  HWND combo = CreateWindowW(WC_COMBOBOX, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 60, 120, 16, owner_,
                             (HMENU)2, nullptr, nullptr);
  ASSERT_NE(nullptr, combo);
  for (const char16_t* t : {u"Clean", u"Quarantine"}) SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)t);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  std::string all = PlatUiRenderList();
  EXPECT_NE(std::string::npos, all.find("000000 \"Quarantine\"")) << "the current row's text: " << all;
  EXPECT_EQ(std::string::npos, all.find("\"Clean\"")) << "other rows are not drawn";
  size_t arrow = 0;
  for (const std::string& l : ListLines("fill ")) arrow += l.size() > 9 && l.compare(l.size() - 9, 9, " 1 000000") == 0;
  EXPECT_EQ(4u, arrow) << "the drop-down arrow, one row of it a line";

  // Four text lines high: one for the header and three for rows, so of the five rows added two are
  // out of sight.
  HWND list = CreateWindowW(WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 90, 200, 4 * PLAT_TEXT_LINE_PX,
                            owner_, (HMENU)3, nullptr, nullptr);
  ASSERT_NE(nullptr, list);
  const char16_t* heads[] = {u"Name", u"Size"};
  for (int c = 0; c < 2; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = c ? 60 : 120;
    col.pszText = (LPWSTR)heads[c];
    SendMessageW(list, LVM_INSERTCOLUMNW, c, (LPARAM)&col);
  }
  for (int i = 0; i < 5; ++i) {
    // name and size end with each round while the list is drawn later, so the control must have
    // copied the texts.
    std::u16string name = u"file" + std::u16string(1, char16_t(u'0' + i)) + u".exe";
    std::u16string size = u"1" + std::u16string(1, char16_t(u'0' + i));
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.iItem = i;
    it.pszText = (LPWSTR)name.c_str();
    SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&it);
    it.iSubItem = 1;
    it.pszText = (LPWSTR)size.c_str();
    SendMessageW(list, LVM_SETITEMTEXTW, i, (LPARAM)&it);
  }
  LVITEMW st{};
  st.stateMask = LVIS_SELECTED;
  st.state = LVIS_SELECTED;
  SendMessageW(list, LVM_SETITEMSTATE, 1, (LPARAM)&st);
  all = PlatUiRenderList();
  // The header and the three rows under it that fit; the selected one white on blue.
  for (const char* want : {"000000 \"Name\"", "000000 \"Size\"", "000000 \"file0.exe\"",
                           "000000 \"10\"", "FFFFFF \"file1.exe\"", "FFFFFF \"11\"", "000000 \"file2.exe\""})
    EXPECT_NE(std::string::npos, all.find(want)) << want << "\n" << all;
  for (const char* gone : {"file3.exe", "file4.exe", "SysHeader32"})
    EXPECT_EQ(std::string::npos, all.find(gone)) << gone << " is below the list or part of its drawing\n" << all;
  // The list's 200 pixels less one for the frame on each side give 198.
  EXPECT_NE(std::string::npos, all.find(" 198 13 1030C0")) << "the selected row's band";
  // Check boxes and radios: a mark of their state, then the text.
  struct Mark {
    const char16_t* text;
    DWORD style;
    UINT check;
    const char *line, *grid;  // the mark's kind and state; the character form
  };
  const Mark marks[] = {
      {u"Keep", BS_AUTOCHECKBOX, BST_CHECKED, " check 1", "[x] Keep"},
      {u"Skip", BS_CHECKBOX, BST_UNCHECKED, " check 0", "[ ] Skip"},
      {u"Ask", BS_AUTORADIOBUTTON, BST_CHECKED, " radio 1", "(o) Ask"},
      {u"Never", BS_RADIOBUTTON, BST_UNCHECKED, " radio 0", "( ) Never"},
  };
  for (const Mark& m : marks) {
    HWND b = CreateWindowW(u"button", m.text, WS_CHILD | WS_VISIBLE | m.style, 10, 246, 100, 16, owner_, (HMENU)4,
                           nullptr, nullptr);
    ASSERT_NE(nullptr, b);
    SendMessageW(b, BM_SETCHECK, m.check, 0);
    std::vector<std::string> got = ListLines("mark ");
    // Each button is destroyed at the end of its round, so one mark is listed. Bar and button
    // share x = 10, so bx serves for both. The button's top is 246 - 40 = 206 below by, and a mark
    // 9 high centred in 16 sits (16 - 9) / 2 = 3 lower, at by + 209.
    ASSERT_EQ(1u, got.size()) << m.line;
    // The bar at (10, 40) gives the client area's place on the screen.
    EXPECT_EQ("mark " + std::to_string(bx) + " " + std::to_string(by - 40 + 246 + (16 - 9) / 2) + m.line, got[0]);
    std::string grid;
    ASSERT_EQ(0, PlatUiScreenRender(nullptr, &grid));
    EXPECT_NE(std::string::npos, grid.find(m.grid)) << m.grid << "\n" << grid;
    DestroyWindow(b);
  }
  std::string grid;
  ASSERT_EQ(0, PlatUiScreenRender(nullptr, &grid));
  for (const char* want : {"Name", "file2.exe", "Quarantine"}) EXPECT_NE(std::string::npos, grid.find(want)) << want << "\n" << grid;
  DestroyWindow(list);
  DestroyWindow(combo);
  DestroyWindow(bar);
}

TEST_F(Shell, HelpViewerStartIsRecorded) {
  WCHAR args[] = u"file:QuenHelp.htm#main";
  PROCESS_INFORMATION pi;
  // Succeeds without starting a process: the call is written to the device's log and pi.hProcess
  // is null, so there is no process handle to close. The missing program at the end fails instead.
  ASSERT_TRUE(CreateProcessW(u"\\Windows\\peghelp.exe", args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(nullptr, pi.hProcess) << "nothing runs";
  FILE* f = fopen((dir_ + "/log/help.log").c_str(), "r");
  ASSERT_NE(nullptr, f);
  char line[512] = "";
  std::string all;
  while (fgets(line, sizeof line, f)) all += line;
  fclose(f);
  EXPECT_NE(std::string::npos, all.find("start \\Windows\\peghelp.exe file:QuenHelp.htm#main")) << all;
  EXPECT_FALSE(CreateProcessW(u"\\Windows\\nothere.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
}

TEST_F(Shell, CommandLanguage) {
  struct Case {
    const char* line;
    const char* reply;  // prefix
  } cases[] = {
      {"answer msgbox yes", "ok"},        {"answer msgbox IDNO 3", "ok"},   {"answer msgbox maybe", "error"},
      {"answer popup 1032", "ok"},        {"answer popup \"Copy all\"", "ok"}, {"answer popup cancel", "ok"},
      {"answer save \"\\\\Temp\\\\a b.txt\"", "ok"}, {"answer folder cancel", "ok"}, {"answer window 1", "error"},
      {"answer msgbox", "error"},         {"tap softkey x", "error"},       {"tap tray 99", "error"},
      {"key 999", "error"},               {"key", "error"},                 {"\"unclosed", "error"},
      {"key shift+", "error"},            {"key shift+999", "error"},
      {"frobnicate", "error"},            {"modals", "0"},                  {"", "error"},
  };
  // The accepted answers stay queued, since no dialog opens here to use them; that is why the
  // queue is cleared right after the loop.
  for (const Case& c : cases) {
    std::string r = PlatUiCommand(c.line);
    EXPECT_EQ(0u, r.rfind(c.reply, 0)) << c.line << " -> " << r;
  }
  // The queued answers reach the modals as typed.
  PlatUiAnswerClear();
  // Two layers of escapes: C++ halves the backslashes and the command reader halves them again,
  // giving \Temp\a b.txt. The quotes keep the blank inside the one argument.
  PlatUiCommand("answer save \"\\\\Temp\\\\a b.txt\"");
  WCHAR file[261] = u"";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 261;
  EXPECT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(u"\\Temp\\a b.txt"), std::u16string(file));
  EXPECT_EQ(0u, PlatUiCommand("key return " + std::to_string((uintptr_t)owner_)).rfind("ok", 0));
  Pump();
  // The window handle is typed in decimal. The modifier is accepted in capitals too, and Tab is
  // key 9, which is how the log shows it.
  EXPECT_EQ(0u, PlatUiCommand("key SHIFT+tab " + std::to_string((uintptr_t)owner_)).rfind("ok", 0));
  EXPECT_NE(std::string::npos, PlatUiLog().find("key shift+9 ")) << "logged with its shift";
  Pump();
  PlatUiAnswerClear();
}

}  // namespace
