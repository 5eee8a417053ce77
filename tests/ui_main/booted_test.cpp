// QNZServer's user interface on a device made and booted by the device tool, driven through
// its automation socket: the home page with the product's labels, a second start bringing
// it forward, the scan link opening the scan dialog ready, the taskbar menu, and a language
// change read from the other library at the next reload.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "booted_device.h"
#include "qnzplat/uiharness.h"

namespace {

class BootedUi : public BootedDevice {
 protected:
  void SetUp() override {
    setenv("QNZ_UI_AUTOMATION", "1", 1);
    BootedDevice::SetUp();
  }
  void TearDown() override {
    BootedDevice::TearDown();
    unsetenv("QNZ_UI_AUTOMATION");
  }
  std::string Ask(const std::string& line) {
    std::string reply;
    if (PlatUiRequest((DWORD)server_, line, &reply) != 0) return "(no answer)";
    return reply;
  }
  // Waits until the server's dump holds text.
  bool WaitDump(const std::string& text) {
    return WaitFor([&] { return Ask("dump").find(text) != std::string::npos; }, 10000);
  }
  bool NoModal() { return Ask("modals").rfind("0", 0) == 0; }
  // The scheduler's start-up prompts are declined (one may follow another).
  void DeclinePrompts() {
    for (int i = 0; i < 20; ++i) {
      if (NoModal()) {
        Sleep(300);
        if (NoModal()) return;
      }
      Ask("answer msgbox no");
      Sleep(100);
    }
  }
  long server_ = -1;
};

TEST_F(BootedUi, TheHomePageTheScanDialogTheTaskbarMenuAndALanguageChange) {
  Boot();
  ASSERT_TRUE(WaitResident()) << Log("qnzserver");
  server_ = Pid("qnzserver.exe");
  ASSERT_TRUE(WaitDump("WVarnel \"Quendra\"")) << Ask("dump");
  DeclinePrompts();

  // A second start without an argument brings the home page forward with every label.
  int code = -1;
  Tool("run DIR QNZServer.exe", &code);
  EXPECT_EQ(0, code);
  ASSERT_TRUE(WaitDump("navigations=2 complete")) << Ask("dump");
  std::string dump = Ask("dump");
  EXPECT_NE(std::string::npos, dump.find("WVarnel \"Quendra\" 0,26 240x268 foreground")) << dump;
  EXPECT_NE(std::string::npos, dump.find("script SetRealTimeText(\"Real-time protection\")")) << dump;
  std::string screen = Tool("screen DIR --text");
  EXPECT_NE(std::string::npos, screen.find("Scan device")) << screen;

  // The taskbar icon's menu: its home page command reloads the page.
  ASSERT_EQ("ok", Ask("tap tray 10").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return Ask("modals").rfind("1", 0) == 0; }, 5000)) << Ask("log");
  EXPECT_EQ("ok", Ask("answer popup 2007").substr(0, 2));
  ASSERT_TRUE(WaitDump("navigations=3 complete")) << Ask("dump");

  // The scan link opens the scan dialog in its ready state.
  EXPECT_EQ("ok", Ask("tap link OnScanNow").substr(0, 2));
  ASSERT_TRUE(WaitDump("Ready to scan")) << Ask("dump");

  // A language change: the next reload reads the other library.
  Tool("set DIR lang-id 1031", &code);
  EXPECT_EQ(0, code);
  Tool("run DIR QNZServer.exe", &code);
  ASSERT_TRUE(WaitDump("script SetRealTimeText(\"Echtzeitschutz\")")) << Ask("dump");
  EXPECT_EQ(server_, Pid("qnzserver.exe")) << "the server kept running";
}

}  // namespace
