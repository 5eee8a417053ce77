// QNZServer's user interface on a device made and booted by the device tool, driven through
// its automation socket: the home page with the product's labels, a second start bringing
// it forward, the scan link opening the scan dialog ready, the taskbar menu, and a language
// change read from the other library at the next reload.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "booted_server.h"

namespace {

class BootedUi : public BootedServer {
 protected:
};

TEST_F(BootedUi, TheHomePageTheScanDialogTheTaskbarMenuAndALanguageChange) {
  Start();
  if (HasFatalFailure()) return;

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
