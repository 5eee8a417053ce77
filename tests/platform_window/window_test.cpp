// The window and message core within one process: classes and windows, subclassing, posted
// order and filters, quit, sends between threads, timers and the wait with the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qnzplat/platform.h"
#include "qnzplat/window.h"

namespace {

// Drives the window layer mostly through one shared procedure, BaseProc, which counts creations
// and destructions and answers two private messages, so a reply tells which procedure ran and on
// which thread. Register and Make build the windows, under a class name of the test's own. Message
// queues belong to threads and the tests share the main one, so those that count on an empty queue
// call Drain first. The cross-thread tests start their own owner threads and join them before the
// captured locals go away.
std::atomic<int> g_creates{0};
std::atomic<int> g_destroys{0};

// The formula keeps the two parameters apart: 5 and 2 answer 52, while swapped they would answer
// 25. WM_USER + 3 answers with the id of the thread the procedure runs on. The counted messages
// still go on to DefWindowProcW.
LRESULT BaseProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CREATE) ++g_creates;
  if (msg == WM_DESTROY) ++g_destroys;
  if (msg == WM_USER + 1) return (LRESULT)(w * 10 + (WPARAM)l);
  if (msg == WM_USER + 3) return (LRESULT)GetCurrentThreadId();
  return DefWindowProcW(hwnd, msg, w, l);
}

// Holds the procedure that SubProc replaced. It must be set before the subclassed window gets any
// message that SubProc passes on.
WNDPROC g_base = nullptr;
LRESULT SubProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER + 1) return -7;
  return CallWindowProcW(g_base, hwnd, msg, w, l);
}

// With 8 extra bytes, offset 4 is usable and offset 8 is the first one outside, which the
// extra-word checks rely on.
void Register(const char16_t* name, int extra = 8) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = BaseProc;
  wc.cbWndExtra = extra;
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

// Style 0 leaves out WS_VISIBLE, so the window starts hidden.
HWND Make(const char16_t* cls, const char16_t* title) {
  return CreateWindowW(cls, title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// A null window and the range 0, 0 filter nothing out, so this takes whatever is queued for the
// calling thread and drops it without dispatching.
void Drain() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(Windows, CreateFindSubclassAndDestroy) {
  Register(u"TestClassA");
  WNDCLASSW again{};
  again.lpfnWndProc = BaseProc;
  again.lpszClassName = u"testclassa";
  EXPECT_EQ(0, RegisterClassW(&again)) << "class names ignore case";
  // The counters run on over the whole process, so checks compare against a value taken just
  // before the step.
  int creates = g_creates;
  HWND h = Make(u"TestClassA", u"Alpha");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0u, (uintptr_t)h & 1u);
  EXPECT_EQ(creates + 1, g_creates.load());
  EXPECT_EQ(h, FindWindowW(u"testclassa", u"Alpha"));
  EXPECT_EQ(nullptr, FindWindowW(u"TestClassA", u"alpha")) << "titles compare exactly";
  EXPECT_EQ(nullptr, Make(u"NoSuchClass", u"x"));

  // Extra words, bounded by the class's size.
  EXPECT_EQ(0, SetWindowLongW(h, 4, 99));
  EXPECT_EQ(99, GetWindowLongW(h, 4));
  // SetWindowLongW returns the earlier value, so 0 alone is ambiguous: at offset 4 it was the
  // zeroed old content, here it is a failure. Only the last error tells the two apart.
  EXPECT_EQ(0, SetWindowLongW(h, 8, 1));
  EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());

  EXPECT_EQ(52, SendMessageW(h, WM_USER + 1, 5, 2));
  // Swapping the procedure returns the old one. From here WM_USER + 1 answers -7 instead of 52.
  g_base = (WNDPROC)SetWindowLongW(h, GWL_WNDPROC, (LONG_PTR)SubProc);
  EXPECT_EQ((WNDPROC)BaseProc, g_base);
  EXPECT_EQ(-7, SendMessageW(h, WM_USER + 1, 5, 2));

  int destroys = g_destroys;
  // WM_CLOSE is not handled by SubProc, so it travels through g_base to BaseProc and
  // DefWindowProcW. The WM_DESTROY that follows takes the same route, and the raised count shows
  // that the forwarding works.
  SendMessageW(h, WM_CLOSE, 0, 0);  // the default procedure destroys
  EXPECT_EQ(destroys + 1, g_destroys.load());
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(nullptr, FindWindowW(u"TestClassA", u"Alpha"));
  EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
}

