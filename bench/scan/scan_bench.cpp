// Scan benchmark through kvorn (request 9, one client), in one run:
//   - small files per second with the default signature set and with 1,000 and 10,000
//     generated records added (16 random bytes each, categories 0 1 7, a program that finds
//     the pattern and names it), so the per-object cost of the set size shows;
//   - small files per second in-process and through the device host, with the 1,000-record set;
//   - a large random file in MB/s, and a deflated zip entry scanned end to end beside
//     `gzip -dc` of the same deflate data;
//   - kvorn's start-up time and resident memory, and a plain read of the small files.
//   scan_bench [--quick] [--files N] [--large-mib M] [--zip-mib M] [--records A,B,..] [--rounds R]
//              [--no-host] [--no-antispam]
//   scan_bench [SMALL_FILES] [LARGE_MIB] [--no-antispam]          (the older form)
// Defaults 10,000 files, 256 MiB, 256 MiB, records 0,1000,10000 and 3 rounds (small files go
// in slices of 500, the configurations taking turns; each slice counts its best round);
// --quick is 2,000 files and 32 MiB each. --no-antispam leaves krt.asd off the device, to show
// the classifier's share. Options and output: docs/tools.md.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/kvorn_channel.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/files.h"
#include "channel/channel.h"
#include "channel/wire_client.h"
#include "channel/protocol.h"
#include "support/byte_order.h"
#include "support/crc32.h"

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

std::string OutDir() {
  const char* out = getenv("QNZ_OUT_DIR");
  if (out && *out) return out;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/')) + "/../out";
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream copy(to, std::ios::binary);
  copy << in.rdbuf();
  return in.good() && copy.good();
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (size_t i = 0; i < n; ++i) {
    h += digits[p[i] >> 4];
    h += digits[p[i] & 15];
  }
  return h;
}

constexpr uint32_t kPatternBytes = 16;
constexpr uint32_t kGeneratedKeyBase = 0x00100000u;

// The pattern of generated record k: 16 random bytes with no capitals (patterns are compared
// case-folded, and a planted copy then equals the pattern byte for byte).
std::vector<uint8_t> GeneratedPattern(uint32_t k) {
  std::mt19937_64 rng(0xB0A7u + k);
  std::vector<uint8_t> p(kPatternBytes);
  for (uint8_t& b : p) {
    b = (uint8_t)rng();
    if (b >= 'A' && b <= 'Z') b = (uint8_t)(b + 32);
  }
  return p;
}

// The record list of the default set plus `count` generated records, built into a krt.sdb by
// krtsdb. Answers the database path, or empty on failure.
std::string BuildDatabase(const std::string& outDir, const std::string& work, uint32_t count) {
  const std::string defaultDb = outDir + "/engine/krt.sdb";
  if (count == 0) return defaultDb;
  const std::string list = work + "/records-" + std::to_string(count) + ".txt";
  const std::string db = work + "/krt-" + std::to_string(count) + ".sdb";
  if (system(("'" + outDir + "/krtsdb' list '" + defaultDb + "' > '" + list + "'").c_str()) != 0) return "";
  std::ofstream out(list, std::ios::app);
  for (uint32_t k = 0; k < count; ++k) {
    const std::vector<uint8_t> p = GeneratedPattern(k);
    std::string literal;
    for (uint8_t b : p) literal += "\\x" + Hex(&b, 1);
    char head[64];
    snprintf(head, sizeof head, "record 0x%08x\n", kGeneratedKeyBase + k);
    out << head << "  categories 0 1 7\n  name Bench.Generated." << k << "\n  pattern-hex 0 0 " << Hex(p.data(), p.size())
        << "\n  program-asm\n        findfa 0, 1, \"" << literal << "\"\n        jcc !m, done\n"
        << "        crcname 0, " << Crc32(p.data(), p.size()) << ", " << kPatternBytes << ", \"Bench.Generated." << k
        << "\"\ndone:   halt\n  end-program\nend\n";
  }
  out.close();
  // One 160-byte block a record with room to spare; inodes for every record.
  const uint64_t inodes = count + 64;
  const uint64_t size = inodes * (8 + 2) + (uint64_t)count * 2 * 160 + 204800;
  const std::string cmd = "'" + outDir + "/krtsdb' build '" + db + "' '" + list + "' --size " + std::to_string(size) +
                          " --inodes " + std::to_string(inodes) + " > /dev/null";
  return system(cmd.c_str()) == 0 ? db : "";
}

