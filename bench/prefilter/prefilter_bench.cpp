// Pre-filter benchmark: index build time and scan speed over 256 MiB of random bytes with
// 1,000 and 10,000 patterns of 8 to 32 bytes, and 10,000 of 16 bytes (scan_bench's generated
// set); then the matcher's cost per small object (create, scan, hand out the candidates, over
// 2,000 random objects of 1 to 64 KiB) for 1, 1,000 and 10,000 patterns of 16 bytes, which
// should not depend on the pattern count beyond the scan itself. Prints figures; not a test.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "store/sdb.h"
#include "store/sig_index.h"
#include "store/sig_record_writer.h"
#include "test_stream.h"

namespace {

// Each Run writes a fresh signature database into an in-memory stream, reopens it for reading,
// builds a SigIndex from it and puts SigMatchers to work on random data. Without small objects it
// times one scan of the big buffer; with them it hands the index to SmallObjectRate, which makes a
// new matcher for each object. Generators have fixed seeds, so runs see the same patterns and
// data, and failures gather in the exit code.
constexpr size_t kObjectBytes = 256u << 20;
// The records are written under this category and the matchers are created for it; the two must
// agree for the patterns to take part.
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

// There is no bounds check: offset + length must lie within the vector, which is why callers pass
// Scan that same vector's size.
int32_t ReadMemory(void* user, uint64_t offset, void* buffer, uint32_t length) {
  const std::vector<uint8_t>* object = (const std::vector<uint8_t>*)user;
  memcpy(buffer, object->data() + offset, length);
  return (int32_t)length;
}

// Objects per second of a matcher made, run and emptied for each object in turn.
double SmallObjectRate(SigIndex* index, const std::vector<std::vector<uint8_t>>& objects, int* rc) {
  double bestSeconds = 1e30;
  for (int round = 0; round < 3; ++round) {
    auto t = std::chrono::steady_clock::now();
    for (const std::vector<uint8_t>& o : objects) {
      SigMatcher* m = SigMatcher::Create(index, kCategory);
      // rc is set and not cleared, so one failed object marks the whole rate as failed while the
      // loop goes on.
      if (!m || SigMatcher::Scan(m, o.size(), ReadMemory, (void*)&o) != 0) *rc = 1;
      const uint8_t* body;
      uint32_t length, key;
      // The candidates are walked and dropped, because handing them out is part of the cost being
      // timed.
      for (int more = m ? SigMatcher::FirstCandidate(m, &body, &length, &key) : 0; more == 1;
           more = SigMatcher::NextCandidate(m, &body, &length, &key)) {
      }
      SigMatcher::Destroy(m);
    }
    bestSeconds = std::min(bestSeconds, Seconds(t));
  }
  return objects.size() / bestSeconds;
}

int Run(uint32_t patterns, uint32_t shortest, uint32_t longest, const std::vector<uint8_t>& object,
        const std::vector<std::vector<uint8_t>>* smallObjects = nullptr) {
  ZdContext ctx{0};
  TestStream file;
  uint32_t inodes = patterns + 2;
  // Room grows with the pattern count: 1,000 patterns give 1002 * 8 + 1008 * 130 + 4096 = 143,152
  // bytes.
  uint32_t size = inodes * 8 + (patterns + 8) * (128 + 2) + 4096;
  if (SdbFormat(&ctx, file.stream(), "bench", size, 128, inodes) != 0) return fprintf(stderr, "format 0x%x\n", ctx.error), 1;
  SdbHandle* db = SdbOpen(&ctx, file.stream());
  if (!db || SdbSetMode(db, SDB_MODE_WRITE) != 0) return fprintf(stderr, "open 0x%x\n", ctx.error), 1;
  // The seed depends on the count alone, so both runs with 10,000 patterns of 16 bytes use the
  // same set.
  Rng rng{0x9E3779B97F4A7C15ull ^ patterns};
  const uint8_t category = kCategory;
  for (uint32_t i = 0; i < patterns; ++i) {
    uint8_t pattern[32];
    // For 8 to 32 the remainder is 0 to 24, giving both ends; for 16 to 16 it is 0. longest must
    // not exceed the 32-byte buffer.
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
  int rc = 0;
  if (smallObjects) {
    // The matcher made above served for the creation check; the small-object path makes its own.
    SigMatcher::Destroy(m);
    const double rate = SmallObjectRate(index, *smallObjects, &rc);
    printf("patterns %6u of %2u-%2u bytes  small objects %8.0f objects/s%s\n", patterns, shortest, longest, rate,
           rc == 0 ? "" : ", scan FAILED");
    SigIndex::Destroy(index);
    SdbFree(db);
    return rc;
  }
  auto t2 = std::chrono::steady_clock::now();
  rc = SigMatcher::Scan(m, object.size(), ReadMemory, (void*)&object);
  double scan = Seconds(t2);
  // The count is read from the matcher's own table, so it must come before Destroy.
  uint32_t candidates = HashTable::Count(&m->candidates);
  printf("patterns %6u of %2u-%2u bytes  index build %8.2f ms  matcher create %7.3f ms  scan %8.1f MB/s  (%u candidates%s)\n",
         patterns, shortest, longest, build * 1e3, create * 1e3, (double)object.size() / scan / 1e6, candidates,
         rc == 0 ? "" : ", scan FAILED");
  // Teardown runs in reverse of creation: matcher, index, database.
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
  // The heading appears before the long first run even when stdout is a pipe.
  fflush(stdout);
  int rc = 0;
  rc |= Run(1000, 8, 32, object);
  rc |= Run(10000, 8, 32, object);
  rc |= Run(10000, 16, 16, object);
  std::vector<std::vector<uint8_t>> smallObjects(2000);
  for (std::vector<uint8_t>& o : smallObjects) {
    // The remainder is 0 to 64512, so sizes run from 1024 to 65536 bytes inclusive.
    o.resize(1024 + rng.Next() % (63 * 1024 + 1));
    for (uint8_t& b : o) b = (uint8_t)rng.Next();
  }
  for (uint32_t patterns : {1u, 1000u, 10000u}) rc |= Run(patterns, 16, 16, object, &smallObjects);
  return rc;
}
