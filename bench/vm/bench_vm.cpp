// Benchmark: interpreter instructions per second, and one MATCH and one automaton search over 1 MiB.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "krtasm_lib.h"
#include "vm/scan_vm.h"

namespace {

struct Object {
  std::vector<uint8_t> data;
  int64_t pos = 0;
};
int64_t Tell(void* u) { return ((Object*)u)->pos; }
int64_t Seek(void* u, int64_t off, int whence) {
  Object* o = (Object*)u;
  return o->pos = whence == 2 ? (int64_t)o->data.size() + off : off;
}
int64_t Read(void* u, void* buf, uint32_t n) {
  Object* o = (Object*)u;
  if (o->pos >= (int64_t)o->data.size()) return 0;
  int64_t take = std::min<int64_t>(n, (int64_t)o->data.size() - o->pos);
  memcpy(buf, o->data.data() + o->pos, (size_t)take);
  o->pos += take;
  return take;
}
void* Alloc(void*, size_t n) { return malloc(n); }
void Release(void*, void* p) { free(p); }

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the program `repeat` times; returns seconds per run.
double Time(ScanVm* vm, const std::string& text, int repeat, int* rc) {
  std::vector<uint8_t> image;
  std::string error;
  if (KrtAsmProgram(text, &image, &error) != 0) {
    fprintf(stderr, "bench_vm: %s\n", error.c_str());
    exit(1);
  }
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) *rc = ScanVmRun(vm, nullptr, nullptr, image.data(), (uint32_t)image.size());
  return Seconds(t0) / repeat;
}

}  // namespace

int main() {
  ScanVmAllocator a{nullptr, Alloc, Release};
  ScanVm* vm = ScanVmCreate(&a);
  Object object;
  object.data.resize(1 << 20);
  uint32_t seed = 12345;
  for (auto& b : object.data) {
    seed = seed * 1103515245u + 12345u;
    b = (uint8_t)('a' + (seed >> 16) % 26);  // letters, so partial matches happen
  }
  ScanVmObjectOps ops{&object, Tell, Seek, Read, nullptr};
  ScanVmAttachObject(vm, &ops);
  int rc = 0;

  // A loop of 5 instructions per turn, 1,000,000 turns.
  const uint32_t turns = 1000000;
  std::string loop = "mov r1, " + std::to_string(turns) +
                     "\nloop: add r2, r2, r1\nxor r3, r2, 0x5A5A\nshl r4, r3, 3\ndec r1, r1\njcc !z, loop\nhalt";
  double t = Time(vm, loop, 5, &rc);
  double instructions = 5.0 * turns + 2;
  printf("interpreter: %.1f million instructions/s (rc %d)\n", instructions / t / 1e6, rc);

  // MATCH with a leading gap scans the whole object for a segment that is not there.
  double m = Time(vm, "match 0, 0, 0x2a, 0x3f, \"*qzxjv?k\"\nhalt", 5, &rc);
  printf("MATCH gap search over 1 MiB: %.2f ms (%.0f MB/s, rc %d)\n", m * 1e3, 1.0 / m, rc);

  double f = Time(vm, "findfa 0, 0, \"qzxjvbk\"\nhalt", 5, &rc);
  printf("FINDFA literal automaton over 1 MiB: %.2f ms (%.0f MB/s, rc %d)\n", f * 1e3, 1.0 / f, rc);

  ScanVmDetachObject(vm);
  ScanVmDestroy(vm);
  return 0;
}
