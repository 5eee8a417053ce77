// Opens and reads N small clean files (default 10,000, two alike sets) on a device: with no
// filter on the root volume, then with the on-access filter: a first pass with on-access off
// and one with it on, then warm rounds of an off pass and an on pass in turn (the verdict
// cache holds the on pass's files), and the same for one file opened N times; prints opens
// per second, the device host's CPU time per open and the on/off ratios.
// Usage: bench_onaccess [files] [rounds]   (QNZ_OUT_DIR names the build output, as for the
// tests)
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/kvorn_channel.h"
#include "fsfilter_install.h"
#include "fsfilter_limits.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"

namespace {

void SetOnAccess(DWORD v) {
  HKEY key = nullptr;
  DWORD d = 0;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, FSF_PRODUCT_KEY, 0, nullptr, 0, 0, nullptr, &key, &d);
  RegSetValueExW(key, FSF_VALUE_ON_ACCESS, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegFlushKey(key);
  RegCloseKey(key);
}

// CPU time the device host (where the filter runs) has used, summed over its threads, in ns.
uint64_t HostCpuNs() {
  const std::string tasks = "/proc/" + std::to_string(PlatFsHostPid()) + "/task";
  uint64_t total = 0;
  if (DIR* d = opendir(tasks.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
      uint64_t ns = 0;
      if (in >> ns) total += ns;
    }
    closedir(d);
  }
  return total;
}

struct Figure {
  double rate = 0;         // opens per second (wall clock)
  double hostUs = 1e300;   // host CPU per open, in microseconds
};

// One pass over the files of set `set` ('a' or 'b'; the sets are alike), or over its first
// file again and again.
Figure Pass(int files, char set, bool sameFile = false) {
  char buf[256];
  const uint64_t cpu0 = HostCpuNs();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    const std::u16string path =
        PlatUtf8ToWide(std::string("\\bench\\") + set + "\\f" + std::to_string(sameFile ? 0 : i) + ".txt");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      fprintf(stderr, "open failed: %d\n", (int)GetLastError());
      exit(1);
    }
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Figure f;
  f.rate = files / s;
  f.hostUs = (double)(HostCpuNs() - cpu0) / 1000.0 / files;
  return f;
}

// The best of a few passes: the machine is shared, and a slow pass says more about the
// machine than about the filter.
Figure Best(int files, int passes, char set, bool sameFile = false) {
  Figure best;
  for (int i = 0; i < passes; ++i) {
    const Figure f = Pass(files, set, sameFile);
    best.rate = std::max(best.rate, f.rate);
    best.hostUs = std::min(best.hostUs, f.hostUs);
  }
  return best;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Warm passes with on-access on over set a (in the verdict cache) taken turn about with
// passes with it off over set b (never scanned, so off costs what off costs): the machine's
// load changes alike for both. Answers the best of each and the median of the round ratios.
struct Rounds {
  Figure off, on;
  double wallRatio = 0, cpuRatio = 0;
};
Rounds TakeTurns(int files, int passes, bool sameFile) {
  Rounds r;
  std::vector<double> wall, cpu;
  for (int i = 0; i < passes; ++i) {
    SetOnAccess(0);
    const Figure off = Pass(files, 'b', sameFile);
    SetOnAccess(fsf::kOnAccessOn);
    const Figure on = Pass(files, 'a', sameFile);
    r.off.rate = std::max(r.off.rate, off.rate);
    r.off.hostUs = std::min(r.off.hostUs, off.hostUs);
    r.on.rate = std::max(r.on.rate, on.rate);
    r.on.hostUs = std::min(r.on.hostUs, on.hostUs);
    wall.push_back(off.rate / on.rate);
    cpu.push_back(on.hostUs / off.hostUs);
  }
  r.wallRatio = Median(wall);
  r.cpuRatio = Median(cpu);
  return r;
}

void Row(const char* what, const Figure& first, const Figure& warm) {
  printf("%-10s first %6.0f opens/s %6.1f us host CPU/open   warm %6.0f opens/s %6.1f us host CPU/open\n", what,
         first.rate, first.hostUs, warm.rate, warm.hostUs);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? atoi(argv[1]) : 10000;
  const int passes = argc > 2 ? atoi(argv[2]) : 3;
  setenv("QNZ_FS_HOST", "1", 1);
  char dir[512];
  if (PlatDeviceCreateTemp("onaccess-bench", nullptr, dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) return 1;
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string fs = std::string(dir) + "/fs";
  if (system(("mkdir -p '" + fs + "/krt.fs' '" + fs + "/bench' && cp '" + (out ? out : ".") + "/engine/krt.sdb' '" +
              fs + "/krt.fs/'").c_str()) != 0)
    return 1;
  if (system(("mkdir -p '" + fs + "/bench/a' '" + fs + "/bench/b'").c_str()) != 0) return 1;
  for (int i = 0; i < files; ++i)
    for (const char* set : {"a", "b"})
      std::ofstream(fs + "/bench/" + set + "/f" + std::to_string(i) + ".txt") << "small clean file " << i << "\n";

  // No filter on the volume at all: what an open costs by itself.
  const Figure bare1 = Pass(files, 'a'), bare2 = Best(files, passes, 'a');

  if (fsf::InstallFilterRegistration() != 0) return 1;
  PlatFsCardsChanged();
  const long kvorn = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
  for (int i = 0; i < 1000 && !qnztest::KvornChannelExists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const char* hold[] = {"hold", nullptr};
  PlatDeviceSpawn(dir, "fsf_helper.exe", hold);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  SetOnAccess(0);
  const Figure off1 = Pass(files, 'b');
  SetOnAccess(fsf::kOnAccessOn);
  const Figure on1 = Pass(files, 'a');  // every file reaches the engine
  const Rounds warm = TakeTurns(files, passes, false);
  const Rounds same = TakeTurns(files, passes, true);
  printf("files %d; warm: %d rounds of an off pass and an on pass in turn, best of each; host CPU: the device\n"
         "host, where the filter runs\n", files, passes);
  Row("no filter", bare1, bare2);
  Row("off", off1, warm.off);
  Row("on", on1, warm.on);
  printf("cost on/off  first %.2fx (wall)  warm %.2fx (wall)  %.2fx (host CPU), medians of the rounds  (target warm <= 1.10x)\n",
         off1.rate / on1.rate, warm.wallRatio, warm.cpuRatio);
  // One file opened again and again: the verdict cache answers, so this is the filter's own cost.
  printf("same file    off %.0f opens/s %.1f us   on %.0f opens/s %.1f us   cost %.2fx (wall) %.2fx (host CPU)\n",
         same.off.rate, same.off.hostUs, same.on.rate, same.on.hostUs, same.wallRatio, same.cpuRatio);
  (void)kvorn;
  PlatDeviceStopAll(dir);
  PlatFsHostStop();
  return 0;
}
