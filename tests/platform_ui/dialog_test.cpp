// The dialog manager: dialogs from the resource library's templates, WM_INITDIALOG, keyboard
// navigation with the default button, modal dialogs, moving controls to another template, and
// full-screen dialogs when the screen turns.
#include <thread>

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/resource.h"
#include "ui_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// 105 is the dialog most tests use; its button 2 has the value of IDCANCEL and 1002 starts hidden.
// 147 has the same control ids at other places, so a dialog made from 105 can be moved to it, and
// its different static text would show if texts were reset. 148 has only one of the controls, and
// 149 names a class that is not registered.
const char kSource[] = R"(
dialog 105 0 26 240 268 caption "Portrait" font "Sans" 9
  control static -1 "Files:\nscanned" 4 4 100 26
  control button 1001 "Check" 4 40 100 16 style WS_TABSTOP|BS_AUTOCHECKBOX
  control button 1002 "Hidden" 4 60 100 16 style WS_TABSTOP hidden
  control button 1003 "Start" 4 80 100 16 style WS_TABSTOP|BS_DEFPUSHBUTTON
  control button 2 "Cancel" 120 80 100 16 style WS_TABSTOP
end
dialog 147 0 26 320 188 caption "Landscape"
  control static -1 "other text" 200 4 100 26
  control button 1001 "x" 4 4 90 16
  control button 1002 "x" 4 24 90 16
  control button 1003 "x" 100 4 90 16
  control button 2 "x" 100 24 90 16
end
dialog 148 0 0 10 10
  control button 1001 "x" 4 4 90 16
end
dialog 149 0 0 10 10
  control nosuchclass 5 "x" 0 0 1 1
end
)";

// What RecDlgProc saw. The log holds the order of messages, the other fields hold values to
// compare with handles or ids of the test.
struct DlgRecord {
  Lines log;
  LPARAM initParam = 0;
  HWND initFocus = nullptr;
  // The thread that handled the latest WM_COMMAND, for the test that clicks from another thread.
  DWORD thread = 0;
};
DlgRecord* g_rec = nullptr;

// TRUE for WM_INITDIALOG lets the dialog manager set the focus to the control in w. WM_SIZE is
// logged but answered FALSE, so default handling still takes place.
INT_PTR RecDlgProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (!g_rec) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      g_rec->initParam = l;
      g_rec->initFocus = (HWND)w;
      g_rec->log.push_back("initdialog");
      return TRUE;
    case WM_COMMAND:
      g_rec->log.push_back("command " + std::to_string(LOWORD(w)) + " " + std::to_string(HIWORD(w)));
      g_rec->thread = GetCurrentThreadId();
      return TRUE;
    case WM_SIZE:
      g_rec->log.push_back("size " + std::to_string(LOWORD(l)) + "x" + std::to_string(HIWORD(l)));
      return FALSE;
    default:
      // The range includes DM_GETDEFID (WM_USER) and DM_SETDEFID (WM_USER + 1). Logging it lets
      // the key test prove that the dialog was not asked for its default button.
      if (msg >= WM_USER && msg < WM_USER + 0x10) g_rec->log.push_back("dm " + std::to_string(msg - WM_USER));
      return FALSE;
  }
}

// A modal dialog's script, chosen by the parameter; what it saw goes to g_modal.
enum ModalWay { kByEnter, kByEscape, kInInit, kOtherThread, kNested, kDestroyed, kQuit };
// Shared by the test and ModalProc. The procedure runs while the test is blocked inside
// DialogBoxParamW, so the test reads the results after that call has returned.
struct ModalRecord {
  HWND owner = nullptr;
  std::vector<BOOL> ownerEnabled;  // at each WM_INITDIALOG
  // Visibility at the time of WM_APP, so it is filled only by the ways that post that message.
  std::vector<BOOL> shown;
  HWND last = nullptr;
  INT_PTR nestedResult = 0;
  HWND outer = nullptr;  // the dialog a nested one is opened from
  BOOL outerEnabledInNested = TRUE;
  // Started in WM_INITDIALOG for kOtherThread. It has to be joined before the record goes:
  // destroying a std::thread that is still joinable ends the program.
  std::thread ender;
  HMODULE lib = nullptr;
};
ModalRecord* g_modal = nullptr;

