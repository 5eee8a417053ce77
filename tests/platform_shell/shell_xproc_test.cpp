// The harness across real processes: a device program started with the automation
// environment serves its dump and takes answers and taps over its socket, from this
// process and through the device tool's screen, answer, tap and key verbs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qnzplat/bubbles.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "qnzplat/uiharness.h"

namespace {

// Each test gets its own temporary device directory, which SetUp creates, attaches this process to
// and stores in dir_, and which the helper programs and command-line tools are then pointed at. A
// test calls Start to launch a helper, drives it by PlatUiRequest or Tool, and then calls Wait,
// whose exit code shows which answer or tap arrived.
class ShellXProc : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[4096];
    ASSERT_EQ(0, PlatDeviceCreateTemp("shell-xproc", nullptr, d, sizeof d));
    dir_ = d;
    ASSERT_EQ(0, PlatAttachDevice(d));
    // Set before any Start call, because the helpers are launched from this environment; the final
    // 1 overwrites a value already present.
    setenv(PLAT_UI_AUTOMATION_ENV, "1", 1);
    setenv(PLAT_UI_TIMEOUT_ENV, "20000", 1);
  }
  // Googletest also runs this after a failed ASSERT, so a helper still waiting for input does not
  // outlive its test.
  void TearDown() override { PlatDeviceStopAll(dir_.c_str()); }
  long Start(const char* verb) {
    std::string ready = std::string("shell-ready-") + verb;
    // The event exists before the spawn, so the helper cannot signal it too early. It is
    // manual-reset and starts unsignaled.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, PlatUtf8ToWide(ready).c_str());
    const char* argv[] = {verb, ready.c_str(), nullptr};
    long pid = PlatDeviceSpawn(dir_.c_str(), "shell_test_helper.exe", argv);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 20000));
    CloseHandle(e);
    return pid;
  }
  // Gives the exit code, or -1 if the wait fails or exceeds 20 seconds.
  long Wait(long pid) {
    DWORD code = 0;
    return PlatDeviceWait(pid, 20000, &code) == 0 ? (long)code : -1;
  }
  // Waits until the process shows n open modals.
  bool WaitModals(long pid, int n) {
    // 400 tries with 25 ms sleeps give about 10 seconds, plus the time the requests take. A failed
    // request counts as not ready yet.
    for (int i = 0; i < 400; ++i) {
      std::string r;
      if (PlatUiRequest((DWORD)pid, "modals", &r) == 0 && r == std::to_string(n)) return true;
      Sleep(25);
    }
    return false;
  }
  // Runs the device tool; answers its exit code and output.
  int Tool(const std::string& args, std::string* out, const char* program = "qnzdevice") {
    // The shell splits args into words, and 2>&1 puts error text into out, so failure messages can
    // show it.
    std::string cmd = std::string(getenv("QNZ_OUT_DIR")) + "/" + program + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    // A tool killed by a signal gives -1, distinct from any exit code it could return.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string dir_;
};

TEST_F(ShellXProc, DumpAndAnswerOverTheSocket) {
  long pid = Start("msgbox");
  ASSERT_TRUE(WaitModals(pid, 1));
  std::string dump;
  ASSERT_EQ(0, PlatUiRequest((DWORD)pid, "dump", &dump));
  EXPECT_NE(std::string::npos, dump.find("ShellHelper \"Helper\" 0,0 240x320 focus foreground")) << dump;
  EXPECT_NE(std::string::npos, dump.find("[0] 1091 \"Update\"")) << dump;
  EXPECT_NE(std::string::npos, dump.find("tray ")) << dump;
  EXPECT_NE(std::string::npos, dump.find("caption=\"Scan now?\" text=\"Do you want to start scanning?\"")) << dump;
  // uictl: the programs that listen, and a command to one of them.
  std::string out;
  ASSERT_EQ(0, Tool(dir_ + " list", &out, "uictl")) << out;
  // The exact match also proves that no second program is listed.
  EXPECT_EQ(std::to_string(pid) + "\n", out);
  ASSERT_EQ(0, Tool(dir_ + " " + std::to_string(pid) + " modals", &out, "uictl")) << out;
  EXPECT_EQ("1\n", out);
  EXPECT_EQ(1, Tool(dir_ + " " + std::to_string(pid) + " answer msgbox perhaps", &out, "uictl")) << out;
  std::string r;
  ASSERT_EQ(0, PlatUiRequest((DWORD)pid, "answer msgbox ok", &r));
  EXPECT_EQ("ok", r) << "queued; the box refuses it";
  // The refused ok left the box open, so this second answer can still close it. The helper then
  // exits with 7, the value of IDNO.
  ASSERT_EQ(0, PlatUiRequest((DWORD)pid, "answer msgbox no", &r));
  EXPECT_EQ(7, Wait(pid));
  EXPECT_EQ(-1, PlatUiRequest((DWORD)pid, "dump", &r)) << "an ended program does not listen";
}

