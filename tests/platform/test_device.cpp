// Test fixture pieces: a fresh device per test and the helper program run on it.
#include "test_device.h"

#include <unistd.h>

// Creates a device named after the running test, attaches this process to it, and runs helper
// programs there. SetUp must have filled dir_ before Spawn is called. Problems are recorded as
// test failures and execution goes on, so callers may get an empty path or a -1.
std::string MakeTestDevice() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = info ? std::string(info->test_suite_name()) + "." + info->name() : "device";
  for (char& c : tag)
    if (c == '/') c = '_';
  char dir[4096];
  if (PlatDeviceCreateTemp(tag.c_str(), nullptr, dir, sizeof dir) != 0) {
    ADD_FAILURE() << "device not created";
    return std::string();
  }
  EXPECT_EQ(0, PlatAttachDevice(dir));
  return dir;
}

long DeviceTest::Spawn(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  // The pointers borrow from args, and a null pointer ends the list.
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  long pid = PlatDeviceSpawn(dir_.c_str(), "plat_test_helper.exe", argv.data());
  EXPECT_GT(pid, 0) << "helper did not start";
  return pid;
}

long DeviceTest::Wait(long pid, int timeoutMs) {
  DWORD code = 0;
  int rc = PlatDeviceWait(pid, timeoutMs, &code);
  EXPECT_EQ(0, rc) << "helper " << pid << " did not end";
  return rc == 0 ? (long)code : -1;
}

std::u16string UniqueName(const char* tag) {
  static int n = 0;
  // The process id separates test processes, the counter separates calls.
  std::string s = std::string(tag) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
  return PlatUtf8ToWide(s);
}
