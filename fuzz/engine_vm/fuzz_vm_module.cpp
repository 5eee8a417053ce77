// Fuzz target: the module loader, then calls into every export the module offers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vm/scan_vm.h"

namespace {
int64_t Tell(void*) { return 0; }
int64_t Seek(void*, int64_t off, int) { return off == 0 ? 0 : -1; }
int64_t Read(void*, void*, uint32_t) { return 0; }
void* Alloc(void*, size_t n) { return malloc(n); }
void Release(void*, void* p) { free(p); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x40000) return 0;
  std::vector<uint8_t> image(data, data + size);
  ScanVmModule mod;
  if (ScanVmValidateModule(image.data(), (uint32_t)image.size(), &mod) != 0) return 0;
  ScanVmAllocator a{nullptr, Alloc, Release};
  ScanVm* vm = ScanVmCreate(&a);
  if (!vm) return 0;
  // A small budget keeps looping inputs fast; the budget's own end is what gets tested.
  ScanVmSetStepBudget(vm, 200000);
  ScanVmObjectOps ops{nullptr, Tell, Seek, Read, nullptr};
  if (ScanVmLoadModule(vm, &mod) == 0 && ScanVmAttachObject(vm, &ops) == 0) {
    uint32_t exports = mod.exportCount < 4 ? mod.exportCount + 1 : 4;
    for (uint32_t e = 0; e < exports; ++e) {
      // callm slot, e ; halt
      uint8_t program[] = {0x55, 0x56, 0, 0, 8, 0, 7, 0, 53, 0x80, (uint8_t)mod.slot, 0, (uint8_t)e, 0, 0};
      ScanVmRun(vm, nullptr, nullptr, program, sizeof(program));
    }
    ScanVmDetachObject(vm);
    ScanVmUnloadModule(vm, &mod);
  }
  ScanVmDestroy(vm);
  return 0;
}
