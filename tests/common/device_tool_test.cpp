// System information on a device made and set up by the device tool, read through the
// library bound by ordinal: what the tool sets is what the library answers.
#include <stdlib.h>
#include <sys/wait.h>
#include <string>
#include "common_fixture.h"

namespace {

// Runs the device tool as a separate process and compares what it stored with what the library
// reports. Each table row names a setting, a value and a small reader that folds the return code
// and the answer into one string, so that a single comparison covers both. The library stays bound
// and initialised while the tool changes the device, so every row also shows that a change made
// from outside is picked up.
int Tool(const std::string& args) {
  std::string cmd = std::string(getenv("QNZ_OUT_DIR") ? getenv("QNZ_OUT_DIR") : ".") + "/qnzdevice " + args + " >/dev/null";
  int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(DeviceToolTest, FactsSetByTheToolReachTheBoundLibrary) {
  std::string device = CmnTestScratchRoot() + "/common-tool-" + std::to_string(getpid());
  // Quoted for the shell, which splits the commands built from it.
  std::string q = "'" + device + "'";
  ASSERT_EQ(0, system(("rm -rf " + q).c_str()));
  ASSERT_EQ(0, Tool("create " + q));
  ASSERT_EQ(0, PlatAttachDevice(device.c_str()));
  CmnApi api;
  ASSERT_EQ(0, CmnApiBind(&api)) << "platform error " << GetLastError();
  ASSERT_EQ(0, api.CmnInit());

  struct Case {
    const char* setting;
    const char* value;
    std::string (*read)(CmnApi*);
    const char* expect;
  } cases[] = {
      {"power", "battery:15", [](CmnApi* a) {
         // Starts at -1, so an answer that was never written shows up in the string.
         int low = -1;
         int r = a->CmnIsBatteryLow(20, &low);
         return std::to_string(r) + "/" + std::to_string(low);
       }, "0/1"},
      {"power", "ac", [](CmnApi* a) {
         int low = -1;
         // Mains power is not low even against 101, a threshold above any percentage.
         int r = a->CmnIsBatteryLow(101, &low);
         return std::to_string(r) + "/" + std::to_string(low);
       }, "0/0"},
      {"power", "unknown", [](CmnApi* a) {
         int low = -1;
         int r = a->CmnIsBatteryLow(20, &low);
         // The second half is 1 when the error code is the expected one.
         return std::to_string(r) + "/" + std::to_string(a->CmnGetLastError() == CMN_ERR_BATTERY_PERCENT);
       }, "-1/1"},
      {"os-version", "6.1.5000", [](CmnApi* a) {
         char info[CMN_PLATFORM_INFO_SIZE];
         a->CmnGetPlatformInfo(info);
         // The version text begins at a fixed offset, behind the platform type.
         return std::string(info + CMN_PLATFORM_TYPE_SIZE);
       }, "6.1.5000 "},
      {"lang-id", "1036", [](CmnApi* a) {
         char code[8] = {0};
         int r = a->CmnGetLanguageCode(code, sizeof(code));
         // The return code runs straight into the text, so "0FRA" is 0 followed by "FRA".
         return std::to_string(r) + code;
       }, "0FRA"},
      {"device-id", "c0ffee:0102", [](CmnApi* a) {
         char id[32] = {0};
         int r = a->CmnGetDeviceId(id, sizeof(id));
         return std::to_string(r) + id;
       }, "0C0FFEE0102"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, Tool(std::string("set ") + q + " " + c.setting + " " + c.value)) << c.setting;
    EXPECT_EQ(c.expect, c.read(&api)) << c.setting << " " << c.value;
  }
  api.CmnTerm();
  CmnApiUnbind(&api);
  (void)!system(("rm -rf " + q).c_str());
}
