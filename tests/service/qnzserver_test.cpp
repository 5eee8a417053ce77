// QNZServer as real processes on a device: one instance runs; a second hands its command line
// over and ends; the network notification and the close request reach the running one; a
// client's veto keeps it running; a start-up without its defaults ends at once; a device as
// created carries the shipped defaults the service starts with.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "core/service_names.h"
#include "settings/setting_ids.h"
#include "qnzplat/window.h"
#include "service_device.h"

namespace {

class Server : public ServiceDevice {
 protected:
  void SetUp() override {
    ServiceDevice::SetUp();
    WriteDefaults({{"SchedScanDelta", 77}});
    api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
    first_ = SpawnServer({});
    ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  }
  // The running instance's main window, from the device's window list.
  PlatWindowInfo MainWindow() {
    PlatWindowInfo list[16];
    int n = PlatWindowList(list, 16);
    for (int i = 0; i < n; ++i)
      if (std::u16string(list[i].className) == kMainWindowClass) return list[i];
    ADD_FAILURE() << "no main window";
    return PlatWindowInfo{};
  }
  long first_ = -1;
};

TEST_F(Server, KeywordsOfASecondInstanceSetTheEventsOfTheFirst) {
  struct Case {
    const char* arg;
    const char* logged;
  } const cases[] = {{"AppRunAfterSync", "scheduler: after sync"},
                     {"AppRunAfterWakeup", "scheduler: wake-up"},
                     {"AppRunAtNetConnect", "scheduler: network connected"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(0, WaitProgram(SpawnServer({c.arg})));
    EXPECT_TRUE(WaitForLog(c.logged)) << ServiceLog();
  }
  // Whole keywords with case only; the running instance stays.
  std::string before = ServiceLog();
  EXPECT_EQ(0, WaitProgram(SpawnServer({"appruaftersync"})));
  EXPECT_EQ(0, WaitProgram(SpawnServer({"AppRunAfterSync", "x"})));
  Sleep(200);
  EXPECT_EQ(before, ServiceLog());
  EXPECT_EQ(1, PlatDeviceWait(first_, 0, nullptr)) << "the first instance still runs";
}

TEST_F(Server, NoArgumentActivatesTheMainWindowAndTheHiddenPrefixHidesIt) {
  EXPECT_EQ(0, MainWindow().visible);
  EXPECT_EQ(0, WaitProgram(SpawnServer({})));
  EXPECT_TRUE(WaitForLog("main window: activated")) << ServiceLog();
  PlatWindowInfo w = MainWindow();
  EXPECT_EQ(1, w.visible);
  EXPECT_EQ(1, w.foreground);
  EXPECT_EQ(0, WaitProgram(SpawnServer({"--QNZLaunchQNZServ_HIDDEN-anything"})));
  EXPECT_EQ(0, MainWindow().visible);
}

TEST_F(Server, NetworkComingUpReachesTheServiceThroughItsNotification) {
  EXPECT_GE(PlatWindowNetworkUp(), 1);
  EXPECT_TRUE(WaitForLog("scheduler: network connected")) << ServiceLog();
}

// Runs the device tool on this device; answers its output.
std::string Tool(const std::string& dir, const std::string& args) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::string cmd = std::string(out ? out : ".") + "/qnzdevice " + args + " 2>&1";
  cmd.replace(cmd.find("DIR"), 3, dir);
  std::string text;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return text;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) text += buf;
  pclose(p);
  return text;
}

TEST_F(Server, TheDeviceToolListsTheWindowAndBringsTheNetworkUp) {
  std::string list = Tool(dir_, "windows DIR");
  EXPECT_NE(std::string::npos, list.find("hidden \"WVarnel\" \"Quendra\"")) << list;
  EXPECT_NE(std::string::npos, list.find(" " + std::to_string(first_) + " ")) << list;
  Tool(dir_, "set DIR network up");
  EXPECT_TRUE(WaitForLog("scheduler: network connected")) << ServiceLog();
}

TEST_F(Server, ACloseRequestEndsTheProcessAfterItsClientsClose) {
  HANDLE close = CreateEventW(nullptr, TRUE, FALSE, kCloseRequestEventName);
  SetEvent(close);
  EXPECT_EQ(0, WaitProgram(first_));
  CloseHandle(close);
  EXPECT_EQ(0, PlatWindowNetworkUp()) << "shutdown cleared the notification";
  // The mutex went with the process: a new start is a first instance again.
  long again = SpawnServer({});
  for (int i = 0; i < 500 && ServiceLog().find("start-up: running") == ServiceLog().rfind("start-up: running"); ++i)
    Sleep(20);
  EXPECT_NE(ServiceLog().find("start-up: running"), ServiceLog().rfind("start-up: running"));
  EXPECT_EQ(1, PlatDeviceWait(again, 0, nullptr));
}