// Works in two steps. WM_INITDIALOG starts the way given in l; three of the ways go on in WM_APP,
// which is reached only when the modal loop fetches messages. The way is kept in DWL_USER because
// l brings it only with WM_INITDIALOG.
INT_PTR ModalProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG: {
      g_modal->last = hwnd;
      g_modal->ownerEnabled.push_back(IsWindowEnabled(g_modal->owner));
      if (g_modal->outer) g_modal->outerEnabledInNested = IsWindowEnabled(g_modal->outer);
      SetWindowLongW(hwnd, DWL_USER, l);
      switch ((ModalWay)l) {
        // The key is posted and takes effect later, in the dialog's own loop. Enter becomes a
        // WM_COMMAND of the default button 1003 and Escape one of IDCANCEL.
        case kByEnter: PlatUiKey(hwnd, VK_RETURN); break;
        case kByEscape: PlatUiKey(hwnd, VK_ESCAPE); break;
        // Ends the dialog before its loop has begun. The result 9 has to be kept, and the loop
        // must not wait for a further message.
        case kInInit: EndDialog(hwnd, 9); break;
        // The handle is captured by value, since the thread may still run after this call of the
        // procedure has returned.
        case kOtherThread: g_modal->ender = std::thread([hwnd] { EndDialog(hwnd, 5); }); break;
        case kNested:
        case kDestroyed:
        case kQuit: PostMessageW(hwnd, WM_APP, 0, 0); break;
      }
      return TRUE;
    }
    case WM_APP:
      // The message was posted during WM_INITDIALOG, and by the time it is handled the dialog has
      // to be on the screen.
      g_modal->shown.push_back(IsWindowVisible(hwnd));
      switch ((ModalWay)GetWindowLongW(hwnd, DWL_USER)) {
        case kNested:
          g_modal->outer = hwnd;
          // Runs a second modal loop inside this message, with the same procedure and the way
          // kByEscape, so it comes back with IDCANCEL. Only then does the outer dialog end, with
          // 77.
          g_modal->nestedResult = DialogBoxParamW(g_modal->lib, MAKEINTRESOURCEW(105), hwnd, ModalProc, kByEscape);
          EXPECT_TRUE(IsWindowEnabled(hwnd)) << "the outer dialog is enabled again";
          EndDialog(hwnd, 77);
          break;
        case kDestroyed: DestroyWindow(hwnd); break;
        // The dialog is not ended here. Its loop meets WM_QUIT, gives up with -1 and has to leave
        // the message for the program's loop.
        case kQuit: PostQuitMessage(3); break;
        default: break;
      }
      return TRUE;
    case WM_COMMAND:
      // The id of the button is itself the result, which gives 1003 for Enter and IDCANCEL for
      // Escape. Other ids leave the dialog open.
      if (LOWORD(w) == 1003 || LOWORD(w) == IDCANCEL) EndDialog(hwnd, LOWORD(w));
      return TRUE;
    default:
      return FALSE;
  }
}

// Makes no dialog itself: each test creates its own with the parameter it needs and destroys it
// again. SetUp only provides an empty record and the library with the templates.
class Dialogs : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    rec_ = DlgRecord{};
    g_rec = &rec_;
    lib_ = UiLoadLibrary("dlgres", kSource);
  }
  void TearDown() override {
    g_rec = nullptr;
    FreeLibrary(lib_);
    UiTest::TearDown();
  }
  // Presses a key the way a program's loop sees it: posted, then filtered by the dialog.
  void Key(HWND dlg, UINT vk) {
    ASSERT_EQ(0, PlatUiKey(dlg, vk));
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(dlg, &m)) DispatchMessageW(&m);
  }
  DlgRecord rec_;
  HMODULE lib_ = nullptr;
};

}  // namespace

