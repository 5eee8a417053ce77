// Decodes one large deflated ZIP entry and one gzip member through the decoders (archive in a
// MemStream, entry into heap chunk buffers); prints their speed beside "gzip -dc" of the data.
// Usage: decoders_bench [MiB] (default 256).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include "decoder_bench_host.h"
#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"
#include "decoders/gz_decoder.h"
#include "decoders/zip_decoder.h"
#include "base/engine_stream.h"

namespace {

using benchhost::Clock;
using benchhost::Query;
using benchhost::Seconds;
using benchhost::ToolSeconds;

// Writes size bytes of mixed text and noise (compresses to roughly a third).
int WriteData(const std::string& path, uint64_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return -1;
  static const char* words[] = {"scan ", "engine ", "archive ", "entry ", "deflate ", "window ", "the ", "table\n"};
  std::string block;
  uint32_t x = 1;
  for (uint64_t done = 0; done < size;) {
    block.clear();
    while (block.size() < 65536) {
      // A linear congruential step from a fixed start, so each run writes the same data. When the
      // top four bits are zero, one case in 16, a noise byte goes out, otherwise bits 16 to 18
      // choose a word: the first x is 0x41C67EA6, which gives words[6], "the ".
      x = x * 1103515245u + 12345u;
      if ((x >> 28) == 0)
        block.push_back(static_cast<char>(x >> 8));
      else
        block += words[(x >> 16) & 7];
    }
    // A block may run a little past 65536 bytes and is written whole; only the last one is cut, so
    // that the file gets exactly size bytes.
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    fwrite(block.data(), 1, n, f);
    done += n;
  }
  fclose(f);
  return 0;
}

// Seconds to decode the first entry of path with the class, or -1; *bytes gets its size.
double Decode(DecoderFactory factory, const std::string& path, int64_t* bytes) {
  ZdContext ctx{};
  DecoderClass* cls = factory(&ctx);
  DecoderBudget budget;
  DecoderBudgetInit(&budget, &ctx);
  DecoderHost host{&budget, Query};
  std::string archive;
  // The archive is read into memory before the clock starts, so disk speed stays out of the
  // decoder's figure, while the gzip command it is compared with reads from a file.
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) archive.append(buf, n);
    fclose(f);
  }
  EngineStream* s = MemStream::CreateFromBytes(&ctx, archive.data(), archive.size(), path.c_str(), 7);
  if (!cls || !s) return -1;
  DecoderPair pair{nullptr, nullptr};
  double t = -1;
  // The time runs from opening the archive until the entry's stream is handed over, so finding the
  // entry is included. Asking for the size comes after the clock is read.
  Clock::time_point a = Clock::now();
  if (cls->Open(cls->self, s, path.c_str(), &pair, &host) == 0) {
    if (ContainerFirst(pair.container) == 1) {
      EngineStream* e = ContainerOpenStream(pair.container);
      if (e) {
        t = Seconds(a, Clock::now());
        *bytes = StreamSeek(e, 0, ZD_SEEK_END);
        StreamRelease(e);
      }
    }
    ContainerRelease(pair.container);
  }
  StreamRelease(s);
  cls->Release(cls->self);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256;
  // 0, which is also what text that is not a number gives, and sizes above 900 fall back to the
  // default and are not clamped: 901 means 256.
  if (mib == 0 || mib > 900) mib = 256;
  const char* tmp = getenv("QNZ_TEST_TMP");
  // The process id keeps runs at the same time out of each other's files.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/decoders-bench-" + std::to_string(getpid());
  std::string mk = "mkdir -p '" + dir + "'";
  if (system(mk.c_str()) != 0) return 1;
  const std::string data = dir + "/data.bin";
  if (WriteData(data, mib << 20) != 0) return 1;
  // Both archives hold the same data at level 6, so the one gzip time can serve as the yardstick
  // for both decoders.
  std::string build = "cd '" + dir + "' && gzip -6 -c data.bin > data.gz && zip -q -6 data.zip data.bin";
  if (system(build.c_str()) != 0) return 1;
  double tool = ToolSeconds("gzip -dc '" + dir + "/data.gz' > /dev/null");
  int64_t zipBytes = 0, gzBytes = 0;
  double zip = Decode(ZipDecoderCreate, dir + "/data.zip", &zipBytes);
  double gz = Decode(GzDecoderCreate, dir + "/data.gz", &gzBytes);
  // Size in MiB. The ratios are tool time over decoder time: 2.0 s against 1.6 s prints 1.25, so
  // above 1 the decoder is faster.
  const double size = static_cast<double>(mib << 20) / (1 << 20);
  printf("data: %llu MiB (archive in a MemStream, entry into heap chunk buffers; not through kvorn)\n",
         static_cast<unsigned long long>(mib));
  printf("gzip -dc > /dev/null : %8.3f s  %8.1f MiB/s\n", tool, size / tool);
  printf("zip deflate entry    : %8.3f s  %8.1f MiB/s  ratio to gzip %.2f  (%lld bytes)\n", zip, size / zip,
         tool / zip, static_cast<long long>(zipBytes));
  printf("gzip member          : %8.3f s  %8.1f MiB/s  ratio to gzip %.2f  (%lld bytes)\n", gz, size / gz,
         tool / gz, static_cast<long long>(gzBytes));
  std::string rm = "rm -rf '" + dir + "'";
  if (system(rm.c_str()) != 0) return 1;
  // A failed decode leaves -1, so the exit code tells whether both decoders worked, not whether
  // they were fast.
  return zip > 0 && gz > 0 ? 0 : 1;
}
