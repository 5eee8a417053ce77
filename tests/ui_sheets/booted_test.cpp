// The sheets and the update-now dialog in QNZServer on a device made and booted by the
// device tool, driven through its automation socket: scan-page check boxes switched with the
// keys keep their new state across a restart of the device, and an update from a local
// signed server runs from the update-now dialog to its result.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "booted_device.h"
#include "qnzplat/uiharness.h"
#include "update_server.h"

namespace {

class BootedSheets : public BootedDevice {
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
  bool WaitDump(const std::string& text, int timeoutMs = 10000) {
    return WaitFor([&] { return Ask("dump").find(text) != std::string::npos; }, timeoutMs);
  }
  bool NoModal() { return Ask("modals").rfind("0", 0) == 0; }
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
  void Start() {
    Boot();
    ASSERT_TRUE(WaitResident()) << Log("qnzserver");
    server_ = Pid("qnzserver.exe");
    ASSERT_TRUE(WaitDump("WVarnel \"Quendra\"")) << Ask("dump");
    DeclinePrompts();
  }
  // The dump line of the control with that id, or "".
  std::string Control(int id) {
    const std::string dump = Ask("dump");
    const std::string tag = " #" + std::to_string(id) + " ";
    const size_t at = dump.find(tag);
    if (at == std::string::npos) return "";
    const size_t begin = dump.rfind('\n', at) + 1;
    return dump.substr(begin, dump.find('\n', at) - begin);
  }
  bool IsChecked(int id) { return Control(id).find(" checked") != std::string::npos; }
  // The handle of the window whose dump line holds text (its first word), or "".
  std::string Handle(const std::string& text) {
    const std::string dump = Ask("dump");
    const size_t at = dump.find(text);
    if (at == std::string::npos) return "";
    size_t begin = dump.rfind('\n', at) + 1;
    while (dump[begin] == ' ') ++begin;
    return dump.substr(begin, dump.find(' ', begin) - begin);
  }
  // A page's soft keys are its own bar's (the bar's parent is the page).
  std::string TapPageKey(const std::string& page, int index) {
    return Ask("tap softkey " + std::to_string(index) + " " + Handle("#32770 #0 \"" + page + "\""));
  }
  long server_ = -1;
};

TEST_F(BootedSheets, ScanPageSwitchesSurviveARestartAndAnUpdateRunsFromTheDialog) {
  Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ("ok", Ask("tap link OnConfigure").substr(0, 2));
  ASSERT_TRUE(WaitDump("Scan storage cards when inserted")) << Ask("dump");
  const bool media = IsChecked(1000), sync = IsChecked(1001);
  // The page gives the focus to 1000; the next tab stop is 1001.
  ASSERT_EQ("ok", Ask("key action").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return IsChecked(1000) != media; }, 5000)) << Control(1000);
  ASSERT_EQ("ok", Ask("key tab").substr(0, 2));
  ASSERT_EQ("ok", Ask("key action").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return IsChecked(1001) != sync; }, 5000)) << Control(1001);
  // Done closes the sheet.
  ASSERT_EQ("ok", TapPageKey("Scan", 0).substr(0, 2)) << Ask("dump");
  ASSERT_TRUE(WaitFor([&] { return Control(1000).empty(); }, 5000)) << Ask("dump");

  int code = -1;
  Tool("halt DIR", &code);
  ASSERT_EQ(0, code);
  Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ("ok", Ask("tap link OnConfigure").substr(0, 2));
  ASSERT_TRUE(WaitDump("Scan storage cards when inserted")) << Ask("dump");
  EXPECT_NE(media, IsChecked(1000)) << Control(1000);
  EXPECT_NE(sync, IsChecked(1001)) << Control(1001);
  ASSERT_EQ("ok", TapPageKey("Scan", 0).substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return Control(1000).empty(); }, 5000)) << Ask("dump");

  LocalUpdateServer server(dir_ + "/upd");
  server.Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ("ok", Ask("tap link OnUpdateNow").substr(0, 2));
  ASSERT_TRUE(WaitDump("Tap Update to get new signatures.")) << Ask("dump");
  ASSERT_EQ("ok", Ask("tap softkey 0").substr(0, 2));
  // New data, and scanning after an update is on: a scan is offered.
  ASSERT_TRUE(WaitDump("Update done. Scan the device now?", 90000)) << Ask("dump");
  EXPECT_TRUE(WaitDump("Last update: ")) << Ask("dump");
}

}  // namespace
