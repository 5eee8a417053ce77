// QNZServer on a device with kvorn: with the device clock moved past SchedScanDelta, the
// periodic scan prompts, and a yes answered through the harness runs the device scan; a card
// inserted with the test file is scanned with the automatic action; the network coming up
// brings the update prompt, and a yes starts the update.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../support/kvorn_device.h"
#include "history/history_record.h"
#include "managers_fixture.h"
#include "qnzplat/device.h"
#include "qnzplat/uiharness.h"

using namespace std::chrono_literals;

namespace {

// Spawns the server as a process of its own, so a test reaches it from outside: by harness
// requests to its process id, by device settings changed while it runs, and by its log and
// history. Nothing is shared in memory, so results are polled for with a time limit.
class SchedulerDevice : public ManagerDevice {
 protected:
  void SetUp() override {
    // Set before a server is spawned, since a child process inherits the environment as it stands
    // at that moment.
    setenv(PLAT_UI_AUTOMATION_ENV, "1", 1);
    ManagerDevice::SetUp();
    long kvorn = -1;
    qnztest::ServeWithKvorn(dir_, &kvorn);
  }
  void TearDown() override {
    // A test that failed before its spawn leaves -1 here, and then there is no process to close or
    // wait for.
    if (server_ > 0) {
      // The named event is the channel to the other process. It is manual-reset, so once set it
      // stays signalled, and the handle is kept until the wait is over, because a named event
      // vanishes with its last handle.
      HANDLE close = CreateEventW(nullptr, TRUE, FALSE, u"{FC3152D7-31C5-4f03-A354-DB2D9D69FBF8}");
      SetEvent(close);
      EXPECT_EQ(0, WaitProgram(server_, 20000)) << "QNZServer ends at a close request";
      CloseHandle(close);
    }
    ManagerDevice::TearDown();
  }
  std::string Ask(const std::string& line) {
    std::string reply;
    // A failed request yields a text without digits, so a wait for a modal count goes on polling
    // until the server listens.
    if (PlatUiRequest((DWORD)server_, line, &reply) != 0) return "(no listener)";
    return reply;
  }
  // The wanted text may stand anywhere in the reply, so "1" is met by "10" as well; exact counts
  // are compared with Ask directly. The limit counts the sleeps alone: 15000 ms gives 300 tries.
  bool WaitFor(const std::string& line, const std::string& want, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (Ask(line).find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Read anew: the service writes the log.
  bool HasEntry(int code, int category = kHistoryCategoryScan, const char* text = nullptr) {
    // The old log object is deleted, so a pointer to it kept from before the call is no longer
    // valid.
    delete log_;
    log_ = new HistoryLog(&api_);
    log_->Open();
    for (const Entry& e : Entries())
      if (e.category == category && e.code == code && (!text || e.text1 == text)) return true;
    return false;
  }
  int Tool(const std::string& args) {
    const char* out = getenv("QNZ_OUT_DIR");
    return system((std::string(out ? out : ".") + "/qnzdevice " + args + " >/dev/null 2>&1").c_str()) == 0 ? 0 : -1;
  }
  static bool HostExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  long server_ = -1;
};

TEST_F(SchedulerDevice, MovedClockBringsThePeriodicScanAndItsPromptAndYesRunsIt) {
  // The update and policy jobs are off, so the one modal waited for below is the scan prompt.
  WriteDefaults({{"SchedulerTickSize", 200},
                 {"SchedScanDelta", 60},
                 {"UpdateOnRestart", 0},
                 {"PeriodicUpdateEnabled", 0},
                 {"PeriodicUpdateOnNetworkEnabled", 0},
                 {"PolicyUpdateEnabled", 0},
                 {"bMsgScanEnable", 0}});
  // A low or unreadable battery would keep a due job waiting.
  ASSERT_EQ(0, PlatSetDeviceSetting("power", "ac"));
  server_ = SpawnServer({});
  ASSERT_GT(server_, 0);
  ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  // Shows that the harness answers before the negative check; without a listener the reply would
  // be the failure text, not "0".
  ASSERT_TRUE(WaitFor("modals", "0"));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ("0", Ask("modals")) << "not due before SchedScanDelta";

  ASSERT_EQ(0, PlatSetDeviceSetting("clock_offset", "3660"));
  ASSERT_TRUE(WaitFor("modals", "1")) << Ask("log");
  EXPECT_NE(std::string::npos, Ask("dump").find("Scan now?")) << Ask("dump");
  EXPECT_EQ("ok", Ask("answer msgbox yes"));
  bool completed = false;
  for (int i = 0; i < 600 && !completed; ++i) {
    std::this_thread::sleep_for(50ms);
    completed = HasEntry(kHistoryDeviceScanCompleted);
  }
  EXPECT_TRUE(completed) << ServiceLog();
  EXPECT_TRUE(HasEntry(kHistoryDeviceScanStarted));
  EXPECT_EQ("0", Ask("modals"));
}

TEST_F(SchedulerDevice, CardWithTheTestFileIsScannedWithTheAutomaticAction) {
  WriteDefaults({{"SchedulerTickSize", 200},
                 {"UpdateOnRestart", 0},
                 {"PeriodicScanEnabled", 0},
                 {"PeriodicUpdateEnabled", 0},
                 {"PolicyUpdateEnabled", 0},
                 {"bMsgScanEnable", 0},
                 {"MediaInsertionScanEnabled", 1},
                 {"ScanAutoAction", 2}});
  const std::string card = dir_ + "/host-card";
  ASSERT_EQ(0, system(("mkdir -p '" + card + "/sub'").c_str()));
  // The file lies in a subfolder, so the scan has to descend to find it. The temporary stream
  // closes at the end of the statement, so the file is complete before the card goes in.
  std::ofstream(card + "/sub/test.com", std::ios::binary) << qnztest::StandardTestFileBytes();
  std::ofstream(card + "/clean.txt") << "nothing here\n";
  server_ = SpawnServer({});
  ASSERT_GT(server_, 0);
  ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  ASSERT_EQ(0, Tool("card '" + dir_ + "' insert 'Storage Card' '" + card + "'"));
  for (int i = 0; i < 600 && HostExists(card + "/sub/test.com"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(HostExists(card + "/sub/test.com")) << "ScanAutoAction 2 deletes it\n" << ServiceLog();
  // The harmless neighbour shows that the action hits the detected file and not the card's whole
  // content.
  EXPECT_TRUE(HostExists(card + "/clean.txt"));
  EXPECT_TRUE(HasEntry(kHistoryCardInserted, kHistoryCategoryScan, "\\Storage Card"));
}

TEST_F(SchedulerDevice, NetworkArrivalBringsTheUpdatePromptAndYesStartsTheUpdate) {
  // The periodic scan is off because its open prompt would hold the update back, and probing is on
  // so that the server notices the network change.
  WriteDefaults({{"SchedulerTickSize", 200},
                 {"UpdateOnRestart", 0},
                 {"PeriodicScanEnabled", 0},
                 {"PolicyUpdateEnabled", 0},
                 {"bMsgScanEnable", 0},
                 {"NetProbeEnabled", 1},
                 {"PeriodicUpdateOnNetworkEnabled", 1}});
  ASSERT_EQ(0, PlatSetDeviceSetting("power", "ac"));
  // Down before the spawn, so that the later "up" is a change the running server sees.
  ASSERT_EQ(0, PlatSetDeviceSetting("network", "down"));
  server_ = SpawnServer({});
  ASSERT_GT(server_, 0);
  ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ("0", Ask("modals")) << "no network, not due";
  ASSERT_EQ(0, PlatSetDeviceSetting("network", "up"));
  ASSERT_TRUE(WaitFor("modals", "1")) << Ask("log");
  EXPECT_NE(std::string::npos, Ask("dump").find("Update now?")) << Ask("dump");
  EXPECT_EQ("ok", Ask("answer msgbox yes"));
  bool started = false;
  for (int i = 0; i < 300 && !started; ++i) {
    started = HasEntry(kHistoryUpdateStarted, kHistoryCategoryUpdate);
    if (!started) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(started) << ServiceLog();
}

TEST_F(SchedulerDevice, FileCopiedOntoACardIsScannedOnceFileChangeScanningIsOn) {
  WriteDefaults({{"SchedulerTickSize", 200},
                 {"UpdateOnRestart", 0},
                 {"PeriodicScanEnabled", 0},
                 {"PeriodicUpdateEnabled", 0},
                 {"PolicyUpdateEnabled", 0},
                 {"bMsgScanEnable", 0},
                 {"MediaInsertionScanEnabled", 0},
                 {"FileChangeScanEnabled", 1},
                 {"ScanAutoAction", 2}});
  const std::string card = dir_ + "/host-card";
  ASSERT_EQ(0, system(("mkdir -p '" + card + "'").c_str()));
  // Inserted before the server is spawned and with insertion scanning off, so the deletion has to
  // come from the change monitor.
  ASSERT_EQ(0, Tool("card '" + dir_ + "' insert 'Storage Card' '" + card + "'"));
  server_ = SpawnServer({});
  ASSERT_GT(server_, 0);
  ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  std::ofstream(dir_ + "/test.tmp", std::ios::binary) << qnztest::StandardTestFileBytes();
  ASSERT_EQ(0, system(("cp '" + dir_ + "/test.tmp' '" + card + "/copied.com'").c_str()));
  for (int i = 0; i < 600 && HostExists(card + "/copied.com"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(HostExists(card + "/copied.com")) << ServiceLog();
  // The scans' own work starts no further scans.
  std::this_thread::sleep_for(1000ms);
  const std::string log = ServiceLog();
  const std::string line = "change monitor: scan of";
  size_t scans = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++scans;
  EXPECT_GE(scans, 1u);
  // Two scans are allowed for the one copy; a monitor that answered its own deletions with new
  // scans could run past that.
  EXPECT_LE(scans, 2u) << log;
}

}  // namespace
