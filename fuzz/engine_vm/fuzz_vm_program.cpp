// Fuzz target: a program image loaded and run once over a fixed object, with a module loaded.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vm/scan_vm.h"

namespace {

struct Object {
  uint8_t data[600];
  int64_t size = sizeof(data);
  int64_t pos = 0;
};

int64_t Tell(void* u) { return ((Object*)u)->pos; }
int64_t Seek(void* u, int64_t off, int whence) {
  Object* o = (Object*)u;
  int64_t p = whence == 2 ? o->size + off : off;
  if (p < 0) return -1;
  return o->pos = p;
}
int64_t Read(void* u, void* buf, uint32_t n) {
  Object* o = (Object*)u;
  if (o->pos >= o->size) return 0;
  int64_t take = o->size - o->pos < n ? o->size - o->pos : n;
  memcpy(buf, o->data + o->pos, (size_t)take);
  o->pos += take;
  return take;
}
int64_t Write(void* u, const void* buf, uint32_t n) {
  Object* o = (Object*)u;
  if (o->pos >= o->size) return 0;
  int64_t take = o->size - o->pos < n ? o->size - o->pos : n;
  memcpy(o->data + o->pos, buf, (size_t)take);
  o->pos += take;
  return take;
}
void* Alloc(void*, size_t n) { return malloc(n); }
void Release(void*, void* p) { free(p); }
int Host(ScanVm* vm, uint32_t service, void*) {
  // Touches argument registers the way a service would.
  uint8_t* p;
  uint32_t limit = 16;
  if (ScanVmMapAddress(vm, ScanVmGetRegister(vm, 0), 0, &p, &limit) == 0) ScanVmSetRegister(vm, 0, limit);
  return service == 99 ? -1 : 0;
}

// A module in slot 1: export 0 adds r1 to itself and returns; export 1 is absent.
const uint8_t kModule[] = {'U', 'V', 'E', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           1, 0, 0, 0, 44, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                           0xFF, 0xFF, 0xFF, 0xFF, 33, 1, 1, 1, 54};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x30000) return 0;
  static Object object;
  for (size_t i = 0; i < sizeof(object.data); ++i) object.data[i] = (uint8_t)(i * 31 + 7);
  object.size = sizeof(object.data);
  object.pos = 0;
  ScanVmAllocator a{nullptr, Alloc, Release};
  ScanVm* vm = ScanVmCreate(&a);
  if (!vm) return 0;
  // A small budget keeps looping inputs fast; the budget's own end is what gets tested.
  ScanVmSetStepBudget(vm, 200000);
  std::vector<uint8_t> module(kModule, kModule + sizeof(kModule));
  ScanVmModule mod;
  bool loaded = ScanVmValidateModule(module.data(), (uint32_t)module.size(), &mod) == 0 &&
                ScanVmLoadModule(vm, &mod) == 0;
  ScanVmObjectOps ops{&object, Tell, Seek, Read, Write};
  std::vector<uint8_t> program(data, data + size);  // the machine may write to its body
  ScanVmHostCall host{Host, nullptr};
  ScanVmRegisterInit init[] = {{59, 0x80}, {-1, 0}};
  if (ScanVmAttachObject(vm, &ops) == 0) {
    ScanVmRun(vm, size % 2 ? init : nullptr, &host, program.data(), (uint32_t)program.size());
    char name[65];
    ScanVmGetDetectionName(vm, name, 64);
    ScanVmDetachObject(vm);
  }
  if (loaded) ScanVmUnloadModule(vm, &mod);
  ScanVmDestroy(vm);
  return 0;
}
