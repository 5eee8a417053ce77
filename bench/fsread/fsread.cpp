// Reads a 64 MiB file in 8 KiB reads through the device file layer (in-process manager and
// device host) and with plain Linux reads, and prints MB/s and the ratio of each to plain.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qnzplat/platform.h"

namespace {

// Times one file under three routes in a fixed order: direct Linux reads, then CreateFileW and
// ReadFile with QNZ_FS_HOST unset, then the same calls with it set to 1. The environment variable
// is the one switch between the two layer runs, so it changes before each group of measurements.
// main builds the file and attaches the device first, and Best repeats the read passes and keeps
// the fastest.
constexpr size_t kFileBytes = 64u << 20;
constexpr size_t kReadBytes = 8192;
constexpr int kRounds = 5;

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double PlainRead(const std::string& path) {
  std::vector<char> buf(kReadBytes);
  double t0 = Now();
  int fd = ::open(path.c_str(), O_RDONLY);
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += size_t(n);
  ::close(fd);
  double t = Now() - t0;
  // A short pass is reported but still rated on the bytes it did read, so look at stderr before
  // believing a figure.
  if (total != kFileBytes) std::fprintf(stderr, "plain read short: %zu\n", total);
  return double(total) / t / 1e6;
}

double LayerRead(const char16_t* path) {
  std::vector<char> buf(kReadBytes);
  double t0 = Now();
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "open failed: error %u\n", GetLastError());
    return 0;
  }
  size_t total = 0;
  // End of file shows as a successful ReadFile with got at 0, so the loop tests both. A full pass
  // is 64 MiB / 8 KiB = 8192 reads plus that last empty one.
  DWORD got = 0;
  while (ReadFile(h, buf.data(), DWORD(buf.size()), &got, nullptr) && got) total += got;
  CloseHandle(h);
  double t = Now() - t0;
  if (total != kFileBytes) std::fprintf(stderr, "layer read short: %zu\n", total);
  return double(total) / t / 1e6;
}

// Open-and-close pairs per second (every one passes the manager, and the host's round trips).
double OpensPerSecond(const char16_t* path) {
  constexpr int kOpens = 2000;
  double t0 = Now();
  for (int i = 0; i < kOpens; ++i) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(h);
  }
  return kOpens / (Now() - t0);
}

template <typename F>
double Best(F f) {
  // Starting at 0 means a failed LayerRead, which answers 0, cannot displace a pass that worked.
  double best = 0;
  for (int i = 0; i < kRounds; ++i) {
    double v = f();
    if (v > best) best = v;
  }
  return best;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("QNZ_TEST_TMP");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fsread-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/fs").c_str(), 0755);
  std::string file = dir + "/fs/big.bin";
  {
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 64 MiB / 1 MiB gives 64 writes; kFileBytes has to stay a multiple of the block, or the file
    // ends short of the size both readers check.
    for (size_t i = 0; i < kFileBytes / block.size(); ++i)
      if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) return 1;
    ::close(fd);
  }
  if (PlatAttachDevice(dir.c_str()) != 0) return 1;
  PlainRead(file);  // warm the page cache for every contender alike
  double plain = Best([&] { return PlainRead(file); });
  ::unsetenv("QNZ_FS_HOST");
  double local = Best([] { return LayerRead(u"\\big.bin"); });
  double localOpens = OpensPerSecond(u"\\big.bin");
  ::setenv("QNZ_FS_HOST", "1", 1);
  // The spelling differs in case from big.bin on disk, so these opens depend on the layer matching
  // names without regard to case.
  double host = Best([] { return LayerRead(u"\\BIG.BIN"); });
  double hostOpens = OpensPerSecond(u"\\big.bin");
  std::printf("fsread: 64 MiB in 8 KiB reads, best of %d\n", kRounds);
  std::printf("  plain Linux read      %8.0f MB/s\n", plain);
  std::printf("  layer, in-process     %8.0f MB/s  ratio %.2f\n", local, local / plain);
  std::printf("  layer, device host    %8.0f MB/s  ratio %.2f\n", host, host / plain);
  std::printf("open+close: in-process %.0f/s, device host %.0f/s\n", localOpens, hostOpens);
  PlatFsHostStop();
  std::string cmd = "rm -rf '" + dir + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
