// Cost of the platform's small calls a scanner makes per file: attribute and search of
// one name, open+size+close (in-process and through the device host), a registry value
// read and a device setting read, in µs a call.
//   platform_calls_bench [ROUNDS]   (default 20000)
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "qnzplat/platform.h"

namespace {

// Prepares a temporary device with one small file, a device.conf and a registry value, then times
// single calls against them in tight loops. FileCalls runs twice, first with QNZ_FS_HOST unset and
// then with it set to 1, so the two printed blocks compare line by line. The registry, setting and
// plain stat figures follow once the host is stopped and the variable cleared.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <typename F>
void Measure(const char* what, int rounds, F&& call) {
  // One untimed call keeps first-use costs out of the average.
  call();  // warm
  double t0 = Now();
  for (int i = 0; i < rounds; ++i) call();
  // Total seconds become microseconds per call: 20000 rounds in 0.05 s print as 2.50.
  std::printf("  %-34s %8.2f us\n", what, (Now() - t0) * 1e6 / rounds);
}

// The file calls a scanner makes per file.
void FileCalls(int rounds) {
  Measure("GetFileAttributesW", rounds, [] { GetFileAttributesW(u"\\sample.txt"); });
  Measure("GetFileAttributesW (missing)", rounds, [] { GetFileAttributesW(u"\\missing.txt"); });
  Measure("FindFirstFileW + FindClose", rounds, [] {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(u"\\sample.txt", &d);
    // Each handle is closed inside the timed call, so the figure covers the pair and handles do
    // not pile up over the rounds.
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  });
  Measure("CreateFileW + GetFileSize + Close", rounds, [] {
    HANDLE h = CreateFileW(u"\\sample.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      GetFileSize(h, nullptr);
      CloseHandle(h);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 20000;
  // atoi gives 0 for text that is no number, and this also keeps the division in Measure away from
  // zero.
  if (rounds <= 0) rounds = 20000;
  const char* tmp = getenv("QNZ_TEST_TMP");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/callsbench-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/fs").c_str(), 0755);
  if (FILE* f = fopen((dir + "/fs/sample.txt").c_str(), "wb")) {
    fputs("a small file\n", f);
    fclose(f);
  }
  if (FILE* f = fopen((dir + "/device.conf").c_str(), "wb")) {
    fputs("os_version=5.1.1700\nlang_id=0x0409\n", f);
    fclose(f);
  }
  unsetenv("QNZ_FS_HOST");
  if (PlatAttachDevice(dir.c_str()) != 0) return 1;
  HKEY key = nullptr;
  DWORD value = 7;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_SUCCESS ||
      RegSetValueExW(key, u"Value", 0, REG_DWORD, (const BYTE*)&value, sizeof value) != ERROR_SUCCESS)
    return 1;

  // Pass 0 relies on the unsetenv above; pass 1 sets the variable, which then stays set until
  // after the loop.
  for (int host = 0; host < 2; ++host) {
    if (host) setenv("QNZ_FS_HOST", "1", 1);
    std::printf("platform calls, %s, %d rounds\n", host ? "through the device host" : "in-process manager", rounds);
    FileCalls(rounds);
  }
  PlatFsHostStop();
  unsetenv("QNZ_FS_HOST");
  std::printf("other calls\n");
  Measure("RegQueryValueExW", rounds, [key] {
    // size is both input and output of the query, so it is set afresh for every call.
    DWORD v = 0, size = sizeof v;
    RegQueryValueExW(key, u"Value", nullptr, nullptr, (BYTE*)&v, &size);
  });
  Measure("PlatDeviceSetting", rounds, [] {
    char out[64];
    PlatDeviceSetting("lang_id", out, sizeof out);
  });
  struct stat st;
  std::string plain = dir + "/fs/sample.txt";
  Measure("plain Linux stat", rounds, [&] { stat(plain.c_str(), &st); });
  RegCloseKey(key);
  std::string cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
