// Opens and reads N small clean files (default 10,000) on a device: first with no filter on
// the root volume, then with the on-access filter and on-access off (fOnAccessEnable 0),
// then on; a first pass and warm passes each (the verdict cache holds the files then), and
// one file opened N times; prints opens per second and the ratios per pass.
// Usage: bench_onaccess [files] [warm passes]   (QNZ_OUT_DIR names the build output, as for
// the tests)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

double Pass(int files, bool sameFile = false) {
  char buf[256];
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    const std::u16string path = PlatUtf8ToWide("\\bench\\f" + std::to_string(sameFile ? 0 : i) + ".txt");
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
  return files / s;
}

// The best of a few passes: the machine is shared, and a slow pass says more about the
// machine than about the filter.
double Best(int files, int passes, bool sameFile = false) {
  double best = 0;
  for (int i = 0; i < passes; ++i) best = std::max(best, Pass(files, sameFile));
  return best;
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
  for (int i = 0; i < files; ++i)
    std::ofstream(fs + "/bench/f" + std::to_string(i) + ".txt") << "small clean file " << i << "\n";

  // No filter on the volume at all: what an open costs by itself.
  const double bare1 = Pass(files), bare2 = Best(files, passes), bareSame = Best(files, passes, true);

  if (fsf::InstallFilterRegistration() != 0) return 1;
  PlatFsCardsChanged();
  const long kvorn = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
  for (int i = 0; i < 1000 && !qnztest::KvornChannelExists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const char* hold[] = {"hold", nullptr};
  PlatDeviceSpawn(dir, "fsf_helper.exe", hold);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  SetOnAccess(0);
  const double off1 = Pass(files), off2 = Best(files, passes), offSame = Best(files, passes, true);
  SetOnAccess(fsf::kOnAccessOn);
  const double on1 = Pass(files), on2 = Best(files, passes), onSame = Best(files, passes, true);
  printf("files %d (warm: best of %d passes)\n", files, passes);
  printf("no filter  first %.0f opens/s  warm %.0f opens/s\n", bare1, bare2);
  printf("off        first %.0f opens/s  warm %.0f opens/s\n", off1, off2);
  printf("on         first %.0f opens/s  warm %.0f opens/s\n", on1, on2);
  printf("cost on/off        first %.2fx  warm %.2fx  (target warm <= 1.10x)\n", off1 / on1, off2 / on2);
  printf("cost on/no filter  first %.2fx  warm %.2fx\n", bare1 / on1, bare2 / on2);
  // One file opened again and again: the verdict cache answers, so this is the filter's own cost.
  printf("same file  no filter %.0f  off %.0f  on %.0f opens/s  cost on/no filter %.2fx\n", bareSame, offSame, onSame,
         bareSame / onSame);
  (void)kvorn;
  PlatDeviceStopAll(dir);
  PlatFsHostStop();
  return 0;
}
