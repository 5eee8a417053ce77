// Walk benchmark: a tree of small files on a storage card, walked and scanned through
// QNVSeng with the clean-name cache off and on, against the direct request 9 rate of the
// same files through the transport.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "krt_transport.h"
#include "qnvseng.h"
#include "qnzplat/devtool.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kFiles = 20000;
const int kPerFolder = 200;
// The first folders hold 4,000 names, fewer than the cache holds at this name length.
const int kPartFolders = 20;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void SetOnAccess(DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\Quendra Mobile", 0, nullptr, 0, 0, nullptr, &key, &disposition);
  RegSetValueExW(key, u"fOnAccessEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

int CountFile(void* user, PathRecord*) {
  ++*static_cast<long*>(user);
  return -1;
}

// Walks the first `folders` folders of the card (all of them when 0); files per second.
double Walk(QnvApi& api, QnvSession* s, int folders, long* files) {
  *files = 0;
  api.QnvSetFileCallback(s, CountFile, files);
  const auto t = Clock::now();
  if (folders == 0) {
    api.QnvRunScanDirectory(s, u"\\BenchCard\\", KRT_WALK_DEPTH);
  } else {
    for (int i = 0; i < folders; ++i) {
      std::u16string path = u"\\BenchCard\\f";
      for (char c : std::to_string(i)) path += (char16_t)c;
      api.QnvRunScanDirectory(s, path.c_str(), KRT_WALK_DEPTH);
    }
  }
  return *files / Seconds(t);
}

}  // namespace

int main() {
  char dir[512];
  if (PlatDeviceCreateTemp("walkbench", nullptr, dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) {
    fprintf(stderr, "walk_bench: cannot make a device\n");
    return 1;
  }
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string outDir = out ? out : ".";
  const std::string d = dir;
  if (system(("mkdir -p '" + d + "/fs/krt.fs' && cp '" + outDir + "/engine/krt.sdb' '" + d + "/fs/krt.fs/'").c_str()) != 0) {
    fprintf(stderr, "walk_bench: no out/engine/krt.sdb\n");
    return 1;
  }
  const std::string card = d + "/cards/BenchCard";
  std::vector<std::u16string> names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = "f" + std::to_string(i / kPerFolder);
    if (i % kPerFolder == 0) system(("mkdir -p '" + card + "/" + folder + "'").c_str());
    const std::string name = folder + "/file" + std::to_string(i) + ".txt";
    std::ofstream(card + "/" + name) << "small clean file number " << i << "\n";
    std::u16string wide = u"\\BenchCard\\";
    for (char c : name) wide += c == '/' ? u'\\' : (char16_t)c;
    names.push_back(wide);
  }
  PlatSetDeviceSetting("storage_cards", "BenchCard=");
  PlatFsCardsChanged();
  const long kvorn = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
  KrtTransport* t = nullptr;
  for (int i = 0; i < 500 && !(t = KrtTransportOpen()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  QnvApi api;
  if (kvorn <= 0 || !t || QnvApiBind(&api) != 0) {
    fprintf(stderr, "walk_bench: kvorn or QNVSeng not available\n");
    return 1;
  }
  // Direct request 9 over the transport, one file after the other.
  auto start = Clock::now();
  long failures = 0;
  for (const auto& n : names) {
    char* utf7 = Utf7Encode(n.c_str(), n.size());
    KrtResultList list = {};
    if (KrtCallScanName(t, utf7, KRT_CONTENT_TYPE, KRT_SCAN_TYPE_SCAN, &list) != 0) ++failures;
    if (list.freeList) list.freeList(&list);
    free(utf7);
  }
  const double direct = names.size() / Seconds(start);
  KrtTransportClose(t);

  QnvSession* s = api.QnvOpen();
  long files = 0;
  SetOnAccess(0);
  const double off = Walk(api, s, 0, &files);
  const long walked = files;
  SetOnAccess(2);
  // A part of the tree whose names all fit in the cache, then the whole tree, which does not.
  const double partFirst = Walk(api, s, kPartFolders, &files);
  const long partFiles = files;
  const double partSecond = Walk(api, s, kPartFolders, &files);
  const double onFirst = Walk(api, s, 0, &files);
  const double onSecond = Walk(api, s, 0, &files);
  api.QnvClose(s);
  printf("walk_bench: %d files of about 30 bytes on a storage card, one client\n", kFiles);
  printf("  direct request 9:            %9.0f files/s (%ld failed)\n", direct, failures);
  printf("  walk, cache off:             %9.0f files/s (%ld files), %.1f%% of direct, %.1f us overhead a file\n", off,
         walked, 100.0 * off / direct, 1e6 / off - 1e6 / direct);
  printf("  cache on, %ld files that fit: first walk %9.0f files/s, second %9.0f files/s (%.1f x)\n", partFiles,
         partFirst, partSecond, partSecond / partFirst);
  printf("  cache on, whole tree:         first walk %9.0f files/s, second %9.0f files/s (%.1f x)\n", onFirst,
         onSecond, onSecond / onFirst);
  PlatDeviceStopAll(dir);
  system(("rm -rf '" + d + "'").c_str());
  return 0;
}
