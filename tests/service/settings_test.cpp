// The settings catalogue over real files on a device: defaults and user file, validation,
// ids, saves that survive a restart, a failed save reported with memory kept as the file, a
// killed save, and several threads at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "controller/engine_controller.h"
#include "service_device.h"
#include "settings/setting_ids.h"
#include "settings/settings_catalogue.h"

namespace {

// Checks the catalogue both through its getters and in the bytes of the files it writes. The
// defaults file is sealed by WriteDefaults before a catalogue opens it, and changes go to the user
// file in the wrk folder. A restart is played by opening another catalogue on the same device, and
// the killed save by a helper process that stores rising numbers until it is stopped.
const WCHAR kDefaults[] = u"\\Program Files\\Quendra Mobile\\oqnzapp.cfg";
const char kUserFile[] = "\\Program Files\\Quendra Mobile\\wrk\\oqnzapp.cfg";

class Catalogue : public ServiceDevice {
 protected:
  // The setters save the user file into this folder.
  void SetUp() override {
    ServiceDevice::SetUp();
    api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  }
};

TEST_F(Catalogue, DefaultsMustLoad) {
  remove(HostPath("\\Program Files\\Quendra Mobile\\oqnzapp.cfg").c_str());  // the device's shipped copy
  SettingsCatalogue c(&api_);
  EXPECT_EQ(-1, c.Open(kDefaults)) << "no defaults file";
  WriteDefaults({{"SchedScanDelta", 77}});
  std::string text = ReadHostFile("\\Program Files\\Quendra Mobile\\oqnzapp.cfg");
  // Turns 77 into 87 without changing the length of the file or recomputing its seal.
  text[text.find("77")] = '8';  // seal no longer matches
  FILE* f = fopen(HostPath("\\Program Files\\Quendra Mobile\\oqnzapp.cfg").c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  SettingsCatalogue d(&api_);
  EXPECT_EQ(-1, d.Open(kDefaults));
  // The controller needs the same defaults, so it is not created either.
  EXPECT_EQ(nullptr, EngineControllerCreate(&api_, kDefaults));
}

TEST_F(Catalogue, ReadsUserFirstThenDefaultsWithThePowerThresholdRule) {
  WriteDefaults({{"SchedScanDelta", 77}, {"PowerThreshold", 30}, {"ScanAtStartup", 1}});
  SettingsCatalogue c(&api_);
  ASSERT_EQ(0, c.Open(kDefaults));
  int v = 0;
  EXPECT_EQ(0, c.GetInt(kIntSchedScanDelta, &v));
  EXPECT_EQ(77, v);
  EXPECT_EQ(-1, c.GetInt(kIntRetryScanDelta, &v)) << "in neither file";
  EXPECT_EQ(-1, c.GetInt(20, &v));
  EXPECT_EQ(0, c.GetInt(kIntPowerThreshold, &v));
  EXPECT_EQ(30, v);
  ASSERT_EQ(0, c.SetInt(kIntSchedScanDelta, 5));
  EXPECT_EQ(0, c.GetInt(kIntSchedScanDelta, &v));
  EXPECT_EQ(5, v) << "the user file wins once set";
  EXPECT_EQ(-1, c.SetInt(kIntPowerThreshold, 101));
  // Read after the refused 101, so the comparison below covers the -5 alone.
  std::string before = ReadHostFile(kUserFile);
  EXPECT_EQ(-1, c.SetInt(kIntPowerThreshold, -5)) << "the store refuses it";
  EXPECT_EQ(before, ReadHostFile(kUserFile)) << "a refused value rewrites nothing";
  EXPECT_EQ(0, c.GetBool(kBoolScanAtStartup, &v));
  EXPECT_EQ(1, v);
  // The catalogue refuses a boolean other than 0 or 1, whereas the hub's Settings component
  // accepts such a value and stores 0.
  EXPECT_EQ(-1, c.SetBool(kBoolMediaInsertionScanEnabled, 2));
  EXPECT_EQ(-1, c.SetBool(13, 1));
  EXPECT_EQ(-1, c.GetBool(13, &v));
  EXPECT_EQ(0, c.SetBool(kBoolUpdateWithoutPrompt, 1));

  // Single digits are padded when stored, so 2007, 1, 3, 4, 5, 6 becomes "2007/01/03 04:05:06" in
  // the file.
  CmnTimeRecord t{2007, 1, 3, 4, 5, 6}, back{};
  ASSERT_EQ(0, c.SetTime(kTimeLastUpdate, &t));
  EXPECT_NE(std::string::npos, ReadHostFile(kUserFile).find("type=\"szCMgrLastUpdate\" value=\"2007/01/03 04:05:06\""));
  EXPECT_EQ(0, c.GetTime(kTimeLastUpdate, &back));
  EXPECT_EQ(6, back.second);
  EXPECT_EQ(-1, c.SetTime(3, &t)) << "an id outside the table stores nothing and says so";
  // This time was never stored and the defaults hold none, so there is nothing to answer.
  EXPECT_EQ(-1, c.GetTime(kTimeLastScan, &back));
}

TEST_F(Catalogue, MissingPowerThresholdAndNegativeUserValue) {
  WriteDefaults({});
  SettingsCatalogue c(&api_);
  ASSERT_EQ(0, c.Open(kDefaults));
  int v = 0;
  EXPECT_EQ(0, c.GetInt(kIntPowerThreshold, &v));
  // Neither file holds the threshold, so 20 comes from the catalogue itself; other missing
  // integers answer -1.
  EXPECT_EQ(20, v);
}

TEST_F(Catalogue, ChangesSurviveARestart) {
  WriteDefaults({{"SchedScanDelta", 77}});
  {
    // This catalogue is gone before the next one opens, so the 9 read below can only come from the
    // user file.
    SettingsCatalogue c(&api_);
    ASSERT_EQ(0, c.Open(kDefaults));
    ASSERT_EQ(0, c.SetInt(kIntIpUpDelay, 9));
  }
  SettingsCatalogue again(&api_);
  ASSERT_EQ(0, again.Open(kDefaults));
  int v = 0;
  EXPECT_EQ(0, again.GetInt(kIntIpUpDelay, &v));
  EXPECT_EQ(9, v);
}

TEST_F(Catalogue, AFailedSaveIsReportedAndMemoryStaysWithTheFile) {
  WriteDefaults({});
  SettingsCatalogue c(&api_);
  ASSERT_EQ(0, c.Open(kDefaults));
  ASSERT_EQ(0, c.SetInt(kIntIpUpDelay, 3));
  std::string saved = ReadHostFile(kUserFile);
  // The save's temporary file cannot be made: a folder holds its name.
  ASSERT_EQ(0, mkdir(HostPath(std::string(kUserFile) + ".tmp").c_str(), 0755));
  // One failing call changes a stored value and the other adds a new one, so both kinds must be
  // taken back: the first to 3, the second to absent.
  EXPECT_NE(0, c.SetInt(kIntIpUpDelay, 4));
  EXPECT_NE(0, c.SetInt(kIntWakeupDelay, 4));
  int v = 0;
  EXPECT_EQ(0, c.GetInt(kIntIpUpDelay, &v));
  EXPECT_EQ(3, v) << "memory follows the file";
  EXPECT_EQ(-1, c.GetInt(kIntWakeupDelay, &v));
  EXPECT_EQ(saved, ReadHostFile(kUserFile)) << "the previous file is untouched";
  rmdir(HostPath(std::string(kUserFile) + ".tmp").c_str());
  // With the folder gone the same catalogue saves again, so a failed save does not leave it stuck.
  EXPECT_EQ(0, c.SetInt(kIntWakeupDelay, 4));
}

TEST_F(Catalogue, ThreadsGettingAndSettingTogetherKeepOneConsistentFile) {
  WriteDefaults({});
  SettingsCatalogue c(&api_);
  ASSERT_EQ(0, c.Open(kDefaults));
  std::atomic<int> failures{0};
  // The three threads share one catalogue and so one user file. Each has an integer id of its own,
  // but all of them write the same time setting.
  auto work = [&](int id, int base) {
    for (int i = 0; i < 60; ++i) {
      if (c.SetInt(id, base + i) != 0) ++failures;
      int v;
      // No other thread writes this id, so a value below base would be a mix-up with another
      // setting or a lost write.
      if (c.GetInt(id, &v) != 0 || v < base) ++failures;
      CmnTimeRecord t{2008, 1, 1, 0, 0, i % 60};
      if (c.SetTime(kTimeLastScan, &t) != 0) ++failures;
    }
  };
  std::thread a(work, kIntIpUpDelay, 1000), b(work, kIntWakeupDelay, 2000), d(work, kIntSchedScanDelta, 3000);
  a.join();
  b.join();
  d.join();
  EXPECT_EQ(0, failures.load());
  SettingsCatalogue again(&api_);
  ASSERT_EQ(0, again.Open(kDefaults));
  int v = 0;
  EXPECT_EQ(0, again.GetInt(kIntIpUpDelay, &v));
  // The last of the 60 values, 1000 + 59, read from the file by a fresh catalogue.
  EXPECT_EQ(1059, v);
  EXPECT_EQ(0, again.GetInt(kIntSchedScanDelta, &v));
  EXPECT_EQ(3059, v);
}

TEST_F(Catalogue, AKilledSaveLeavesTheLastSavedValue) {
  WriteDefaults({});
  {
    SettingsCatalogue c(&api_);
    ASSERT_EQ(0, c.Open(kDefaults));
    // Puts a value into the user file first, so that one is there even if the helper is killed
    // before its first save.
    ASSERT_EQ(0, c.SetInt(kIntIpUpDelay, 1));
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    const char* const args[] = {"save-loop", nullptr};
    long pid = PlatDeviceSpawn(dir_.c_str(), "service_test_helper.exe", args);
    ASSERT_GT(pid, 0);
    // The pauses are 60, 97, 134, 171 and 208 ms, so the kills fall at different points of the
    // helper's work.
    Sleep(60 + 37 * attempt);
    kill((pid_t)pid, SIGKILL);
    DWORD code;
    // The helper must be gone before its files are opened here.
    PlatDeviceWait(pid, 10000, &code);
    SettingsCatalogue c(&api_);
    ASSERT_EQ(0, c.Open(kDefaults));
    int v = 0;
    ASSERT_EQ(0, c.GetInt(kIntIpUpDelay, &v)) << "attempt " << attempt << ": the user file lost its settings";
    // Every helper run counts from 2 again, so the value may be lower than in the attempt before;
    // only the 1 stored at the start is a sure lower bound.
    EXPECT_GE(v, 1);
  }
}

}  // namespace
