// Scan benchmark: kvorn's start-up time, small files per second and large-file MB/s with the
// default signature set, kvorn's resident memory, and a plain read of the same corpus.
//   scan_bench [SMALL_FILES] [LARGE_MIB] [--no-antispam]   (defaults 10000 and 256)
// --no-antispam leaves krt.asd off the device, to show the classifier's share.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/kvorn_channel.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "channel/channel.h"
#include "channel/wire_client.h"
#include "channel/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

using qnztest::RequestWords;
using qnztest::StandardTestFileBytes;

// One client end kept for the whole run, as an engine client keeps it: every request
// claims the channel again with its hello.
struct Client {
  ShmChannelConfig* config = nullptr;
  ShmClient* end = nullptr;
  ShmConnection* connection = nullptr;
  void Close() {
    if (connection) ShmClose(connection);
    ShmClientClose(end);
    ShmChannelConfigFree(config);
    *this = Client{};
  }
};
Client g_client;

// One request and its reply; empty when none came.
std::vector<uint8_t> Request(const std::vector<uint8_t>& payload, uint32_t waitMs) {
  std::vector<uint8_t> reply;
  Client& k = g_client;
  if (!k.end) {
    k.config = ShmChannelConfigNew(nullptr);
    if (!k.config) return reply;
    k.config->link.clientWaitMs = waitMs;
    k.config->link.claimWaitMs = waitMs;
    k.end = ShmClientOpen(k.config);
    if (!k.end) {
      k.Close();
      return reply;
    }
  }
  if (!k.connection) k.connection = ShmClientFirstConnect(k.end);
  ShmConnection* c = k.connection;
  uint8_t* answer = nullptr;
  uint32_t n = 0;
  if (WireRequestOn(c, payload.data(), (uint32_t)payload.size(), &answer, &n) == 0) reply.assign(answer, answer + n);
  if (c) IpcFree(c, answer);
  if (c) ShmRelease(c);
  // A failed exchange starts over with a new end.
  if (reply.empty()) k.Close();
  return reply;
}

// Detections of one file, or -1 when the scan failed.
int ScanFile(const std::string& engineName) {
  std::vector<uint8_t> p = RequestWords({KRT_REQ_SCAN_FILE, 1, 7, (int32_t)engineName.size()});
  p.insert(p.end(), engineName.begin(), engineName.end());
  const std::vector<uint8_t> r = Request(p, 600000);
  if (r.size() < KRT_REPLY_SCAN_HEADER_SIZE || IpcGetI32(r.data() + 4) != 0) return -1;
  return IpcGetI32(r.data() + 12);
}

