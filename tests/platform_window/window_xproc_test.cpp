// The window and message core across real processes of one device: search, sends with
// integer parameters, posted quit, show and foreground from outside, a receiver that dies,
// and the device's window listing.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "qnzplat/window.h"

namespace {

// Gives each test a temporary device and attaches the test process to it, so the helpers it spawns
// share one set of windows with it. SpawnWindow waits up to 20 seconds for the helper's ready
// event, so a test can look the window up straight away. Wait turns a helper's exit code into its
// answer, or -1 if the wait fails. TearDown stops whatever still runs on the device.
class WindowXProc : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[4096];
    ASSERT_EQ(0, PlatDeviceCreateTemp("window-xproc", nullptr, d, sizeof d));
    dir_ = d;
    ASSERT_EQ(0, PlatAttachDevice(d));
  }
  void TearDown() override { PlatDeviceStopAll(dir_.c_str()); }
  long Spawn(std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return PlatDeviceSpawn(dir_.c_str(), "win_test_helper.exe", argv.data());
  }
  long SpawnWindow(const char* verb, const std::string& cls, const std::string& title) {
    std::string ready = "ready-" + title;
    // Created before the helper starts, so the helper's SetEvent reaches this same named event and
    // the signal cannot be missed.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, PlatUtf8ToWide(ready).c_str());
    long pid = Spawn({verb, cls, title, ready});
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 20000));
    CloseHandle(e);
    return pid;
  }
  long Wait(long pid) {
    DWORD code = 0;
    return PlatDeviceWait(pid, 20000, &code) == 0 ? (long)code : -1;
  }
  std::string dir_;
};

TEST_F(WindowXProc, FindSendPostAndShowAcrossProcesses) {
  long owner = SpawnWindow("window", "XClass", "Owner");
  HWND h = FindWindowW(u"xclass", u"Owner");
  ASSERT_NE(nullptr, h);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  EXPECT_EQ((DWORD)owner, pid);
  // Sent from this process and from a third one.
  EXPECT_EQ(42, SendMessageW(h, WM_USER + 1, 40, 2));
  // The helper sends 40 and 2 itself and exits with the sum it gets back.
  EXPECT_EQ(42, Wait(Spawn({"send", "XClass", "Owner"})));
  // Foreground and show state are device-wide.
  EXPECT_TRUE(SetForegroundWindow(h));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(0, Wait(Spawn({"hide-foreground"})));
  EXPECT_FALSE(IsWindowVisible(h));
  PlatWindowInfo list[8];
  // Exactly one entry: the send and hide-foreground helpers create no windows.
  ASSERT_EQ(1, PlatWindowList(list, 8));
  EXPECT_EQ(std::u16string(u"XClass"), list[0].className);
  EXPECT_EQ((DWORD)owner, list[0].ownerPid);
  // 0 says only that the message was posted. The 9 travels in wParam to PostQuitMessage and comes
  // back as the owner's exit code.
  EXPECT_EQ(0, Wait(Spawn({"post-quit", "XClass", "Owner", "9"})));
  EXPECT_EQ(9, Wait(owner));
  EXPECT_EQ(nullptr, FindWindowW(u"XClass", nullptr)) << "an ended process leaves no window";
}

TEST_F(WindowXProc, SendToAKilledReceiverEndsSoon) {
  long deaf = SpawnWindow("deaf", "DeafClass", "Deaf");
  ASSERT_GT(deaf, 0);
  HWND h = FindWindowW(u"DeafClass", u"Deaf");
  ASSERT_NE(nullptr, h);
  std::atomic<bool> done{false};
  // Starts at -1, so the final 0 must have come from SendMessageW.
  std::atomic<LRESULT> result{-1};
  std::thread sender([&] {
    result = SendMessageW(h, WM_USER + 1, 1, 1);
    done = true;
  });
  Sleep(200);
  EXPECT_FALSE(done.load()) << "a live receiver that does not read keeps the sender waiting";
  kill((pid_t)deaf, SIGKILL);
  Wait(deaf);
  // Polls for up to 200 * 10 ms, about two seconds.
  for (int i = 0; i < 200 && !done; ++i) Sleep(10);
  EXPECT_TRUE(done.load());
  sender.join();
  EXPECT_EQ(0, result.load());
}

}  // namespace
