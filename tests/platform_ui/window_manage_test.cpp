// Window management: message order of creation and destruction with children and owned
// windows, minimise, foreground with the owned windows, focus and enabling, geometry and the
// screen, broadcasts, the manual clock under timers, and sends served inside a wait.
#include <atomic>
#include <thread>

#include "ui_fixture.h"

using Lines = std::vector<std::string>;

// Drives windows through creation, focus, minimising, rotation, timers and cross-thread sends,
// then compares what the recorder logged with an exact list. Tests usually clear the log just
// before the step under study, so creation messages do not mix in. Windows are made by
// UiMakeRecorder on the device set up by UiTest, with a screen of 240 x 320. Besides the order of
// messages, the tests check the state that the window calls report afterwards.
TEST_F(UiTest, CreationAndDestructionOrderCoversChildrenAndOwnedWindows) {
  HWND main = UiMakeRecorder(u"main", WS_VISIBLE, nullptr);
  HWND kid = UiMakeRecorder(u"kid", WS_CHILD | WS_VISIBLE, main, 5);
  HWND grand = UiMakeRecorder(u"grand", WS_CHILD, kid, 6);
  HWND owned = UiMakeRecorder(u"owned", WS_VISIBLE, kid);  // owner: kid's top-level window
  ASSERT_TRUE(main && kid && grand && owned);
  EXPECT_EQ(main, GetWindow(owned, GW_OWNER));
  EXPECT_EQ(kid, GetParent(grand));
  EXPECT_EQ(5, GetWindowLongW(kid, GWL_ID));
  EXPECT_TRUE(IsChild(main, grand));
  // Holds only while all its parents are shown too, as the hiding of main below brings out.
  EXPECT_TRUE(IsWindowVisible(kid));
  ShowWindow(main, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(kid)) << "a child of a hidden window is not on the screen";
  ShowWindow(main, SW_SHOW);
  Lines first = UiLogOf("main");
  // Only the opening three lines matter, as hiding and showing added more. If fewer had arrived,
  // resize would fill up with empty texts and the comparison would fail cleanly.
  first.resize(3);
  EXPECT_EQ((Lines{"create", "size 0 100x50", "activate 1"}), first);
  UiLog().clear();
  ASSERT_TRUE(DestroyWindow(main));
  // Owned windows first; WM_DESTROY from the top down, WM_NCDESTROY from the bottom up.
  EXPECT_EQ((Lines{"owned destroy", "owned ncdestroy", "main destroy", "kid destroy", "grand destroy",
                   "grand ncdestroy", "kid ncdestroy", "main ncdestroy"}),
            [] {
              // The search for "destroy" also matches "ncdestroy", and it drops the focus and
              // activation lines that destruction may bring.
              Lines v;
              for (auto& l : UiLog())
                if (l.find("destroy") != std::string::npos) v.push_back(l);
              return v;
            }());
  // Destroying main alone must take all four windows, including the one that is merely owned.
  for (HWND h : {main, kid, grand, owned}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(UiTest, MinimiseSendsSizeMinimizedAndLeavesOwnedWindowsShown) {
  HWND main = UiMakeRecorder(u"main", WS_VISIBLE, nullptr);
  HWND dlg = UiMakeRecorder(u"dlg", WS_VISIBLE, main);
  UiLog().clear();
  ShowWindow(main, SW_MINIMIZE);
  // The 1 is SIZE_MINIMIZED, and a minimised window reports an empty client area.
  EXPECT_EQ((Lines{"size 1 0x0"}), UiLogOf("main"));
  EXPECT_TRUE(IsWindowVisible(dlg));
  ShowWindow(main, SW_MINIMIZE);  // already minimised: nothing more
  EXPECT_EQ(1u, UiLogOf("main").size());
  ShowWindow(main, SW_SHOW);
  // The log was not cleared after minimising, so its line is still first; the other three come
  // from showing the window again.
  EXPECT_EQ((Lines{"size 1 0x0", "size 0 100x50", "activate 1", "setfocus"}), UiLogOf("main"))
      << "activation brings the focus along";
  DestroyWindow(main);
}

TEST_F(UiTest, ForegroundWithLowBitBringsTheOwnedWindowsForward) {
  HWND main = UiMakeRecorder(u"main", WS_VISIBLE, nullptr);
  HWND dlg = UiMakeRecorder(u"dlg", WS_VISIBLE, main);
  HWND other = UiMakeRecorder(u"other", WS_VISIBLE, nullptr);
  // The window shown last is in front, so main starts from behind and the next call has something
  // to change.
  EXPECT_EQ(other, GetForegroundWindow());
  // The low bit of the handle is a flag, not part of the window's identity: it asks for the owned
  // window in front. The plain handle further down brings main itself forward.
  ASSERT_TRUE(SetForegroundWindow((HWND)((uintptr_t)main | 1)));
  EXPECT_EQ(dlg, GetForegroundWindow()) << "the owned dialog is in front of its owner";
  EXPECT_EQ(dlg, GetActiveWindow());
  ASSERT_TRUE(SetForegroundWindow(main));
  EXPECT_EQ(main, GetForegroundWindow());
  // SWP_NOOWNERZORDER | SWP_NOACTIVATE | SHOWWINDOW | NOSIZE | NOMOVE leaves activation alone.
  ASSERT_TRUE(SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, 0x253));
  EXPECT_EQ(main, GetActiveWindow());
  DestroyWindow(main);
  DestroyWindow(other);
}

TEST_F(UiTest, FocusEnableTextAndGeometry) {
  HWND main = UiMakeRecorder(u"main", WS_VISIBLE, nullptr);
  HWND a = UiMakeRecorder(u"a", WS_CHILD | WS_VISIBLE, main, 1);
  HWND b = UiMakeRecorder(u"b", WS_CHILD | WS_VISIBLE, main, 2);
  // Creating main gave it the focus, which is why the expected list below begins with main losing
  // it.
  UiLog().clear();
  SetFocus(a);
  // SetFocus returns the window that had the focus before.
  EXPECT_EQ(a, SetFocus(b));
  EXPECT_EQ(b, GetFocus());
  EXPECT_EQ((Lines{"main killfocus", "a setfocus", "a killfocus", "b setfocus"}), UiLog());
  // The result tells whether the window was disabled before the call: false here, and true when b
  // is enabled again.
  EXPECT_FALSE(EnableWindow(b, FALSE));
  EXPECT_FALSE(IsWindowEnabled(b));
  EXPECT_EQ(nullptr, GetFocus()) << "a disabled window loses the focus";
  EXPECT_TRUE(EnableWindow(b, TRUE));
  // Texts longer than the device-wide title slot survive whole in the window.
  std::u16string longText(300, u'x');
  ASSERT_TRUE(SetWindowTextW(a, longText.c_str()));
  WCHAR buf[400];
  // The result counts units without the terminator, so all 300 have to fit the buffer of 400.
  EXPECT_EQ(300, GetWindowTextW(a, buf, 400));
  EXPECT_EQ(300, GetWindowTextLengthW(a));
  EXPECT_EQ(4, GetWindowTextW(a, buf, 5)) << "cut to the buffer with its terminator";
  MoveWindow(main, 10, 20, 200, 100, TRUE);
  MoveWindow(b, 5, 6, 50, 40, TRUE);
  RECT r;
  GetWindowRect(b, &r);
  // Child positions count from the parent: 10 + 5 = 15 and 20 + 6 = 26. Adding the size of 50 x 40
  // gives 65 and 66.
  EXPECT_EQ((RECT{15, 26, 65, 66}).left, r.left);
  EXPECT_EQ(26, r.top);
  EXPECT_EQ(66, r.bottom);
  // Client coordinates start at 0, so right and bottom are simply the width and height.
  GetClientRect(b, &r);
  EXPECT_EQ(50, r.right);
  EXPECT_EQ(40, r.bottom);
  EXPECT_EQ("b size 0 50x40", UiLog().back());
  DestroyWindow(main);
}

TEST_F(UiTest, RotationFitsFullScreenWindowsAndStaysDistinctFromLanguage) {
  HWND full = UiMakeRecorder(u"full", WS_VISIBLE, nullptr);
  ASSERT_TRUE(PlatWindowSetFullScreen(full));
  RECT r;
  GetWindowRect(full, &r);
  EXPECT_EQ(26, r.top);
  // 320 less 26 at the bottom is 294, a height of 268. After the turn the same two bars leave 240
  // - 52 = 188.
  EXPECT_EQ(294, r.bottom) << "work area: screen minus the top bar and the menu bar";
  UiLog().clear();
  ASSERT_EQ(0, PlatScreenSet(320, 240));
  EXPECT_EQ(320, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(240, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(16, GetSystemMetrics(SM_CXSMICON));
  Lines got = UiLogOf("full");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("size 0 320x188", got[0]) << "resized before the window hears of the change";
  EXPECT_EQ("settingchange " + std::to_string(SETTINGCHANGE_RESET), got[1]);
  UiLog().clear();
  ASSERT_EQ(0, PlatUiSetLanguage(0x0407));
  // One line only: the language change resizes nothing, and its wParam of 0 tells it apart from a
  // rotation.
  EXPECT_EQ((Lines{"settingchange 0"}), UiLogOf("full"));
  EXPECT_EQ(0x0407, GetUserDefaultLangID());
  DestroyWindow(full);
}

TEST_F(UiTest, ManualClockDrivesTimersTicksAndSystemTime) {
  // Switched before the first reading, so that t0, s0 and the timer all start on the same clock.
  PlatClockSetManual(TRUE);
  HWND w = UiMakeRecorder(u"t", 0, nullptr);
  DWORD t0 = GetTickCount();
  SYSTEMTIME s0, s1;
  GetSystemTime(&s0);
  ASSERT_EQ(100u, SetTimer(w, 100, 200, nullptr));
  UiLog().clear();
  // Longer than the timer's 200 ms, so a timer running on real time would be due by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  UiPump();
  EXPECT_TRUE(UiLog().empty()) << "real time does not move the manual clock";
  EXPECT_EQ(t0, GetTickCount());
  // A wait for input returns when another thread moves the clock past the due time.
  std::thread mover([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // 199 leaves the timer one millisecond short; the second step of 1 makes it due. A wait that
    // ended after the first step would fail the tick check below.
    PlatClockAdvance(199);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PlatClockAdvance(1);
  });
  DWORD r = MsgWaitForMultipleObjectsEx(0, nullptr, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  mover.join();
  EXPECT_EQ(WAIT_OBJECT_0, r);
  EXPECT_EQ(t0 + 200, GetTickCount());
  UiPump();
  EXPECT_EQ((Lines{"t timer 100"}), UiLog());
  PlatClockAdvance(61000);
  GetSystemTime(&s1);
  FILETIME f0, f1;
  SystemTimeToFileTime(&s0, &f0);
  SystemTimeToFileTime(&s1, &f1);
  // A FILETIME counts 100 ns units in two halves, so dividing the difference by 10000 gives
  // milliseconds: 200 + 61000 = 61200.
  uint64_t d = (((uint64_t)f1.dwHighDateTime << 32) | f1.dwLowDateTime) -
               (((uint64_t)f0.dwHighDateTime << 32) | f0.dwLowDateTime);
  EXPECT_EQ(61200u, d / 10000) << "system time moves with the manual clock";
  KillTimer(w, 100);
  DestroyWindow(w);
  PlatClockSetManual(FALSE);
  EXPECT_FALSE(PlatClockAdvance(1)) << "real time cannot be moved";
}

TEST_F(UiTest, SendFromAnotherThreadIsServedInsideTheWaitAndTheFilteredPeek) {
  HWND w = UiMakeRecorder(u"s", 0, nullptr);
  // Atomic because the sender thread writes it while this thread polls it.
  std::atomic<LRESULT> answer{0};
  std::thread sender([&] { answer = SendMessageW(w, WM_USER + 7, 0, 0); });
  // Posted messages outside the range stay queued while the send is served.
  PostMessageW(w, WM_USER + 9, 0, 0);
  DWORD r = MsgWaitForMultipleObjectsEx(0, nullptr, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  EXPECT_EQ(WAIT_OBJECT_0, r);
  MSG m;
  // The filter 1025 to 1028 is WM_USER + 1 to + 4 and covers neither the sent + 7 nor the posted +
  // 9. The send is served all the same, as sent messages do not pass through the filter. The loop
  // gives up after 200 rounds of 5 ms.
  for (int i = 0; i < 200 && !answer; ++i) {
    PeekMessageW(&m, w, 1025, 1028, PM_REMOVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sender.join();
  EXPECT_EQ((LRESULT)GetCurrentThreadId(), answer.load()) << "the owner thread ran the procedure";
  // The posted message must still be in the queue, untouched by the filtered peeks.
  EXPECT_TRUE(PeekMessageW(&m, w, WM_USER + 9, WM_USER + 9, PM_REMOVE));
  DestroyWindow(w);
}