TEST_F(Dialogs, TemplateBuildsControlsAndInitialisesWithTheParameter) {
  HWND dlg = CreateDialogParamW(lib_, MAKEINTRESOURCEW(105), nullptr, RecDlgProc, 77);
  ASSERT_NE(nullptr, dlg);
  EXPECT_EQ(77, rec_.initParam);
  // The static in front has no WS_TABSTOP, so 1001 is the first control that can take the focus.
  EXPECT_EQ(GetDlgItem(dlg, 1001), rec_.initFocus) << "the first tab stop";
  EXPECT_EQ(GetDlgItem(dlg, 1001), GetFocus()) << "TRUE from WM_INITDIALOG lets the manager set it";
  WCHAR text[64];
  EXPECT_EQ(5u, GetDlgItemTextW(dlg, 1003, text, 64));
  EXPECT_EQ(std::u16string(u"Portrait"), (GetWindowTextW(dlg, text, 64), std::u16string(text)));
  EXPECT_EQ(1003, GetDlgCtrlID(GetDlgItem(dlg, 1003)));
  EXPECT_EQ(nullptr, GetDlgItem(dlg, 4242));
  EXPECT_NE(nullptr, (HFONT)SendDlgItemMessageW(dlg, 1003, WM_GETFONT, 0, 0)) << "controls get the dialog's font";
  RECT r;
  GetWindowRect(GetDlgItem(dlg, 1003), &r);
  EXPECT_EQ(4, r.left);
  // Window rectangles are in screen coordinates: the dialog's top 26 plus the control's 80 gives
  // 106. The dialog's left is 0, so the 4 stays as it is.
  EXPECT_EQ(26 + 80, r.top);
  EXPECT_TRUE(SetDlgItemInt(dlg, 1002, 1234, FALSE));
  // Starts as FALSE, so the TRUE checked below can only come from the call.
  BOOL ok = FALSE;
  EXPECT_EQ(1234u, GetDlgItemInt(dlg, 1002, &ok, FALSE));
  EXPECT_TRUE(ok);
  DestroyWindow(dlg);

  EXPECT_EQ(nullptr, CreateDialogParamW(lib_, MAKEINTRESOURCEW(999), nullptr, RecDlgProc, 0));
  // 1814 is ERROR_RESOURCE_NAME_NOT_FOUND.
  EXPECT_EQ(1814u, GetLastError()) << "no such template";
  // Without a window and a buffer the call gives only a length. If a half-made dialog stayed
  // behind, the length after the failed creation would differ.
  size_t before = PlatUiDescribe(nullptr, nullptr, 0);
  EXPECT_EQ(nullptr, CreateDialogParamW(lib_, MAKEINTRESOURCEW(149), nullptr, RecDlgProc, 0));
  EXPECT_EQ(before, PlatUiDescribe(nullptr, nullptr, 0)) << "a template with an unknown class leaves no window";
}

