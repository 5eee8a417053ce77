// QNZServer on a device made and booted by the device tool, with the standard test file on a
// storage card: the home page starts a scan, its start command runs it to the end with the
// detection listed, and with no automatic action the ask dialog offers the detection and
// deletes it when told to.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "booted_device.h"
#include "qnzplat/uiharness.h"

namespace {

class BootedScan : public BootedDevice {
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
  bool WaitDump(const std::string& text, int timeoutMs = 15000) {
    return WaitFor([&] { return Ask("dump").find(text) != std::string::npos; }, timeoutMs);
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
  bool CardFileExists(const std::string& name) const {
    struct stat st;
    return stat((dir_ + "/cards/Storage Card/" + name).c_str(), &st) == 0;
  }
  long server_ = -1;
};

TEST_F(BootedScan, HomePageScanListsTheCardsDetectionAndTheAskDialogDeletesIt) {
  // "Ask me later" over the storage cards, chosen before.
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string cfg = HostPath("\\Program Files\\Quendra Mobile\\oqnzapp.cfg");
  const std::string qnzcfg = std::string(out ? out : ".") + "/qnzcfg set '" + cfg + "' ";
  ASSERT_EQ(0, system((qnzcfg + "ScanUserInterfaceAction 0 >/dev/null").c_str()));
  ASSERT_EQ(0, system((qnzcfg + "ScanUserInterfaceVolume 1 >/dev/null").c_str()));
  ASSERT_EQ(0, system(("mkdir -p '" + dir_ + "/cards/Storage Card'").c_str()));
  {
    const std::string file = dir_ + "/cards/Storage Card/eicar.txt";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const std::string bytes =
        std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EI") + "CAR" + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  int code = -1;
  Tool("card DIR insert 'Storage Card'", &code);
  ASSERT_EQ(0, code);
  Boot();
  ASSERT_TRUE(WaitResident()) << Log("qnzserver");
  server_ = Pid("qnzserver.exe");
  ASSERT_TRUE(WaitDump("WVarnel \"Quendra\"")) << Ask("dump");
  DeclinePrompts();
  ASSERT_TRUE(WaitDump("complete")) << Ask("dump");

  ASSERT_EQ("ok", Ask("tap link OnScanNow").substr(0, 2));
  ASSERT_TRUE(WaitDump("\"Scan\" 0,26 240x268 fullscreen foreground")) << Ask("dump");
  ASSERT_TRUE(WaitDump("Ready to scan")) << Ask("dump");
  // The start command of the dialog's soft keys.
  ASSERT_EQ("ok", Ask("tap softkey 0").substr(0, 2));
  std::string dump;
  ASSERT_TRUE(WaitFor(
      [&] {
        dump = Ask("dump");
        return dump.find("Scan complete") != std::string::npos &&
               dump.find("\"Threat found\" 0,26 240x268 fullscreen foreground") != std::string::npos;
      },
      30000))
      << dump << Log("qnzserver");
  EXPECT_NE(std::string::npos, dump.find("row 0 \"\\\\Storage Card\\\\eicar.txt\"")) << dump;
  EXPECT_NE(std::string::npos, dump.find("found a threat in:\\n\\\\Storage Card\\\\eicar.txt")) << dump;

  // Down twice from clean (the preselected choice) lands on delete; OK deletes the file.
  ASSERT_EQ("ok", Ask("key down").substr(0, 2));
  ASSERT_EQ("ok", Ask("key down").substr(0, 2));
  ASSERT_TRUE(WaitFor(
      [&] {
        dump = Ask("dump");
        const size_t at = dump.find("#1227 \"Delete\"");
        return at != std::string::npos && dump.substr(at, dump.find('\n', at) - at).find(" checked") != std::string::npos;
      },
      5000))
      << dump;
  ASSERT_EQ("ok", Ask("tap softkey 0").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return !CardFileExists("eicar.txt"); }, 15000)) << Ask("dump");
  ASSERT_TRUE(WaitFor(
      [&] {
        dump = Ask("dump");
        return dump.find("\"Threat found\"") == std::string::npos &&
               dump.find("row 0 \"\\\\Storage Card\\\\eicar.txt\" \"Deleted\"") != std::string::npos;
      },
      10000))
      << dump;
}

}  // namespace