TEST(Windows, ShowAndForeground) {
  Register(u"TestClassB");
  HWND h = Make(u"TestClassB", u"Beta");
  ASSERT_NE(nullptr, h);
  EXPECT_FALSE(IsWindowVisible(h));
  // ShowWindow returns whether the window was visible before, not whether the call worked: false
  // for this first show, true for the hide below.
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(SetForegroundWindow(h));
  EXPECT_EQ(h, GetForegroundWindow());
  // Hiding does not give up the foreground: the listing below still expects foreground 1 together
  // with visible 0. Only DestroyWindow clears it.
  EXPECT_TRUE(ShowWindow(GetForegroundWindow(), SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(h));
  PlatWindowInfo list[16];
  int n = PlatWindowList(list, 16);
  bool seen = false;
  for (int i = 0; i < n; ++i)
    if (list[i].hwnd == (DWORD)(uintptr_t)h) {
      seen = true;
      EXPECT_EQ(std::u16string(u"Beta"), list[i].title);
      EXPECT_EQ(1, list[i].foreground);
      EXPECT_EQ(0, list[i].visible);
    }
  EXPECT_TRUE(seen);
  DestroyWindow(h);
  EXPECT_EQ(nullptr, GetForegroundWindow());
}

TEST(Messages, PostedOrderFiltersAndQuit) {
  Register(u"TestClassC");
  HWND h = Make(u"TestClassC", u"Gamma");
  Drain();
  // The queue now gets three entries in order: +10 for h, +11 for the thread, +12 for h. The
  // filtered reads below take them out as +10, +12, +11.
  ASSERT_TRUE(PostMessageW(h, WM_USER + 10, 1, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 11, 2, 0));
  ASSERT_TRUE(PostMessageW(h, WM_USER + 12, 3, 0));
  MSG m;
  // A range filter skips the first; a window filter skips the thread message.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 11, WM_USER + 12, PM_NOREMOVE));
  // PM_NOREMOVE left this message queued, which is why it turns up again as the last one.
  EXPECT_EQ((UINT)WM_USER + 11, m.message);
  ASSERT_TRUE(PeekMessageW(&m, h, 0, 0, PM_REMOVE));
  EXPECT_EQ((UINT)WM_USER + 10, m.message);
  ASSERT_TRUE(PeekMessageW(&m, h, 0, 0, PM_REMOVE));
  EXPECT_EQ((UINT)WM_USER + 12, m.message);
  EXPECT_EQ(h, m.hwnd);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ((UINT)WM_USER + 11, m.message);
  EXPECT_EQ(nullptr, m.hwnd);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  PostQuitMessage(7);
  // GetMessageW returns 0 for WM_QUIT, which ends a usual message loop; the quit code 7 arrives in
  // wParam.
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(WM_QUIT, (int)m.message);
  EXPECT_EQ(7u, m.wParam);
  DestroyWindow(h);
}

TEST(Messages, SendAcrossThreadsRunsOnTheOwnerInsideItsRetrieval) {
  Register(u"TestClassD");
  std::atomic<HWND> win{nullptr};
  std::atomic<DWORD> ownerTid{0};
  std::thread owner([&] {
    // Stored before win, so once the main thread sees a window the thread id is valid too.
    ownerTid = GetCurrentThreadId();
    win = Make(u"TestClassD", u"Delta");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    DestroyWindow(win);
  });
  while (!win) Sleep(1);
  // 3 * 10 + 1 = 31. The send blocks until the owner, sitting in GetMessageW, runs the procedure.
  EXPECT_EQ(31, SendMessageW(win, WM_USER + 1, 3, 1));
  EXPECT_EQ((LRESULT)ownerTid.load(), SendMessageW(win, WM_USER + 3, 0, 0));
  // Ends the owner's loop, so the owner destroys the window itself; a window can only be destroyed
  // by the thread that created it.
  PostThreadMessageW(ownerTid, WM_QUIT, 0, 0);
  owner.join();
  EXPECT_FALSE(IsWindow(win));
}

TEST(Messages, SendToAThreadThatLeavesAnswersZero) {
  Register(u"TestClassE");
  std::atomic<HWND> win{nullptr};
  std::atomic<bool> go{false};
  std::thread owner([&] {
    win = Make(u"TestClassE", u"Epsilon");
    while (!go) Sleep(1);
    // Gives the main thread time to be waiting inside SendMessageW when the window goes. A
    // procedure that had run would have answered 31, so 0 means the send was given up.
    Sleep(100);
    DestroyWindow(win);  // never reads the queue
  });
  while (!win) Sleep(1);
  go = true;
  DWORD t0 = GetTickCount();
  EXPECT_EQ(0, SendMessageW(win, WM_USER + 1, 3, 1));
  EXPECT_LT(GetTickCount() - t0, 5000u);
  owner.join();

  // A thread that ends without destroying its window takes it along.
  std::atomic<bool> leave{false};
  std::thread quitter([&] {
    // Reuses win, which still holds the dead Epsilon handle. The wait below therefore also asks
    // IsWindow, as a non-null value alone would let the old handle through.
    win = Make(u"TestClassE", u"Zeta");
    while (!leave) Sleep(1);
  });
  while (!win || !IsWindow(win)) Sleep(1);
  HWND zeta = win;
  std::thread sender([&] { EXPECT_EQ(0, SendMessageW(zeta, WM_USER + 1, 1, 1)); });
  // Lets the send become pending before the owning thread is told to end.
  Sleep(100);
  leave = true;
  quitter.join();
  sender.join();
  EXPECT_FALSE(IsWindow(zeta));
  EXPECT_EQ(nullptr, FindWindowW(u"TestClassE", u"Zeta"));
}

TEST(Waits, LowestHandleFirstThenQueueThenTimeout) {
  Drain();
  // Both events are manual-reset: a satisfied wait leaves them set, so they must be reset by hand
  // before the queue can win.
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE hs[2] = {a, b};
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(2, hs, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  PostMessageW(nullptr, WM_USER, 0, 0);
  SetEvent(b);
  // A message is queued as well, but handles come first: b has index 1, while the queue reports as
  // index 2, the handle count.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjectsEx(2, hs, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  SetEvent(a);
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(2, hs, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  ResetEvent(a);
  ResetEvent(b);
  // Input already queued wakes only with MWMO_INPUTAVAILABLE.
  EXPECT_EQ(WAIT_OBJECT_0 + 2, MsgWaitForMultipleObjectsEx(2, hs, 1000, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(2, hs, 30, QS_ALLINPUT, 0));
  // A wake mask without posted messages ignores them.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(2, hs, 30, QS_TIMER, MWMO_INPUTAVAILABLE));
  Drain();
  // A message posted by another thread during the wait wakes it.
  DWORD me = GetCurrentThreadId();
  std::thread poster([me] {
    Sleep(50);
    PostThreadMessageW(me, WM_USER + 4, 0, 0);
  });
  // Without MWMO_INPUTAVAILABLE only a new arrival counts, so the message must come during the
  // wait; the poster's 50 ms delay lets the wait begin first.
  EXPECT_EQ(WAIT_OBJECT_0 + 2, MsgWaitForMultipleObjectsEx(2, hs, 5000, QS_ALLINPUT, 0));
  poster.join();
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ((UINT)WM_USER + 4, m.message);
  // The queue takes one of the wait slots, so the full maximum of handles is one too many. hs
  // holds just two, so the count must be refused before the array is read.
  EXPECT_EQ(WAIT_FAILED, MsgWaitForMultipleObjectsEx(MAXIMUM_WAIT_OBJECTS, hs, 0, QS_ALLINPUT, 0));
  CloseHandle(a);
  CloseHandle(b);
}

int g_timerCalls = 0;
void OnTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerCalls; }

TEST(Waits, TimersWakeTheWaitAndRepeatUntilKilled) {
  Drain();
  // With a null window the requested id is ignored and a new one is returned; that value
  // identifies the WM_TIMER message and is needed for KillTimer.
  UINT_PTR id = SetTimer(nullptr, 0, 40, OnTimer);
  ASSERT_NE(0u, id);
  DWORD t0 = GetTickCount();
  // With no handles the queue itself has index 0, so WAIT_OBJECT_0 means input here, not an event.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  EXPECT_GE(GetTickCount() - t0, 30u);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ((UINT)WM_TIMER, m.message);
  EXPECT_EQ(id, m.wParam);
  DispatchMessageW(&m);
  EXPECT_EQ(1, g_timerCalls);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "re-armed, not due yet";
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ((UINT)WM_TIMER, m.message);
  EXPECT_TRUE(KillTimer(nullptr, id));
  // 100 ms covers two periods of 40 ms, so a timer still alive would end this wait early.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
}

TEST(Notifications, NetworkUpSetsTheNamedEventUntilCleared) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"TestNetEvent");
  // The last part must equal the name of the event created above; that is how the trigger reaches
  // it.
  WCHAR app[] = u"\\\\.\\Notifications\\NamedEvents\\TestNetEvent";
  CE_NOTIFICATION_TRIGGER t{};
  t.dwSize = CE_NOTIFICATION_TRIGGER_SIZE;
  t.dwType = CNT_EVENT;
  t.dwEvent = NOTIFICATION_EVENT_NET_CONNECT;
  t.lpszApplication = app;
  HANDLE n = CeSetUserNotificationEx(nullptr, &t, nullptr);
  ASSERT_NE(nullptr, n);
  EXPECT_GE(PlatWindowNetworkUp(), 1);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
  ResetEvent(e);
  EXPECT_TRUE(CeClearUserNotification(n));
  // The first clear used up the handle, so a second one fails.
  EXPECT_FALSE(CeClearUserNotification(n));
  PlatWindowNetworkUp();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
  t.dwEvent = NOTIFICATION_EVENT_NET_DISCONNECT;
  // A disconnect trigger is refused with null, not accepted and left silent.
  EXPECT_EQ(nullptr, CeSetUserNotificationEx(nullptr, &t, nullptr));
  CloseHandle(e);
}

}  // namespace
