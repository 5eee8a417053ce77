// QNZServer on a device made and booted by the device tool: an infected file written by
// another program while no dialog is open gives one bubble whose link opens the list with
// the detection in it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "booted_server.h"

namespace {

class BootedNotifier : public BootedServer {
 protected:
};

TEST_F(BootedNotifier, FileWrittenByAnotherProgramGivesABubbleWhoseLinkOpensTheList) {
  // Delete as the automatic action: the detection is handled, so it is told in a bubble
  // (one that waits for a decision goes to the ask dialog instead).
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string cfg = HostPath("\\Program Files\\Quendra Mobile\\oqnzapp.cfg");
  ASSERT_EQ(0, system((std::string(out ? out : ".") + "/qnzcfg set '" + cfg + "' ScanAutoAction 2 >/dev/null").c_str()));
  Start();
  if (HasFatalFailure()) return;

  // The test file, outside the device, copied in by the device tool (a program of its own).
  const std::string source = dir_ + "/testvirus.txt";
  std::ofstream(source, std::ios::binary) << std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EI") + "CAR" +
                                                 "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  int code = -1;
  Tool("fs DIR put '" + source + "' '\\My Documents\\written.txt'", &code);
  std::string bubbles;
  ASSERT_TRUE(WaitFor(
      [&] {
        bubbles = Tool("bubbles DIR");
        return bubbles.find("{32CA4A11-4C26-4E14-95D9-4E27CF455058} 200 ") != std::string::npos;
      },
      15000))
      << bubbles << Log("qnzserver");
  EXPECT_NE(std::string::npos, bubbles.find("File: \\\\My Documents\\\\written.txt")) << bubbles;
  EXPECT_NE(std::string::npos, bubbles.find("The file was deleted.")) << bubbles;
  // Exactly one bubble of the notifier.
  EXPECT_EQ(std::string::npos, bubbles.find("{32CA4A11-4C26-4E14-95D9-4E27CF455058} 201 ")) << bubbles;

  ASSERT_EQ("ok", Ask("tap bubble 200 link cmd:10").substr(0, 2));
  std::string dump;
  ASSERT_TRUE(WaitFor(
      [&] {
        dump = Ask("dump");
        return dump.find("row 0 \"\\\\My Documents\\\\written.txt\" \"Deleted\"") != std::string::npos &&
               dump.find("\"Detections\" 0,26 240x268 fullscreen foreground") != std::string::npos;
      },
      10000))
      << dump;
  EXPECT_EQ(std::string::npos, Tool("bubbles DIR").find("{32CA4A11")) << "the followed bubble is gone";
}

}  // namespace
