// Small files through the device file layer: a search of each folder, then for every file
// its attributes, open, size, a read of the whole file and close, in-process and through
// the device host, in files/s and the ratio host / in-process.
//   platform_smallfiles_bench [FILES]   (default 10000, 1-64 KiB each, 100 to a folder)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qnzplat/platform.h"

namespace {

constexpr int kPerFolder = 100;
constexpr int kRounds = 3;

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::u16string Wide(const std::string& s) { return PlatUtf8ToWide(s); }

// One pass over the tree as a scanner makes it; answers files/s (0 on a failed call).
double Pass(int folders, size_t expectFiles) {
  std::vector<char> buf(64 * 1024);
  size_t files = 0;
  double t0 = Now();
  for (int d = 0; d < folders; ++d) {
    std::u16string dir = Wide("\\t\\d" + std::to_string(d));
    WIN32_FIND_DATAW fd;
    HANDLE s = FindFirstFileW((dir + u"\\*").c_str(), &fd);
    if (s == INVALID_HANDLE_VALUE) return 0;
    do {
      std::u16string path = dir + u"\\" + fd.cFileName;
      if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
      HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return 0;
      DWORD size = GetFileSize(h, nullptr);
      DWORD got = 0;
      if (size == INVALID_FILE_SIZE || !ReadFile(h, buf.data(), size, &got, nullptr) || got != size) return 0;
      CloseHandle(h);
      ++files;
    } while (FindNextFileW(s, &fd));
    FindClose(s);
  }
  double t = Now() - t0;
  if (files != expectFiles) fprintf(stderr, "saw %zu files of %zu\n", files, expectFiles);
  return double(files) / t;
}

double Best(int folders, size_t files) {
  double best = 0;
  for (int i = 0; i < kRounds; ++i) {
    double v = Pass(folders, files);
    if (v > best) best = v;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 10000;
  if (count <= 0 || count > 1000000) count = 10000;
  const char* tmp = getenv("QNZ_TEST_TMP");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/smallfiles-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/fs").c_str(), 0755);
  mkdir((dir + "/fs/t").c_str(), 0755);
  int folders = (count + kPerFolder - 1) / kPerFolder;
  std::vector<char> data(64 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  unsigned seed = 1;
  for (int i = 0; i < count; ++i) {
    std::string folder = dir + "/fs/t/d" + std::to_string(i / kPerFolder);
    if (i % kPerFolder == 0) mkdir(folder.c_str(), 0755);
    seed = seed * 1103515245u + 12345u;
    size_t size = 1024 + (seed >> 8) % (63 * 1024);
    int fd = open((folder + "/f" + std::to_string(i) + ".bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data.data(), size) != ssize_t(size)) return 1;
    close(fd);
  }
  if (PlatAttachDevice(dir.c_str()) != 0) return 1;
  unsetenv("QNZ_FS_HOST");
  Pass(folders, size_t(count));  // warm the page cache for both alike
  double local = Best(folders, size_t(count));
  setenv("QNZ_FS_HOST", "1", 1);
  double host = Best(folders, size_t(count));
  printf("small files (%d of 1-64 KiB): search, attributes, open, size, read, close; best of %d\n", count, kRounds);
  printf("  in-process    %8.0f files/s\n", local);
  printf("  device host   %8.0f files/s  ratio %.2f\n", host, local > 0 ? host / local : 0.0);
  PlatFsHostStop();
  std::string cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
