// Fuzz target: the pattern automaton loader and search. Input: u16 automaton length, the
// automaton, then the bytes searched.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "support/byte_order.h"
#include "vm/scan_vm_internal.h"

namespace {
void* Alloc(void*, size_t n) { return malloc(n); }
void Release(void*, void* p) { free(p); }

struct Pieces {
  const uint8_t* p;
  uint32_t n;
  uint32_t at;
};
// Hands the input out in uneven pieces, as the object window does at its edges.
int Next(void* u, const uint8_t** piece, uint32_t* length) {
  Pieces* s = (Pieces*)u;
  if (s->at >= s->n) return 0;
  uint32_t take = s->n - s->at < 7 ? s->n - s->at : 7;
  *piece = s->p + s->at;
  *length = take;
  s->at += take;
  return 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x20000) return 0;
  size_t n = LoadLe16(data);
  if (n > size - 2) n = size - 2;
  // Exact-size copies so any read past either buffer is caught.
  std::vector<uint8_t> fa(data + 2, data + 2 + n);
  std::vector<uint8_t> input(data + 2 + n, data + size);
  ScanVmAllocator a{nullptr, Alloc, Release};
  ScanVm* vm = ScanVmCreate(&a);
  if (!vm) return 0;
  Pieces pieces{input.data(), (uint32_t)input.size(), 0};
  ScanVmFaInput in{Next, &pieces};
  uint32_t start = 0, end = 0;
  int rc = ScanVmFaSearch(vm, fa.empty() ? nullptr : fa.data(), (uint32_t)fa.size(), &in, &start, &end);
  if (rc == 1 && (start > end || end >= input.size())) abort();
  ScanVmDestroy(vm);
  return 0;
}
