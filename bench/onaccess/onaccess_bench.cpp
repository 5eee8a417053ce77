// Opens and reads N small clean files (default 10,000) on a device whose root volume
// carries the on-access filter, with on-access off (fOnAccessEnable 0) and on, a first and
// a second pass each, then one file opened N times (verdict cache hits); prints opens per
// second and the on/off ratio per pass.
// Usage: bench_onaccess [files]   (QNZ_OUT_DIR names the build output, as for the tests)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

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

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? atoi(argv[1]) : 10000;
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
  if (fsf::InstallFilterRegistration() != 0) return 1;
  PlatFsCardsChanged();
  const long kvorn = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
  for (int i = 0; i < 1000 && !qnztest::KvornChannelExists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const char* hold[] = {"hold", nullptr};
  PlatDeviceSpawn(dir, "fsf_helper.exe", hold);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  SetOnAccess(0);
  const double off1 = Pass(files), off2 = Pass(files), offSame = Pass(files, true);
  SetOnAccess(fsf::kOnAccessOn);
  const double on1 = Pass(files), on2 = Pass(files), onSame = Pass(files, true);
  printf("files %d\n", files);
  printf("off   first %.0f opens/s  second %.0f opens/s\n", off1, off2);
  printf("on    first %.0f opens/s  second %.0f opens/s\n", on1, on2);
  printf("cost  first %.2fx  second (warm) %.2fx  (target warm <= 1.10x)\n", off1 / on1, off2 / on2);
  // One file opened again and again: the verdict cache answers, so this is the filter's own cost.
  printf("same file  off %.0f opens/s  on %.0f opens/s  cost %.2fx\n", offSame, onSame, offSame / onSame);
  (void)kvorn;
  PlatDeviceStopAll(dir);
  PlatFsHostStop();
  return 0;
}