TEST_F(Dialogs, KeysNavigateAndPickTheDefaultButtonWithoutAskingTheDialog) {
  HWND dlg = CreateDialogParamW(lib_, MAKEINTRESOURCEW(105), nullptr, RecDlgProc, 0);
  ASSERT_NE(nullptr, dlg);
  ShowWindow(dlg, SW_SHOW);
  // 1002 is not visible: Tab passes over it, and wraps round.
  struct Step {
    UINT key;
    int focus;
  };
  // Shift+Tab: the flag for the shift key travels in the same value as the key.
  const UINT back = VK_TAB | PLAT_KEY_SHIFT;
  // The visible tab stops are 1001, 1003 and 2, in this order. Tab goes from 1001 to 1003, to 2
  // and round to 1001; Down then steps to 1003 just as Tab does. Shift+Tab goes back to 1001 and
  // round to 2, and the last Tab wraps to 1001 once more.
  const Step steps[] = {{VK_TAB, 1003}, {VK_TAB, 2},    {VK_TAB, 1001}, {VK_DOWN, 1003},
                        {back, 1001},   {back, 2},      {VK_TAB, 1001}};
  SetFocus(GetDlgItem(dlg, 1001));
  for (const Step& s : steps) {
    Key(dlg, s.key);
    EXPECT_EQ(GetDlgItem(dlg, s.focus), GetFocus()) << s.key;
  }
  rec_.log.clear();
  SetFocus(GetDlgItem(dlg, 1001));
  Key(dlg, VK_RETURN);
  Key(dlg, VK_ESCAPE);
  SetFocus(GetDlgItem(dlg, 2));
  Key(dlg, VK_RETURN);  // a focused push button answers Enter itself
  // Enter on the check box goes to the default button 1003, and Escape gives IDCANCEL, which is 2.
  // The last line is Enter with the focus on button 2, which wins over the default.
  EXPECT_EQ((Lines{"command 1003 0", "command 2 0", "command 2 0"}), rec_.log)
      << "no DM_* message reaches the dialog unasked";
  EXPECT_FALSE(IsDialogMessageW(nullptr, nullptr));
  // Built while the dialog lives, as GetDlgItem needs it. When the message is offered, both the
  // dialog and the control it names are gone.
  MSG m{GetDlgItem(dlg, 1001), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  DestroyWindow(dlg);
  EXPECT_FALSE(IsDialogMessageW(dlg, &m)) << "a destroyed dialog is refused safely";
}

TEST_F(Dialogs, RelayoutMovesTheSameControlsAndKeepsTheirState) {
  HWND dlg = CreateDialogParamW(lib_, MAKEINTRESOURCEW(105), nullptr, RecDlgProc, 0);
  ASSERT_NE(nullptr, dlg);
  HWND check = GetDlgItem(dlg, 1001);
  CheckDlgButton(dlg, 1001, BST_CHECKED);
  // The label's id is -1, which does not serve to address it, so it is reached by its place: the
  // first control of the template is the first child.
  HWND label = GetWindow(dlg, GW_CHILD);
  SetWindowTextW(label, u"12 files");
  ASSERT_TRUE(RelayoutDialog(lib_, dlg, MAKEINTRESOURCEW(147)));
  // An equal handle shows that the control was moved. A new one with the same id would have lost
  // the check mark and the program's text.
  EXPECT_EQ(check, GetDlgItem(dlg, 1001)) << "not made again";
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dlg, 1001));
  WCHAR t[32];
  GetWindowTextW(label, t, 32);
  EXPECT_EQ(std::u16string(u"12 files"), t) << "static texts are not reset";
  RECT r;
  GetWindowRect(label, &r);
  EXPECT_EQ(200, r.left);
  GetClientRect(check, &r);
  // The width comes from template 147, where 1001 is 90 wide; in 105 it was 100.
  EXPECT_EQ(90, r.right);
  // A template with other controls, or none, moves nothing.
  EXPECT_FALSE(RelayoutDialog(lib_, dlg, MAKEINTRESOURCEW(148)));
  EXPECT_FALSE(RelayoutDialog(lib_, dlg, MAKEINTRESOURCEW(999)));
  // Still the place from 147: the two refused calls must not move some of the controls before they
  // fail.
  GetWindowRect(label, &r);
  EXPECT_EQ(200, r.left);
  DestroyWindow(dlg);
}

TEST_F(Dialogs, FullScreenDialogFollowsTheScreen) {
  HWND dlg = CreateDialogParamW(lib_, MAKEINTRESOURCEW(105), nullptr, RecDlgProc, 0);
  ASSERT_NE(nullptr, dlg);
  ASSERT_TRUE(PlatWindowSetFullScreen(dlg));
  rec_.log.clear();
  struct Turn {
    int w, h;
    const char* size;
  };
  // The width is the screen's and the height is 52 px less: 240 - 52 = 188 and 320 - 52 = 268. The
  // whole log is compared, so each turn may send exactly one WM_SIZE.
  const Turn turns[] = {{320, 240, "size 320x188"}, {240, 240, "size 240x188"}, {240, 320, "size 240x268"}};
  for (const Turn& t : turns) {
    rec_.log.clear();
    ASSERT_EQ(0, PlatScreenSet(t.w, t.h));
    EXPECT_EQ((Lines{t.size}), rec_.log) << t.w << "x" << t.h;
  }
  DestroyWindow(dlg);
}