TEST(ServerStart, WithoutItsDefaultsFileTheServiceEndsAtOnce) {
  char d[4096];
  ASSERT_EQ(0, PlatDeviceCreateTemp("service-nodefaults", nullptr, d, sizeof d));
  const std::string defaults = std::string(d) + "/fs/Program Files/Quendra Mobile/oqnzapp.cfg";
  ASSERT_TRUE(remove(defaults.c_str()) == 0 || errno == ENOENT);
  DWORD code = 99;
  ASSERT_EQ(0, PlatDeviceRun(d, "QNZServer.exe", nullptr, 20000, &code));
  EXPECT_EQ(0u, code);
}

// A device as the device tool creates it: the product installed with its shipped defaults,
// nothing written by the test.
class CreatedDevice : public ServiceDevice {
 protected:
  static bool LeftOut(const char* key) {
    static const char* const kLeftOut[] = {"PointerToCurrentLogEntry", "LogHistorySize", "LogSizeLimit",
                                           "OverwriteLogHistoryFlag"};
    for (const char* k : kLeftOut)
      if (std::string(k) == key) return true;
    return false;
  }
};

TEST_F(CreatedDevice, ItsSealedDefaultsHoldEveryOptionTheServiceReads) {
  CmnSettings* s = api_.CmnSettingsCreate();
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0, api_.CmnSettingsLoad(s, u"\\Program Files\\Quendra Mobile\\oqnzapp.cfg")) << "missing or not sealed";
  int value = 0;
  for (int id = 0; id < kIntSettingCount; ++id) {
    const char* key = IntSettingKey(id);
    SCOPED_TRACE(key);
    EXPECT_EQ(LeftOut(key) ? -1 : 0, api_.CmnSettingsGetInt(s, key, &value));
  }
  for (int id = 0; id < kBoolSettingCount; ++id) {
    const char* key = BoolSettingKey(id);
    if (!key) continue;
    SCOPED_TRACE(key);
    value = -1;
    EXPECT_EQ(LeftOut(key) ? -1 : 0, api_.CmnSettingsGetInt(s, key, &value));
    if (!LeftOut(key)) EXPECT_TRUE(value == 0 || value == 1) << value;
  }
  for (int id = 0; id < kTimeSettingCount; ++id) EXPECT_NE(0, api_.CmnSettingsGetInt(s, TimeSettingKey(id), &value));
  api_.CmnSettingsDestroy(s);
}

TEST_F(CreatedDevice, TheServiceStartsStaysUpAndAnswersASecondInstance) {
  long first = SpawnServer({});
  ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  EXPECT_EQ(0, WaitProgram(SpawnServer({"AppRunAfterWakeup"})));
  EXPECT_TRUE(WaitForLog("scheduler: wake-up")) << ServiceLog();
  EXPECT_EQ(0, WaitProgram(SpawnServer({})));
  EXPECT_TRUE(WaitForLog("main window: activated")) << ServiceLog();
  EXPECT_EQ(1, PlatDeviceWait(first, 0, nullptr)) << "the first instance still runs";
}

TEST_F(CreatedDevice, AClientThatVetoesTheCloseKeepsTheServiceRunning) {
  long server = SpawnServer({}, "QNZServerVeto.exe");
  ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  HANDLE close = CreateEventW(nullptr, TRUE, FALSE, kCloseRequestEventName);
  ASSERT_NE(nullptr, close);
  SetEvent(close);
  EXPECT_TRUE(WaitForLog("veto client: close vetoed")) << ServiceLog();
  // Still serving: a second instance's keyword reaches it.
  EXPECT_EQ(0, WaitProgram(SpawnServer({"AppRunAfterSync"})));
  EXPECT_TRUE(WaitForLog("scheduler: after sync")) << ServiceLog();
  EXPECT_EQ(1, PlatDeviceWait(server, 0, nullptr)) << "a vetoed close leaves the process running";
  // The client agrees to the next close: the process ends.
  SetEvent(close);
  EXPECT_EQ(0, WaitProgram(server));
  CloseHandle(close);
}

}  // namespace