long ResidentKiB(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  return -1;
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Reads a file the plain way; answers the bytes read.
uint64_t PlainRead(const std::string& path) {
  static std::vector<char> buffer(1 << 20);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  uint64_t total = 0;
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += (uint64_t)n;
  close(fd);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int smallFiles = argc > 1 ? atoi(argv[1]) : 10000;
  const int largeMiB = argc > 2 ? atoi(argv[2]) : 256;
  const bool antispam = !(argc > 3 && !strcmp(argv[3], "--no-antispam"));
  const char* out = getenv("QNZ_OUT_DIR");
  std::string outDir = out && *out ? out : "";
  if (outDir.empty()) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    outDir = std::string(self);
    outDir = outDir.substr(0, outDir.rfind('/')) + "/../out";
  }
  char dir[512];
  if (PlatDeviceCreateTemp("scan-bench", outDir.c_str(), dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) {
    fprintf(stderr, "scan_bench: cannot create a device\n");
    return 1;
  }
  const std::string fs = std::string(dir) + "/fs";
  mkdir((fs + "/krt.fs").c_str(), 0755);
  for (const char* f : {"krt.sdb", "krt.asd"}) {
    if (!antispam && !strcmp(f, "krt.asd")) continue;
    std::ifstream in(outDir + "/engine/" + f, std::ios::binary);
    std::ofstream copy(fs + "/krt.fs/" + f, std::ios::binary);
    copy << in.rdbuf();
  }

  // The corpus: random bytes, every 500th small file carrying the test file.
  printf("corpus: %d files of 1 to 64 KiB and one of %d MiB; anti-spam data %s\n", smallFiles, largeMiB,
         antispam ? "installed" : "left out");
  const std::string corpus = fs + "/My Documents/corpus";
  mkdir(corpus.c_str(), 0755);
  std::mt19937_64 rng(12345);
  std::vector<std::string> names;
  uint64_t smallBytes = 0;
  int infected = 0;
  for (int i = 0; i < smallFiles; ++i) {
    std::string bytes((size_t)(1024 + rng() % (63 * 1024 + 1)), '\0');
    for (char& c : bytes) c = (char)rng();
    if (i % 500 == 0) {
      const std::string t = StandardTestFileBytes();
      bytes.replace(bytes.size() / 2 > t.size() ? bytes.size() / 2 - t.size() : 0, t.size(), t);
      ++infected;
    }
    names.push_back("f" + std::to_string(i) + ".bin");
    WriteFile(corpus + "/" + names.back(), bytes);
    smallBytes += bytes.size();
  }
  {
    std::ofstream big(corpus + "/large.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int m = 0; m < largeMiB; ++m) {
      for (size_t k = 0; k < block.size(); k += 8) {
        const uint64_t v = rng();
        memcpy(&block[k], &v, 8);
      }
      big.write(block.data(), (std::streamsize)block.size());
    }
  }

  const auto started = Clock::now();
  const long pid = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
  if (pid <= 0) {
    fprintf(stderr, "scan_bench: kvorn does not start\n");
    return 1;
  }
  while (Request(RequestWords({KRT_REQ_ENGINE_INFO}), 600000).empty()) {
    if (Seconds(started) > 30) {
      fprintf(stderr, "scan_bench: kvorn does not serve\n");
      PlatDeviceStopAll(dir);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  printf("kvorn start-up (process start to first request served): %.1f ms\n", Seconds(started) * 1000);
  printf("kvorn resident memory after start: %ld KiB\n", ResidentKiB(pid));

  auto t = Clock::now();
  int found = 0, failed = 0;
  for (const std::string& n : names) {
    const int r = ScanFile("\\My Documents\\corpus\\" + n);
    if (r < 0) ++failed;
    else found += r;
  }
  const double smallSeconds = Seconds(t);
  printf("small files through kvorn: %.0f files/s, %.1f MB/s (%d detections of %d planted, %d failed)\n",
         smallFiles / smallSeconds, smallBytes / 1e6 / smallSeconds, found, infected, failed);

  t = Clock::now();
  const int largeResult = ScanFile("\\My Documents\\corpus\\large.bin");
  const double largeSeconds = Seconds(t);
  printf("large file through kvorn: %.1f MB/s (%s)\n", (double)largeMiB * 1048576 / 1e6 / largeSeconds,
         largeResult < 0 ? "failed" : "scanned");
  printf("kvorn resident memory after the scans: %ld KiB\n", ResidentKiB(pid));

  t = Clock::now();
  uint64_t plain = 0;
  for (const std::string& n : names) plain += PlainRead(corpus + "/" + n);
  const double plainSmall = Seconds(t);
  t = Clock::now();
  plain += PlainRead(corpus + "/large.bin");
  const double plainLarge = Seconds(t);
  printf("plain read: %.0f small files/s (kvorn takes %.1fx as long), large file %.1f MB/s (kvorn takes %.1fx)\n",
         smallFiles / plainSmall, smallSeconds / plainSmall, (double)largeMiB * 1048576 / 1e6 / plainLarge,
         largeSeconds / plainLarge);

  Request(RequestWords({KRT_REQ_STOP}), 10000);
  DWORD code = 0;
  PlatDeviceWait(pid, 10000, &code);
  PlatDeviceStopAll(dir);
  const std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "scan_bench: %s stays\n", dir);
  return 0;
}
