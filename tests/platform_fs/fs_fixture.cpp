// A bare device for one test (DEVICE/fs only) and small helpers around the file calls.
#include "fs_fixture.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Gives each test a fresh device folder and short ways to reach it from both sides.
// DeviceTest::SetUp goes through MakeDevice and ScratchDir and attaches the process, which has to
// happen before the file helpers are used. PutFile, GetFile and List use the platform's calls,
// while ReadHost reads the host file directly, so a test can compare the two views. Spawn hands
// this process's environment to the child, so variables set by a test reach it.
extern char** environ;

namespace fstest {

// The counter is shared by all tags: in process 1234, "fs" and then "card" give fs-1234-0 and
// card-1234-1. A folder left by an earlier process with the same id is removed first.
std::string ScratchDir(const char* tag) {
  static std::atomic<int> n{0};
  const char* base = std::getenv("QNZ_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  ::mkdir(root.c_str(), 0755);
  std::string dir = root + "/" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return dir;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

std::string MakeDevice(const char* tag) {
  std::string dir = ScratchDir(tag);
  ::mkdir((dir + "/fs").c_str(), 0755);
  PlatAttachDevice(dir.c_str());
  return dir;
}

std::u16string W(const std::string& s) { return PlatUtf8ToWide(s); }
std::string Narrow(const std::u16string& s) { return PlatWideToUtf8(s); }

// Replaces any old content. A short write counts as failure, and the handle is closed either way,
// so its lack of sharing cannot block the next open.
bool PutFile(const std::u16string& path, const std::string& data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  BOOL ok = WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr);
  CloseHandle(h);
  return ok && put == data.size();
}

// Leaves *data untouched when the open fails. A successful read of 0 bytes marks the end: 5000
// bytes arrive as 4096, 904, then 0.
bool GetFile(const std::u16string& path, std::string* data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  data->clear();
  char buf[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got) data->append(buf, got);
  CloseHandle(h);
  return ok;
}

// A file that does not exist reads as an empty string, the same as an empty file.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> List(const std::u16string& pattern, std::vector<DWORD>* attrs) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    out.push_back(Narrow(d.cFileName));
    if (attrs) attrs->push_back(d.dwFileAttributes);
  } while (FindNextFileW(h, &d));
  // Read before FindClose, which could change the last error. A search that broke off early fails
  // the test instead of passing as a shorter list.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(h);
  return out;
}

std::string OutDir() {
  const char* out = std::getenv("QNZ_OUT_DIR");
  return out ? out : ".";
}

pid_t Spawn(const std::vector<std::string>& args, int* stdoutFd, const char* program) {
  std::string prog = OutDir() + "/" + program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipeFd[2] = {-1, -1};
  if (stdoutFd) {
    if (::pipe(pipeFd) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or reading to the end would never finish after the child
  // exits. The caller owns the read end and closes it.
  if (stdoutFd) {
    ::close(pipeFd[1]);
    *stdoutFd = pipeFd[0];
  }
  return pid;
}

// A child ended by SIGKILL (9) gives 137; a failed wait gives -1.
int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void DeviceTest::SetUp() {
  dev_ = MakeDevice("fs");
  fs_ = dev_ + "/fs";
}

void RegisterFilter(const std::u16string& volume, const std::u16string& library) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, FSD_FILTER_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the closing zero: "fstestlog.dll" is (13 + 1) * 2 = 28. A
  // failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_EQ(RegSetValueExW(key, volume.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                           DWORD((library.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace fstest