TEST_F(Dialogs, DriveCallsRunOnTheDialogsThread) {
  HWND dlg = CreateDialogParamW(lib_, MAKEINTRESOURCEW(105), nullptr, RecDlgProc, 0);
  ASSERT_NE(nullptr, dlg);
  int result = 1;
  std::thread harness([&] { result = PlatUiClick(dlg, 1001); });
  // The dialog's thread serves the call inside its message retrieval.
  MSG m;
  for (int i = 0; i < 500 && result == 1; ++i) {
    // Nothing is taken off the queue. The call is there because the other thread's click is
    // carried out on this thread inside it.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  harness.join();
  EXPECT_EQ(0, result);
  // The click was asked for on the harness thread, but WM_COMMAND has to arrive on the thread that
  // made the dialog.
  EXPECT_EQ(GetCurrentThreadId(), rec_.thread);
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dlg, 1001));
  EXPECT_EQ(-1, PlatUiClick(dlg, 4242));
  DestroyWindow(dlg);
}

TEST_F(Dialogs, ModalDialogRunsItsOwnLoopWithTheOwnerDisabled) {
  ModalRecord rec;
  g_modal = &rec;
  rec.lib = lib_;
  UiRegisterRecorder();
  rec.owner = UiMakeRecorder(u"owner", WS_VISIBLE, nullptr);
  struct Case {
    ModalWay way;
    INT_PTR result;
  };
  // 1003 and IDCANCEL are the ids ModalProc passes to EndDialog; 9, 5 and 77 are the values it
  // gives directly. The last two ways never call EndDialog, so DialogBoxParamW returns -1.
  const Case cases[] = {{kByEnter, 1003}, {kByEscape, IDCANCEL}, {kInInit, 9},   {kOtherThread, 5},
                        {kNested, 77},    {kDestroyed, -1},      {kQuit, -1}};
  for (const Case& c : cases) {
    rec.ownerEnabled.clear();
    rec.shown.clear();
    EXPECT_EQ(c.result, DialogBoxParamW(lib_, MAKEINTRESOURCEW(105), rec.owner, ModalProc, c.way)) << c.way;
    // The thread may still be leaving EndDialog when the dialog is already closed. Joining it here
    // also leaves the member free for later use.
    if (rec.ender.joinable()) rec.ender.join();
    // Has to be an ASSERT, since the next line reads the first entry. In the nested case that
    // entry is from the outer dialog and the second from the inner one.
    ASSERT_FALSE(rec.ownerEnabled.empty()) << c.way;
    EXPECT_FALSE(rec.ownerEnabled[0]) << "the owner takes no input while the dialog is open " << c.way;
    EXPECT_TRUE(IsWindowEnabled(rec.owner)) << "enabled again " << c.way;
    EXPECT_FALSE(IsWindow(rec.last)) << "the dialog is destroyed " << c.way;
    for (BOOL shown : rec.shown) EXPECT_TRUE(shown) << c.way;
    MSG m;
    if (c.way == kQuit) {
      // The filter takes only WM_QUIT and leaves other messages to the loop below. The 3 is the
      // code ModalProc gave to PostQuitMessage.
      ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "WM_QUIT goes on to the program's loop";
      EXPECT_EQ(3u, m.wParam);
    }
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  EXPECT_EQ(IDCANCEL, rec.nestedResult);
  EXPECT_FALSE(rec.outerEnabledInNested) << "a nested dialog disables the outer one";
  EXPECT_FALSE(IsWindow(rec.outer));
  // No template 999 exists, so this fails before ModalProc is called at all.
  EXPECT_EQ(-1, DialogBoxParamW(lib_, MAKEINTRESOURCEW(999), rec.owner, ModalProc, kByEnter));
  EXPECT_TRUE(IsWindowEnabled(rec.owner)) << "a dialog that cannot be made leaves the owner usable";
  DestroyWindow(rec.owner);
  g_modal = nullptr;
}
