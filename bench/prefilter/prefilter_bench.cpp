// Pre-filter benchmark: index build time and scan speed over 256 MiB of random bytes with
// 1,000 and 10,000 patterns of 8 to 32 bytes, and 10,000 of 16 bytes (scan_bench's generated
// set). Prints figures; not a test.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/sdb.h"
#include "store/sig_index.h"
#include "store/sig_record_writer.h"
#include "test_stream.h"

namespace {

constexpr size_t kObjectBytes = 256u << 20;
constexpr uint32_t kCategory = 7;

// splitmix64: every output well mixed, so pattern keys and object pairs are uniform.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int32_t ReadMemory(void* user, uint64_t offset, void* buffer, uint32_t length) {
  const std::vector<uint8_t>* object = (const std::vector<uint8_t>*)user;
  memcpy(buffer, object->data() + offset, length);
  return (int32_t)length;
}

int Run(uint32_t patterns, uint32_t shortest, uint32_t longest, const std::vector<uint8_t>& object) {
  ZdContext ctx{0};
  TestStream file;
  uint32_t inodes = patterns + 2;
  uint32_t size = inodes * 8 + (patterns + 8) * (128 + 2) + 4096;
  if (SdbFormat(&ctx, file.stream(), "bench", size, 128, inodes) != 0) return fprintf(stderr, "format 0x%x\n", ctx.error), 1;
  SdbHandle* db = SdbOpen(&ctx, file.stream());
  if (!db || SdbSetMode(db, SDB_MODE_WRITE) != 0) return fprintf(stderr, "open 0x%x\n", ctx.error), 1;
  Rng rng{0x9E3779B97F4A7C15ull ^ patterns};
  const uint8_t category = kCategory;
  for (uint32_t i = 0; i < patterns; ++i) {
    uint8_t pattern[32];
    uint32_t length = shortest + (uint32_t)(rng.Next() % (longest - shortest + 1));
    for (uint32_t b = 0; b < length; ++b) pattern[b] = (uint8_t)rng.Next();
    SigRecordWriter w;
    SigRecordWriter::Init(&ctx, &w);
    SigRecordWriter::AddCategories(&w, &category, 1);
    SigRecordWriter::AddName(&w, "Bench.Pattern");
    SigRecordWriter::AddPattern(&w, 0, 0, pattern, length);
    if (SdbCreate(db, 0x1000 + i, nullptr) != 0 || SdbWrite(db, 0, w.bytes, w.length) != (int32_t)w.length)
      return fprintf(stderr, "write 0x%x\n", ctx.error), 1;
    SigRecordWriter::Free(&w);
  }
  if (SdbClose(db) != 0 || SdbSetMode(db, SDB_MODE_READ) != 0) return fprintf(stderr, "reopen 0x%x\n", ctx.error), 1;

  auto t0 = std::chrono::steady_clock::now();
  SigIndex* index = SigIndex::Build(&ctx, db);
  double build = Seconds(t0);
  if (!index) return fprintf(stderr, "build 0x%x\n", ctx.error), 1;

  auto t1 = std::chrono::steady_clock::now();
  SigMatcher* m = SigMatcher::Create(index, kCategory);
  double create = Seconds(t1);
  if (!m) return fprintf(stderr, "matcher 0x%x\n", ctx.error), 1;
  auto t2 = std::chrono::steady_clock::now();
  int rc = SigMatcher::Scan(m, object.size(), ReadMemory, (void*)&object);
  double scan = Seconds(t2);
  uint32_t candidates = HashTable::Count(&m->candidates);
  printf("patterns %6u of %2u-%2u bytes  index build %8.2f ms  matcher create %7.3f ms  scan %8.1f MB/s  (%u candidates%s)\n",
         patterns, shortest, longest, build * 1e3, create * 1e3, (double)object.size() / scan / 1e6, candidates,
         rc == 0 ? "" : ", scan FAILED");
  SigMatcher::Destroy(m);
  SigIndex::Destroy(index);
  SdbFree(db);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main() {
  std::vector<uint8_t> object(kObjectBytes);
  Rng rng{12345};
  for (size_t i = 0; i + 8 <= object.size(); i += 8) {
    uint64_t v = rng.Next();
    memcpy(object.data() + i, &v, 8);
  }
  printf("pre-filter over %zu MiB of random bytes, one core\n", object.size() >> 20);
  fflush(stdout);
  int rc = 0;
  rc |= Run(1000, 8, 32, object);
  rc |= Run(10000, 8, 32, object);
  rc |= Run(10000, 16, 16, object);
  return rc;
}