// One kvorn process on the device, started with the file calls in-process or through the host.
struct Kvorn {
  long pid = 0;
  double startMs = 0;
  bool Start(const char* dir, bool host) {
    setenv("QNZ_FS_HOST", host ? "1" : "0", 1);
    const auto started = Clock::now();
    pid = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
    if (pid <= 0) return false;
    while (Request(RequestWords({KRT_REQ_ENGINE_INFO}), 600000).empty()) {
      if (Seconds(started) > 30) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    startMs = Seconds(started) * 1000;
    return true;
  }
  void Stop() {
    if (pid <= 0) return;
    Request(RequestWords({KRT_REQ_STOP}), 10000);
    g_client.Close();
    DWORD code = 0;
    PlatDeviceWait(pid, 10000, &code);
    pid = 0;
  }
};

struct SmallRun {
  double seconds = 0;
  int found = 0, failed = 0;
};

SmallRun ScanSmall(const std::vector<std::string>& names, size_t from, size_t to) {
  SmallRun r;
  const auto t = Clock::now();
  for (size_t i = from; i < to; ++i) {
    const int d = ScanFile("\\My Documents\\corpus\\" + names[i]);
    if (d < 0) ++r.failed;
    else r.found += d;
  }
  r.seconds = Seconds(t);
  return r;
}

// Pseudo-text: words and numbers, so the deflate stream has a ratio near real documents.
void FillText(std::mt19937_64& rng, std::vector<uint8_t>& block) {
  static const char* const words[] = {"the ", "device ", "engine ", "scan ", "signature ", "of ", "and ",
                                      "record ", "file ", "archive ", "window ", "to ", "a ", "in ", "\n"};
  size_t at = 0;
  while (at < block.size()) {
    const uint64_t r = rng();
    std::string piece = (r & 7) == 0 ? std::to_string(r >> 40) + " " : words[(r >> 8) % 15];
    for (char c : piece) {
      if (at == block.size()) break;
      block[at++] = (uint8_t)c;
    }
  }
}

// Writes DIR/big.zip (one deflated entry of mib MiB, the test file in its last MiB) and
// DIR/big.gz holding the same deflate stream, so both decoders inflate the very same bytes.
// Answers 0 or -1.
int WriteDeflated(const std::string& zipPath, const std::string& gzPath, int mib, uint64_t* packedOut) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
  std::mt19937_64 rng(777);
  std::vector<uint8_t> block(1 << 20), packed;
  std::vector<uint8_t> out(1 << 20);
  uint32_t crc = 0;
  const uint64_t total = (uint64_t)mib << 20;
  for (int m = 0; m <= mib; ++m) {
    const bool last = m == mib;
    if (!last) {
      FillText(rng, block);
      // The test file near the entry's end: a detection shows the whole entry was inflated.
      if (m == mib - 1) {
        const std::string t = StandardTestFileBytes();
        memcpy(block.data() + block.size() - 4096, t.data(), t.size());
      }
      crc = Crc32Update(crc, block.data(), block.size());
    }
    z.next_in = last ? nullptr : block.data();
    z.avail_in = last ? 0 : (uInt)block.size();
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  *packedOut = packed.size();
  if (packed.size() >= 0xFFFFFFFFull || total >= 0xFFFFFFFFull) return -1;

  const std::string name = "big.txt";
  uint8_t local[30] = {}, central[46] = {}, end[22] = {};
  StoreLe32(local, 0x04034b50u);
  StoreLe16(local + 4, 20);
  StoreLe16(local + 8, 8);
  StoreLe16(local + 12, 0x21);
  StoreLe32(local + 14, crc);
  StoreLe32(local + 18, (uint32_t)packed.size());
  StoreLe32(local + 22, (uint32_t)total);
  StoreLe16(local + 26, (uint16_t)name.size());
  StoreLe32(central, 0x02014b50u);
  StoreLe16(central + 4, 20);
  StoreLe16(central + 6, 20);
  StoreLe16(central + 10, 8);
  StoreLe16(central + 14, 0x21);
  StoreLe32(central + 16, crc);
  StoreLe32(central + 20, (uint32_t)packed.size());
  StoreLe32(central + 24, (uint32_t)total);
  StoreLe16(central + 28, (uint16_t)name.size());
  const uint64_t centralAt = sizeof local + name.size() + packed.size();
  StoreLe32(end, 0x06054b50u);
  StoreLe16(end + 8, 1);
  StoreLe16(end + 10, 1);
  StoreLe32(end + 12, (uint32_t)(sizeof central + name.size()));
  StoreLe32(end + 16, (uint32_t)centralAt);
  {
    std::ofstream zip(zipPath, std::ios::binary);
    zip.write((const char*)local, sizeof local).write(name.data(), (std::streamsize)name.size());
    zip.write((const char*)packed.data(), (std::streamsize)packed.size());
    zip.write((const char*)central, sizeof central).write(name.data(), (std::streamsize)name.size());
    zip.write((const char*)end, sizeof end);
    if (!zip.good()) return -1;
  }
  const uint8_t gzHead[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  uint8_t gzTail[8];
  StoreLe32(gzTail, crc);
  StoreLe32(gzTail + 4, (uint32_t)total);
  std::ofstream gz(gzPath, std::ios::binary);
  gz.write((const char*)gzHead, sizeof gzHead);
  gz.write((const char*)packed.data(), (std::streamsize)packed.size());
  gz.write((const char*)gzTail, sizeof gzTail);
  return gz.good() ? 0 : -1;
}

struct Options {
  int smallFiles = 10000;
  int largeMiB = 256;
  int zipMiB = 256;
  bool antispam = true;
  bool host = true;
  int rounds = 3;
  std::vector<uint32_t> records{0, 1000, 10000};
};

bool ParseOptions(int argc, char** argv, Options* o) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--quick") {
      o->smallFiles = 2000;
      o->largeMiB = o->zipMiB = 32;
    } else if (a == "--rounds" && more) {
      o->rounds = atoi(argv[++i]);
    } else if (a == "--no-host") {
      o->host = false;
    } else if (a == "--no-antispam") {
      o->antispam = false;
    } else if (a == "--files" && more) {
      o->smallFiles = atoi(argv[++i]);
    } else if (a == "--large-mib" && more) {
      o->largeMiB = atoi(argv[++i]);
    } else if (a == "--zip-mib" && more) {
      o->zipMiB = atoi(argv[++i]);
    } else if (a == "--records" && more) {
      o->records.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        o->records.push_back((uint32_t)strtoul(list.substr(at, comma - at).c_str(), nullptr, 10));
        at = comma + 1;
      }
    } else if (a[0] != '-' && positional < 2) {
      (positional++ == 0 ? o->smallFiles : o->largeMiB) = atoi(a.c_str());
    } else {
      return false;
    }
  }
  return o->smallFiles > 0 && o->rounds > 0 && o->largeMiB >= 0 && o->zipMiB >= 0 && !o->records.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    fprintf(stderr,
            "usage: scan_bench [--quick] [--files N] [--large-mib M] [--zip-mib M] [--records A,B,..] "
            "[--rounds R] [--no-host] [--no-antispam]\n");
    return 2;
  }
  const std::string outDir = OutDir();
  char dir[512];
  if (PlatDeviceCreateTemp("scan-bench", outDir.c_str(), dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) {
    fprintf(stderr, "scan_bench: cannot create a device\n");
    return 1;
  }
  const std::string fs = std::string(dir) + "/fs";
  const std::string engineDir = fs + "/krt.fs";
  // Installed as the product's installer does, so the engine environment lets a large entry
  // be decoded through the swap file; each configuration then puts its own krt.sdb there.
  if (PlatDeviceInstallEngine(dir, (outDir + "/engine").c_str()) != 0) {
    fprintf(stderr, "scan_bench: cannot install the engine files\n");
    PlatDeviceStopAll(dir);
    return 1;
  }
  if (!opt.antispam) unlink((engineDir + "/krt.asd").c_str());
  const std::string work = std::string(dir) + "/bench";
  mkdir(work.c_str(), 0755);

  uint32_t mostRecords = 0;
  for (uint32_t n : opt.records) mostRecords = n > mostRecords ? n : mostRecords;
  std::vector<std::string> databases;
  for (uint32_t n : opt.records) {
    databases.push_back(BuildDatabase(outDir, work, n));
    if (databases.back().empty()) {
      fprintf(stderr, "scan_bench: cannot build a database with %u generated records\n", n);
      PlatDeviceStopAll(dir);
      return 1;
    }
  }

  // The corpus: random bytes; every 500th small file carries the test file, and every 1000th
  // (from the 250th) the pattern of generated record i / 1000, which sets of that many
  // records detect.
  printf("corpus: %d files of 1 to 64 KiB, one random file of %d MiB, one zip entry of %d MiB; anti-spam data %s\n",
         opt.smallFiles, opt.largeMiB, opt.zipMiB, opt.antispam ? "installed" : "left out");
  const std::string corpus = fs + "/My Documents/corpus";
  mkdir(corpus.c_str(), 0755);
  std::mt19937_64 rng(12345);
  std::vector<std::string> names;
  uint64_t smallBytes = 0;
  int infected = 0;
  std::vector<uint32_t> plantedRecords;
  for (int i = 0; i < opt.smallFiles; ++i) {
    std::string bytes((size_t)(1024 + rng() % (63 * 1024 + 1)), '\0');
    for (size_t k = 0; k < bytes.size(); k += 8) {
      const uint64_t v = rng();
      memcpy(&bytes[k], &v, std::min<size_t>(8, bytes.size() - k));
    }
    if (i % 500 == 0) {
      const std::string t = StandardTestFileBytes();
      bytes.replace(bytes.size() / 2 > t.size() ? bytes.size() / 2 - t.size() : 0, t.size(), t);
      ++infected;
    } else if (i % 1000 == 250) {
      const std::vector<uint8_t> p = GeneratedPattern((uint32_t)(i / 1000));
      memcpy(&bytes[bytes.size() / 3], p.data(), p.size());
      plantedRecords.push_back((uint32_t)(i / 1000));
    }
    names.push_back("f" + std::to_string(i) + ".bin");
    WriteFile(corpus + "/" + names.back(), bytes);
    smallBytes += bytes.size();
  }
  {
    std::ofstream big(corpus + "/large.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int m = 0; m < opt.largeMiB; ++m) {
      for (size_t k = 0; k < block.size(); k += 8) {
        const uint64_t v = rng();
        memcpy(&block[k], &v, 8);
      }
      big.write(block.data(), (std::streamsize)block.size());
    }
  }
  uint64_t zipPacked = 0;
  const bool zipMade =
      opt.zipMiB > 0 && WriteDeflated(corpus + "/big.zip", work + "/big.gz", opt.zipMiB, &zipPacked) == 0;
  auto expectedFor = [&](uint32_t records) {
    int planted = infected;
    for (uint32_t k : plantedRecords) planted += k < records ? 1 : 0;
    return planted;
  };

  // The corpus is scanned in slices; for each slice the configurations take turns, each with
  // its own kvorn, and this R times, so load on a shared machine falls on all of them alike.
  // A configuration's time is the sum over the slices of its best (median) time for the slice.
  struct Config {
    size_t database;
    bool host;
    std::vector<std::vector<double>> seconds;  // [slice][round]
    int found = 0, failed = 0;                 // of the first round
  };
  std::vector<Config> configs;
  size_t hostSet = 0;
  for (size_t d = 0; d < databases.size(); ++d) {
    configs.push_back({d, false, {}});
    if (opt.records[d] == 1000) hostSet = d;
  }
  if (opt.host) configs.push_back({hostSet, true, {}});
  const size_t sliceFiles = 500;
  const size_t slices = (names.size() + sliceFiles - 1) / sliceFiles;
  for (Config& c : configs) c.seconds.assign(slices, {});
  Kvorn kvorn;
  bool failedStart = false;
  bool shownStart = false, shownLargest = false;
  for (int round = 0; round < opt.rounds && !failedStart; ++round) {
    for (size_t slice = 0; slice < slices && !failedStart; ++slice) {
      for (Config& c : configs) {
        if (!CopyFile(databases[c.database], engineDir + "/krt.sdb") || !kvorn.Start(dir, c.host)) {
          fprintf(stderr, "scan_bench: kvorn does not serve with %u records%s\n", opt.records[c.database],
                  c.host ? " through the device host" : "");
          failedStart = true;
          break;
        }
        if (!shownStart) {
          printf("kvorn start-up (process start to first request served): %.1f ms\n", kvorn.startMs);
          printf("kvorn resident memory after start: %ld KiB\n", ResidentKiB(kvorn.pid));
          shownStart = true;
        }
        const size_t to = std::min(names.size(), (slice + 1) * sliceFiles);
        const SmallRun r = ScanSmall(names, slice * sliceFiles, to);
        c.seconds[slice].push_back(r.seconds);
        if (round == 0) {
          c.found += r.found;
          c.failed += r.failed;
        }
        if (!shownLargest && !c.host && opt.records[c.database] == mostRecords) {
          printf("kvorn resident memory with %u records after scanning: %ld KiB\n", mostRecords, ResidentKiB(kvorn.pid));
          shownLargest = true;
        }
        kvorn.Stop();
      }
    }
  }
  if (opt.host) PlatFsHostStop();
  const double files = (double)names.size();
  auto best = [files](const Config& c) {
    double total = 0;
    for (const std::vector<double>& t : c.seconds) total += *std::min_element(t.begin(), t.end());
    return files / total;
  };
  auto median = [files](const Config& c) {
    double total = 0;
    for (std::vector<double> t : c.seconds) {
      std::sort(t.begin(), t.end());
      total += t[t.size() / 2];
    }
    return files / total;
  };
  std::vector<double> rates;
  if (!failedStart) {
    printf("small files, best of %d rounds per slice of %zu files (median), by generated records added to the default "
           "set:\n",
           opt.rounds, sliceFiles);
    const double first = best(configs.front());
    for (const Config& c : configs) {
      const uint32_t n = opt.records[c.database];
      printf("  %-13s +%5u records: %6.0f files/s (%6.0f), %6.1f MB/s; %d detections of %d planted, %d failed; "
             "%.2f of the first\n",
             c.host ? "device host," : "in-process,", n, best(c), median(c), smallBytes / 1e6 * best(c) / opt.smallFiles,
             c.found, expectedFor(n), c.failed, best(c) / first);
      if (!c.host) rates.push_back(best(c));
    }
    if (rates.size() > 1)
      printf("target: the %u-record rate at least 0.8 of the default set's: %.2f, %s\n", mostRecords,
             rates.back() / rates.front(), rates.back() >= 0.8 * rates.front() ? "met" : "not met");
    const double thousand = opt.records[hostSet] == 1000 ? best(configs[hostSet]) : 0;
    printf("target: 5000 small files/s in-process with +1000 records: %s\n",
           thousand == 0 ? "not measured" : thousand >= 5000 ? "met" : "not met");
    if (opt.host) {
      const double ratio = best(configs.back()) / best(configs[hostSet]);
      printf("target: through the device host at least 0.8 of in-process (+%u records): %.2f, %s\n",
             opt.records[hostSet], ratio, ratio >= 0.8 ? "met" : "not met");
    }
  }

  // Large objects, default set, in-process.
  CopyFile(databases[0], engineDir + "/krt.sdb");
  double largeSeconds = 0;
  if (!failedStart && kvorn.Start(dir, false)) {
    // Best of the rounds here too, kvorn and gzip taking turns.
    int largeResult = 0, zipResult = 0, gz = 0;
    double zipSeconds = 1e30, gzSeconds = 1e30;
    largeSeconds = 1e30;
    for (int round = 0; round < opt.rounds; ++round) {
      auto t = Clock::now();
      if (opt.largeMiB > 0) {
        largeResult |= ScanFile("\\My Documents\\corpus\\large.bin") < 0 ? -1 : 0;
        largeSeconds = std::min(largeSeconds, Seconds(t));
      }
      if (opt.zipMiB > 0 && zipMade) {
        t = Clock::now();
        // A scan that succeeds without the planted detection did not reach the entry's end.
        const int found = ScanFile("\\My Documents\\corpus\\big.zip");
        zipResult |= found < 0 ? -1 : found == 0 ? 1 : 0;
        zipSeconds = std::min(zipSeconds, Seconds(t));
        t = Clock::now();
        gz |= system(("gzip -dc '" + work + "/big.gz' > /dev/null").c_str());
        gzSeconds = std::min(gzSeconds, Seconds(t));
      }
    }
    if (opt.largeMiB > 0)
      printf("large file through kvorn: %.1f MB/s (%s)\n", (double)opt.largeMiB * 1048576 / 1e6 / largeSeconds,
             largeResult < 0 ? "failed" : "scanned");
    if (opt.zipMiB > 0 && !zipMade) {
      printf("deflated zip entry: could not be made\n");
    } else if (opt.zipMiB > 0) {
      const double bytes = (double)opt.zipMiB * 1048576;
      if (zipResult != 0) {
        printf("deflated zip entry of %d MiB (%.1f MiB packed) through kvorn: failed (%s); gzip -dc %.1f MB/s\n",
               opt.zipMiB, zipPacked / 1048576.0,
               zipResult < 0 ? "the scan failed" : "succeeded without the test file planted at the entry's end",
               bytes / 1e6 / gzSeconds);
      } else {
        printf("deflated zip entry of %d MiB (%.1f MiB packed) through kvorn: %.1f MB/s; gzip -dc %.1f MB/s%s; "
               "ratio %.2f (target 0.9: %s)\n",
               opt.zipMiB, zipPacked / 1048576.0, bytes / 1e6 / zipSeconds, bytes / 1e6 / gzSeconds,
               gz == 0 ? "" : " (gzip failed)", gzSeconds / zipSeconds, gzSeconds / zipSeconds >= 0.9 ? "met" : "not met");
      }
    }
    printf("kvorn resident memory after the large scans: %ld KiB\n", ResidentKiB(kvorn.pid));
    kvorn.Stop();
  }

  auto t = Clock::now();
  uint64_t plain = 0;
  for (const std::string& n : names) plain += PlainRead(corpus + "/" + n);
  const double plainSmall = Seconds(t);
  t = Clock::now();
  plain += PlainRead(corpus + "/large.bin");
  const double plainLarge = Seconds(t);
  printf("plain read: %.0f small files/s (kvorn with the default set takes %.1fx as long)", opt.smallFiles / plainSmall,
         rates.empty() ? 0.0 : (opt.smallFiles / rates.front()) / plainSmall);
  if (opt.largeMiB > 0 && largeSeconds > 0)
    printf(", large file %.1f MB/s (kvorn takes %.1fx)", (double)opt.largeMiB * 1048576 / 1e6 / plainLarge,
           largeSeconds / plainLarge);
  printf("\n");

  PlatDeviceStopAll(dir);
  const std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "scan_bench: %s stays\n", dir);
  return failedStart ? 1 : 0;
}
