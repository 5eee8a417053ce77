// QNZServer on a device made and booted by the device tool, with the standard test file on a
// storage card: the home page starts a scan, its start command runs it to the end with the
// detection listed, and with no automatic action the ask dialog offers the detection and
// deletes it when told to.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "booted_server.h"

namespace {

class BootedScan : public BootedServer {
 protected:
  // Waits of 15 s by default in this test.
  bool WaitDump(const std::string& text, int timeoutMs = 15000) { return BootedServer::WaitDump(text, timeoutMs); }
  bool CardFileExists(const std::string& name) const {
    struct stat st;
    return stat((dir_ + "/cards/Storage Card/" + name).c_str(), &st) == 0;
  }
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
    const std::string file = dir_ + "/cards/Storage Card/testvirus.txt";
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
  Start(15000);
  if (HasFatalFailure()) return;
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
  EXPECT_NE(std::string::npos, dump.find("row 0 \"\\\\Storage Card\\\\testvirus.txt\"")) << dump;
  EXPECT_NE(std::string::npos, dump.find("found a threat in:\\n\\\\Storage Card\\\\testvirus.txt")) << dump;

  // Down twice from clean (the preselected choice) lands on delete; OK deletes the file. A key
  // goes to the control focused when it is asked for, so each move is waited for.
  const auto checked = [&](const char* control) {
    dump = Ask("dump");
    const size_t at = dump.find(control);
    return at != std::string::npos && dump.substr(at, dump.find('\n', at) - at).find(" checked") != std::string::npos;
  };
  ASSERT_EQ("ok", Ask("key down").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return checked("#1226 \"Quarantine\""); }, 5000)) << dump;
  ASSERT_EQ("ok", Ask("key down").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return checked("#1227 \"Delete\""); }, 5000)) << dump;
  ASSERT_EQ("ok", Ask("tap softkey 0").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return !CardFileExists("testvirus.txt"); }, 15000)) << Ask("dump");
  ASSERT_TRUE(WaitFor(
      [&] {
        dump = Ask("dump");
        return dump.find("\"Threat found\"") == std::string::npos &&
               dump.find("row 0 \"\\\\Storage Card\\\\testvirus.txt\" \"Deleted\"") != std::string::npos;
      },
      10000))
      << dump;
}

}  // namespace