TEST_F(ShellXProc, DeviceVerbsSeeAndDriveTheScreen) {
  long box = Start("msgbox");
  ASSERT_TRUE(WaitModals(box, 1));
  std::string out;
  ASSERT_EQ(0, Tool("screen " + dir_, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("process " + std::to_string(box))) << out;
  EXPECT_NE(std::string::npos, out.find("style=MB_YESNO|MB_ICONQUESTION|MB_TOPMOST buttons=IDYES,IDNO")) << out;
  ASSERT_EQ(0, Tool("screen " + dir_ + " --text", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("Do you want to start scanning?")) << out;
  EXPECT_NE(std::string::npos, out.find("Update")) << "the soft keys: " << out;
  EXPECT_EQ(0, Tool("answer " + dir_ + " msgbox yes", &out)) << out;
  EXPECT_EQ(6, Wait(box));
  long keys = Start("softkey");
  // A missing button index exits with 2, while a well-formed tap that cannot be carried out exits
  // with 1.
  EXPECT_EQ(2, Tool("tap " + dir_ + " softkey", &out)) << out;
  EXPECT_EQ(1, Tool("tap " + dir_ + " softkey 7", &out)) << "no such button: " << out;
  EXPECT_EQ(0, Tool("tap " + dir_ + " softkey 1", &out)) << out;
  // An exit status keeps only the low 8 bits: 1092 - 4 * 256 = 68.
  EXPECT_EQ(1092 % 256, Wait(keys));
  EXPECT_EQ(1, Tool("answer " + dir_ + " msgbox yes", &out)) << "no program listens any more: " << out;
}

}  // namespace

namespace {

TEST_F(ShellXProc, BubbleLinkReachesTheSinkInItsProgram) {
  long pid = Start("bubble");
  std::string out;
  ASSERT_EQ(0, Tool("screen " + dir_, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("bubble 200 {7BDAB679-F54F-485A-90F7-8DF7AE5A776D} pid " + std::to_string(pid)))
      << out;
  EXPECT_NE(std::string::npos, out.find("link \"cmd:10\" \"Update\"")) << out;
  // The wrong id goes first, because the successful tap on 200 ends the program.
  EXPECT_EQ(1, Tool("tap " + dir_ + " bubble 201 link cmd:10", &out)) << "no such bubble: " << out;
  EXPECT_EQ(0, Tool("tap " + dir_ + " bubble 200 link cmd:10", &out)) << out;
  EXPECT_EQ(10, Wait(pid));
  EXPECT_EQ(0, PlatBubbleList(nullptr, 0)) << "a cmd: link takes the bubble down";
}

TEST_F(ShellXProc, RequestsWhileTheProgramExitsEndCleanly) {
  // Requests keep arriving while the program returns from main: each is served whole or
  // refused, and the program still ends with its own exit code (no crash in its teardown).
  for (int round = 0; round < 3; ++round) {
    long pid = Start("softkey");
    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, bad{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
      clients.emplace_back([&, i] {
        while (!stop) {
          std::string r;
          if (PlatUiRequest((DWORD)pid, i % 2 ? "dump" : "render", &r) != 0) continue;
          // Whole dumps or renders and the two refusals count as served; other non-empty text is
          // bad. Empty replies count as neither.
          if (r.rfind("process ", 0) == 0 || r.rfind("top ", 0) == 0 || r == "error: exiting" || r == "error: busy")
            ++served;
          else if (!r.empty())
            ++bad;
        }
      });
    while (served < 8) Sleep(1);
    std::string r;
    // At least 8 replies have been counted by now, so the tap lands amid live traffic.
    ASSERT_EQ(0, PlatUiRequest((DWORD)pid, "tap softkey 1", &r));
    EXPECT_EQ(1092 % 256, Wait(pid)) << "round " << round;
    // Set only after Wait returns, so the clients keep sending throughout the exit. The joins then
    // make the final count of bad complete.
    stop = true;
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(0, bad.load()) << "round " << round;
  }
}

}  // namespace
