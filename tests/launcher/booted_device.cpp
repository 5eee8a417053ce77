// The launcher's test fixture: devices made and booted by the device tool.
#include "booted_device.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {
const char16_t kKey[] = u"SOFTWARE\\Orvane\\Quendra Mobile";

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 0x7F can give.
std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}
}  // namespace

// Creates the device but does not boot it, so a test can prepare files and registry values before
// calling Boot. Test name and process id make the directory unique among concurrent runs, and a
// leftover of the same name is removed first. A failed ASSERT here makes gtest skip the test body,
// though TearDown still runs.
void BootedDevice::SetUp() {
  const char* tmp = getenv("QNZ_TEST_TMP");
  std::string root = tmp && *tmp ? tmp : "/tmp";
  // The result is ignored because the root usually exists already.
  mkdir(root.c_str(), 0777);
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = root + "/launcher-" + t->name() + "-" + std::to_string(getpid());
  std::string rm = "rm -rf '" + dir_ + "'";
  ASSERT_EQ(0, system(rm.c_str()));
  int code = -1;
  std::string out = Tool("create DIR", &code);
  ASSERT_EQ(0, code) << out;
  ASSERT_EQ(0, PlatAttachDevice(dir_.c_str()));
}

void BootedDevice::TearDown() {
  unsetenv("QNZ_UI_MODAL_TIMEOUT_MS");  // set by tests whose prompts count as unanswered
  if (dir_.empty()) return;
  int code = -1;
  std::string out = Tool("halt DIR", &code);
  EXPECT_EQ(0, code) << out;
  EXPECT_TRUE(Programs().empty()) << "halt left programs running";
}

// Runs the device tool through the shell, putting the quoted device directory in place of DIR: "ps
// DIR" becomes "ps '/tmp/launcher-...'". Error output is merged into the returned text so that a
// failing assertion can print it.
std::string BootedDevice::Tool(const std::string& args, int* code) const {
  const char* out = getenv("QNZ_OUT_DIR");
  std::string a = args;
  for (size_t at; (at = a.find("DIR")) != std::string::npos;) a.replace(at, 3, "'" + dir_ + "'");
  std::string cmd = std::string(out ? out : ".") + "/qnzdevice " + a + " 2>&1";
  std::string text;
  FILE* p = popen(cmd.c_str(), "r");
  // The exit code is left untouched here, which is why callers preset it to -1.
  if (!p) return text;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) text += buf;
  int st = pclose(p);
  // pclose gives a wait status, not an exit code; a shell ended by a signal is reported as -1.
  if (code) *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return text;
}

void BootedDevice::Boot() {
  int code = -1;
  std::string out = Tool("boot DIR", &code);
  ASSERT_EQ(0, code) << out;
}

// Parses the tool's process list into lower-case image name and process id. When several processes
// share an image, the one listed last wins.
std::map<std::string, long> BootedDevice::Programs() const {
  std::map<std::string, long> m;
  std::istringstream in(Tool("ps DIR"));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    long pid = 0;
    char image[512];
    if (sscanf(line.c_str(), "%ld %511s", &pid, image) == 2 && pid > 0) m[Lower(image)] = pid;
  }
  return m;
}

// Zero can stand for "not running" because Programs keeps positive ids only. Each call runs the
// tool again, so the answer is current.
long BootedDevice::Pid(const std::string& image) const {
  auto m = Programs();
  auto it = m.find(Lower(image));
  return it == m.end() ? 0 : it->second;
}

// Only the sleeps count towards the timeout, so a slow predicate stretches the real wait. With 120
// ms it checks after 0, 50 and 100 ms of sleep, then a last time after 150; with 0 it checks once.
bool BootedDevice::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (pred()) return true;
    usleep(50 * 1000);
  }
  return pred();
}

bool BootedDevice::WaitResident(int timeoutMs) const {
  // Running processes alone are not enough, since the server may still be starting; its log line
  // marks the end of start-up. The log is read only once both processes are found.
  return WaitFor(
      [&] {
        return Pid("kvorn.exe") > 0 && Pid("qnzserver.exe") > 0 &&
               Log("qnzserver").find("start-up: running") != std::string::npos;
      },
      timeoutMs);
}

// A log that does not exist reads as empty, which lets WaitResident poll before the file appears.
std::string BootedDevice::Log(const char* name) const {
  std::ifstream in(dir_ + "/log/" + name + ".log", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The device path must begin with a separator, as none is added: "\My Documents\a.txt" becomes
// "/fs/My Documents/a.txt" below the device directory.
std::string BootedDevice::HostPath(const std::string& devicePath) const {
  std::string p = devicePath;
  for (char& c : p)
    if (c == '\\') c = '/';
  return dir_ + "/fs" + p;
}

// The parent folder must already exist, because ofstream creates none.
void BootedDevice::WriteHostFile(const std::string& devicePath, const std::string& data) const {
  std::ofstream(HostPath(devicePath), std::ios::binary) << data;
}

bool BootedDevice::HostExists(const std::string& devicePath) const {
  struct stat st;
  return stat(HostPath(devicePath).c_str(), &st) == 0;
}

// A missing file and an empty one both give an empty string; HostExists tells them apart.
std::string BootedDevice::ReadHostFile(const std::string& devicePath) const {
  std::ifstream in(HostPath(devicePath), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stores the bytes as REG_SZ exactly as given, adding no terminator, so a test can also write text
// that is unterminated or of odd length.
void BootedDevice::SetRaw(const char16_t* name, const std::string& bytes) const {
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, (const BYTE*)bytes.data(), (DWORD)bytes.size()));
  RegCloseKey(k);
}

void BootedDevice::SetDword(const char16_t* name, DWORD v) const {
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_DWORD, (const BYTE*)&v, sizeof v));
  RegCloseKey(k);
}

void BootedDevice::SetText(const char16_t* name, const char16_t* text) const {
  std::u16string t = text;
  // The extra unit is the terminator, which c_str guarantees: two characters are stored as six
  // bytes.
  SetRaw(name, std::string((const char*)t.c_str(), (t.size() + 1) * sizeof(char16_t)));
}

void BootedDevice::DeleteValue(const char16_t* name) const {
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &k));
  // The result is ignored, so deleting an absent value is no failure; the key itself must exist.
  RegDeleteValueW(k, name);
  RegCloseKey(k);
}

bool BootedDevice::HasValue(const char16_t* name) const {
  HKEY k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  // A null data pointer asks only for type and size, so a value of any type or length counts as
  // present.
  bool has = RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(k);
  return has;
}

// Returns -1 for a missing key or value, another type, or data too large for four bytes. Where
// long has 64 bits, a stored 0xFFFFFFFF comes back as 4294967295 and stays distinct from -1.
long BootedDevice::Dword(const char16_t* name) const {
  HKEY k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
  DWORD type = 0, v = 0, size = sizeof v;
  bool has = RegQueryValueExW(k, name, nullptr, &type, (BYTE*)&v, &size) == ERROR_SUCCESS && type == REG_DWORD;
  RegCloseKey(k);
  return has ? (long)v : -1;
}
