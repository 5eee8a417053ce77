// The service test fixture.
#include "service_device.h"

#include <fstream>
#include <sstream>

// Gives each test a temporary device and attaches the test process to it, so that calls through
// api_ and the spawned programs work on the same files. Spawned programs are watched from outside,
// through their exit codes and the log file. SetUp fills dir_, which the other methods build their
// paths from.
void ServiceDevice::SetUp() {
  char d[4096];
  ASSERT_EQ(0, PlatDeviceCreateTemp("service", nullptr, d, sizeof d));
  dir_ = d;
  ASSERT_EQ(0, PlatAttachDevice(d));
  ASSERT_EQ(0, CmnApiBind(&api_));
  ASSERT_EQ(0, api_.CmnInit());
}

void ServiceDevice::TearDown() {
  PlatDeviceStopAll(dir_.c_str());
  // TearDown also runs after a failed SetUp, so the library is ended only if it was bound.
  if (api_.module) api_.CmnTerm();
  CmnApiUnbind(&api_);
}

void ServiceDevice::WriteDefaults(const std::vector<std::pair<const char*, int>>& items) {
  CmnSettings* s = api_.CmnSettingsCreate();
  ASSERT_NE(nullptr, s);
  for (const auto& i : items) ASSERT_EQ(0, api_.CmnSettingsSetInt(s, i.first, i.second)) << i.first;
  ASSERT_EQ(0, api_.CmnSettingsSave(s, u"\\Program Files\\Quendra Mobile\\oqnzapp.cfg"));
  api_.CmnSettingsDestroy(s);
}

// Maps a device path into the device's fs folder: "\wrk\a" becomes dir_ + "/fs/wrk/a".
std::string ServiceDevice::HostPath(const std::string& devicePath) const {
  std::string p = dir_ + "/fs";
  for (char c : devicePath) p += c == '\\' ? '/' : c;
  return p;
}

std::string ServiceDevice::ReadHostFile(const std::string& devicePath) const {
  std::ifstream in(HostPath(devicePath), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ServiceDevice::ServiceLog() const {
  std::ifstream in(dir_ + "/log/qnzserver.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ServiceDevice::WaitForLog(const std::string& text, int timeoutMs) const {
  // Counts only the sleeps, not the time spent reading, so the real wait can exceed timeoutMs. A
  // time-out of 0 still looks once.
  for (int waited = 0; waited <= timeoutMs; waited += 20) {
    if (ServiceLog().find(text) != std::string::npos) return true;
    Sleep(20);
  }
  return false;
}

long ServiceDevice::SpawnServer(const std::vector<std::string>& args, const char* program) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  long pid = PlatDeviceSpawn(dir_.c_str(), program, argv.data());
  EXPECT_GT(pid, 0);
  return pid;
}

long ServiceDevice::WaitProgram(long pid, int timeoutMs) {
  DWORD code = 0;
  return PlatDeviceWait(pid, timeoutMs, &code) == 0 ? (long)code : -1;
}
