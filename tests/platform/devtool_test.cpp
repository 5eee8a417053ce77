// The device helpers and the device tool: create, run with exit codes, registry and
// settings verbs, ps and stop, all through the built qnzdevice program.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qnzplat/device.h"
#include "qnzplat/registry.h"
#include "test_device.h"

namespace {

// Drives the built device tool as a child process and checks its exit code, its output and the
// device it leaves behind. Tool puts OutDir's path before the program name, so QNZ_OUT_DIR must
// name the folder that holds qnzdevice. FreshDir only makes up a path; the create verb or the test
// itself makes the device there. Where a test reads settings or the registry in this process, it
// must attach the device first, and a later attach changes which device those reads see.
std::string OutDir() {
  const char* o = getenv("QNZ_OUT_DIR");
  return o ? o : "";
}

// Runs qnzdevice with args; answers its exit status and its standard output.
int Tool(const std::string& args, std::string* out = nullptr) {
  // The quotes keep a path with spaces in one piece. Error output is dropped, so callers compare
  // standard output alone.
  std::string cmd = "'" + OutDir() + "/qnzdevice' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  int st = pclose(p);
  if (out) *out = text;
  // A child ended by a signal has no exit code; -1 lies outside the 0 to 255 that an exit code can
  // be.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The process id keeps test runs at the same time apart. Within one run the tag alone tells
// devices apart, so each test needs its own.
std::string FreshDir(const char* tag) {
  const char* base = getenv("QNZ_TEST_TMP");
  std::string dir = std::string(base ? base : "/tmp") + "/" + tag + "-" + std::to_string(getpid());
  return dir;
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST(DeviceTool, CreateLaysOutTheDeviceWithTheProductInstalled) {
  std::string dir = FreshDir("tool-create");
  ASSERT_EQ(0, Tool("create '" + dir + "'"));
  for (const char* p : {"/fs/Windows", "/fs/Temp", "/fs/My Documents", "/fs/Program Files/Quendra Mobile/plat_test_helper.exe",
                        "/fs/Program Files/Quendra Mobile/PlatTestMod.dll", "/device.conf", "/registry.hive"})
    EXPECT_TRUE(Exists(dir + p)) << p;
  std::string out;
  ASSERT_EQ(0, Tool("reg '" + dir + "' get 'HKLM\\SOFTWARE\\Orvane\\Quendra Mobile' InstallDir", &out));
  EXPECT_EQ("\\Program Files\\Quendra Mobile\n", out);
  EXPECT_NE(0, Tool("create"));  // usage
}

TEST(DeviceTool, RunPassesTheExitCodeThrough) {
  std::string dir = FreshDir("tool-run");
  ASSERT_EQ(0, Tool("create '" + dir + "'"));
  // The bare name without folder or extension is enough here, while the next line gives the full
  // device path. 23 cannot be mistaken for the tool's own success.
  EXPECT_EQ(23, Tool("run '" + dir + "' plat_test_helper exit 23"));
  EXPECT_EQ(0, Tool("run '" + dir + "' '\\Program Files\\Quendra Mobile\\plat_test_helper.exe' cmdline"));
  EXPECT_NE(0, Tool("run '" + dir + "' nothere.exe"));
  std::ifstream log(dir + "/log/processes.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("\\Program Files\\Quendra Mobile\\plat_test_helper.exe"));
}

TEST(DeviceTool, RegistryVerbsSetGetAndDelete) {
  std::string dir = FreshDir("tool-reg");
  ASSERT_EQ(0, Tool("create '" + dir + "'"));
  // The single quotes belong to the string, so the shell passes the backslashes on unchanged.
  std::string key = "'HKLM\\SOFTWARE\\PlatTest'";
  // The last field is what get prints, which need not be what was set: 0x2A is shown as decimal
  // 42, since 2 * 16 + 10 = 42. Each row overwrites the same value with another type.
  const struct {
    const char* type;
    const char* data;
    const char* shown;
  } cases[] = {{"REG_SZ", "hello world", "hello world\n"},
               {"REG_DWORD", "0x2A", "42\n"},
               {"REG_BINARY", "00ff10", "00ff10\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(0, Tool("reg '" + dir + "' set " + key + " V " + c.type + " '" + c.data + "'"));
    std::string out;
    // The value was set as V and is asked for as v, so names must match without regard to case.
    ASSERT_EQ(0, Tool("reg '" + dir + "' get " + key + " v", &out));
    EXPECT_EQ(c.shown, out);
  }
  EXPECT_EQ(0, Tool("reg '" + dir + "' delete " + key + " V"));
  EXPECT_NE(0, Tool("reg '" + dir + "' get " + key + " V"));
  EXPECT_NE(0, Tool("reg '" + dir + "' set " + key + " V REG_DWORD notanumber"));
  // Three hex digits leave half a byte over, so the data is refused.
  EXPECT_NE(0, Tool("reg '" + dir + "' set " + key + " V REG_BINARY abc"));
}

TEST(DeviceTool, SetChangesWhatProgramsSee) {
  std::string dir = FreshDir("tool-set");
  ASSERT_EQ(0, Tool("create '" + dir + "'"));
  // The tool's name for a setting and the key it is stored under differ: hyphens become
  // underscores, and time-zone is stored as tz_bias.
  const struct {
    const char* setting;
    const char* value;
    const char* key;
    const char* stored;
  } cases[] = {
      {"clock-offset", "-3600", "clock_offset", "-3600"},
      {"time-zone", "-60", "tz_bias", "-60"},
      {"os-version", "5.2.1235", "os_version", "5.2.1235"},
      {"power", "battery:15", "power", "battery:15"},
      {"network", "down", "network", "down"},
      {"device-id", "0a0b:0c0d", "device_id", "0a0b:0c0d"},
      {"platform-type", "SmartPhone", "platform_type", "SmartPhone"},
      {"card-space", "8000000/1000", "card_space", "8000000/1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_EQ(0, Tool("set '" + dir + "' " + c.setting + " '" + c.value + "'"));
    ASSERT_EQ(0, PlatAttachDevice(dir.c_str()));
    char buf[64];
    ASSERT_GE(PlatDeviceSetting(c.key, buf, sizeof buf), 0);
    EXPECT_STREQ(c.stored, buf);
  }
  // Besides unknown words and bad numbers, the space pairs are bounded: 10/20 has a second number
  // above the first, -1/0 is negative, and 12 lacks its second half.
  const char* refused[] = {"power nonsense", "network sideways", "clock-offset soon", "no-such-setting 1",
                           "device-id zz", "disk-space 10/20", "disk-space -1/0", "disk-space 12"};
  for (const char* r : refused) EXPECT_NE(0, Tool("set '" + dir + "' " + r)) << r;
}

TEST(DeviceTool, FastSameSizeChangesFromAnotherProcessAreSeen) {
  // Files replaced quickly by files of the same size (and perhaps the same inode number
  // and time stamp) must still read as changed.
  std::string dir = FreshDir("tool-fast");
  ASSERT_EQ(0, Tool("create '" + dir + "'"));
  ASSERT_EQ(0, PlatAttachDevice(dir.c_str()));
  HKEY k;
  for (int i = 0; i < 12; ++i) {
    // Both texts have four characters, and the registry number is always four bytes, so the size
    // never gives a change away. Round 0 writes 2222, round 1 writes 1111, and so on.
    std::string v = i % 2 ? "1111" : "2222";
    ASSERT_EQ(0, Tool("set '" + dir + "' clock-offset " + v));
    char buf[16];
    // The answer is the length of the text, here 4.
    ASSERT_EQ(4, PlatDeviceSetting("clock_offset", buf, sizeof buf));
    EXPECT_EQ(v, buf) << i;
    ASSERT_EQ(0, Tool("reg '" + dir + "' set 'HKLM\\SOFTWARE\\Fast' N REG_DWORD " + v));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fast", 0, KEY_READ, &k));
    // The query writes the size back, so it is set anew in each round.
    DWORD got = 0, size = 4;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"N", nullptr, nullptr, (BYTE*)&got, &size));
    EXPECT_EQ((DWORD)std::stoul(v), got) << i;
    RegCloseKey(k);
  }
}

TEST(DeviceTool, PsListsAndStopEndsEveryProgram) {
  std::string dir = FreshDir("tool-ps");
  ASSERT_EQ(0, Tool("create '" + dir + "'"));
  // The null ends the argument list. The sleep is far longer than the waits below, so the programs
  // end in time only if they are stopped.
  const char* args[] = {"sleep", "60000", nullptr};
  long a = PlatDeviceSpawn(dir.c_str(), "plat_test_helper.exe", args);
  long b = PlatDeviceSpawn(dir.c_str(), "plat_test_helper.exe", args);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::string out;
  // Up to 200 tries with 10 ms between them, about two seconds plus the tool's own running time.
  // out keeps the latest listing, which the checks after the loop read.
  for (int i = 0; i < 200; ++i) {  // each registers itself as it starts
    Tool("ps '" + dir + "'", &out);
    if (out.find(std::to_string(a)) != std::string::npos && out.find(std::to_string(b)) != std::string::npos) break;
    usleep(10000);
  }
  EXPECT_NE(std::string::npos, out.find(std::to_string(a) + " plat_test_helper.exe"));
  EXPECT_NE(std::string::npos, out.find(std::to_string(b) + " plat_test_helper.exe"));
  EXPECT_EQ(0, Tool("stop '" + dir + "'"));
  DWORD code = 0;
  // Stop may answer before the programs are gone, so both are waited for before the list is read
  // again.
  EXPECT_EQ(0, PlatDeviceWait(a, 5000, &code));
  EXPECT_EQ(0, PlatDeviceWait(b, 5000, &code));
  Tool("ps '" + dir + "'", &out);
  EXPECT_EQ(std::string::npos, out.find("plat_test_helper.exe"));
}

TEST(DeviceHelpers, RunAnswersExitCodeAndTimesOut) {
  char dir[4096];
  ASSERT_EQ(0, PlatDeviceCreateTemp("helpers", nullptr, dir, sizeof dir));
  DWORD code = 0;
  const char* exit5[] = {"exit", "5", nullptr};
  // The answers differ by outcome: 0 when the program ended and code holds its exit code, 1 when
  // the time ran out, and -1 when it could not be started.
  EXPECT_EQ(0, PlatDeviceRun(dir, "plat_test_helper.exe", exit5, 20000, &code));
  EXPECT_EQ(5u, code);
  const char* sleepy[] = {"sleep", "60000", nullptr};
  EXPECT_EQ(1, PlatDeviceRun(dir, "plat_test_helper.exe", sleepy, 100, &code));
  EXPECT_EQ(-1, PlatDeviceRun(dir, "nothere.exe", nullptr, 100, &code));
  char host[4096];
  // The installed file's name is in lower case, so the image is found without regard to case.
  EXPECT_GT(PlatDeviceResolveImage(dir, "PLAT_TEST_HELPER.EXE", host, sizeof host), 0);
  EXPECT_EQ(-1, PlatDeviceResolveImage(dir, "nothere.exe", host, sizeof host));
  EXPECT_EQ(-1, PlatAttachDevice("/nonexistent/device"));
}

// The text of a local-machine value of the attached device, or "(none)".
std::string RegText(const char16_t* key, const char16_t* name) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "(no key)";
  WCHAR buf[128];
  // The size is in bytes, 256 for these 128 units, not in characters.
  DWORD size = sizeof buf;
  const LONG rc = RegQueryValueExW(k, name, nullptr, nullptr, (BYTE*)buf, &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "(none)";
  std::string out;
  // Each unit is cut to one char, so this suits ASCII values only, and the loop relies on the
  // stored text ending in a zero.
  for (const WCHAR* p = buf; *p; ++p) out += (char)*p;
  return out;
}

// A scratch device holds what a job device with the engine installed holds, and its
// registry hive was written once; installing the engine again keeps the values set.
TEST(DeviceHelpers, ScratchDeviceIsAJobDeviceWithTheEngineInOneHiveWrite) {
  const char* const programs[] = {"plat_test_helper", nullptr};
  const std::string engine = OutDir() + "/engine";
  const std::string job = FreshDir("job"), scratch = FreshDir("scratch");
  // mkdir fails on a folder that is already there, so both devices start out empty.
  ASSERT_EQ(0, mkdir(job.c_str(), 0755));
  ASSERT_EQ(0, mkdir(scratch.c_str(), 0755));
  ASSERT_EQ(0, PlatDeviceCreateWith(job.c_str(), nullptr, programs));
  ASSERT_EQ(0, PlatDeviceInstallEngine(job.c_str(), engine.c_str()));
  ASSERT_EQ(0, PlatDeviceCreateScratch(scratch.c_str(), nullptr, programs, engine.c_str()));
  const struct {
    const char16_t* key;
    const char16_t* name;
  } values[] = {{u"SOFTWARE\\Orvane\\Quendra Mobile", u"InstallDir"},
                {u"SOFTWARE\\Orvane\\KRT\\ENV", u"KRT_PGM_PAGESIZE"},
                {u"SOFTWARE\\Orvane\\KRT\\ENV", u"KRT_PGM_PAGES"},
                {u"SOFTWARE\\Orvane\\KRT\\ENV", u"KRT_PGM_SWAPPAGES"}};
  const char* const settings[] = {"os_version", "platform_type", "hostname", "out_dir"};
  // Both lists are filled in the same order, so equal positions describe the same item: 0 is
  // InstallDir and 1 is KRT_PGM_PAGESIZE.
  std::vector<std::string> seen[2];
  // The job device comes first so that the scratch device is still attached after the loop. The
  // change counts and the RegText calls further down depend on that.
  for (int d = 0; d < 2; ++d) {
    ASSERT_EQ(0, PlatAttachDevice((d ? scratch : job).c_str()));
    for (const auto& v : values) seen[d].push_back(RegText(v.key, v.name));
    for (const char* key : settings) {
      char text[4096] = "(none)";
      PlatDeviceSetting(key, text, sizeof text);
      seen[d].push_back(text);
    }
    for (const char* f : {"/fs/krt.fs/krt.sdb", "/fs/Temp", "/images.map"})
      seen[d].push_back(Exists((d ? scratch : job) + f) ? f : "missing");
  }
  EXPECT_EQ(seen[0], seen[1]);
  // Two devices that both lacked the value would also compare equal, so its presence on one is
  // checked as well.
  EXPECT_NE(seen[1][0], "(none)");
  uint32_t writes = 0;
  ASSERT_EQ(0, PlatRegistryChangeCount(&writes));
  EXPECT_EQ(1u, writes) << "hive writes while the scratch device was made";

  // A value set since is kept by a second install, which then has nothing to write.
  HKEY env;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\KRT\\ENV", 0, KEY_ALL_ACCESS, &env));
  const char16_t seven[] = u"7";
  // sizeof counts the closing zero too, which RegText needs to find the end of the text.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(env, u"KRT_PGM_PAGES", 0, REG_SZ, (const BYTE*)seven, sizeof seven));
  RegCloseKey(env);
  // Counted again after the test's own write, so that only a write by the second install could
  // raise the number.
  ASSERT_EQ(0, PlatRegistryChangeCount(&writes));
  ASSERT_EQ(0, PlatDeviceInstallEngine(scratch.c_str(), engine.c_str()));
  uint32_t after = 0;
  ASSERT_EQ(0, PlatRegistryChangeCount(&after));
  EXPECT_EQ(writes, after);
  EXPECT_EQ("7", RegText(u"SOFTWARE\\Orvane\\KRT\\ENV", u"KRT_PGM_PAGES"));
  // The page size was not touched by the test, so it must still be what the first install gave.
  EXPECT_EQ(seen[1][1], RegText(u"SOFTWARE\\Orvane\\KRT\\ENV", u"KRT_PGM_PAGESIZE"));
}

}  // namespace
