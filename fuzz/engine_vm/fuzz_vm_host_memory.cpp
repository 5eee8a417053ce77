// Fuzz target: a program image run with the host's memory and string services (10 and 18
// to 24) answering its HOSTCALLs; every other number is answered as not available, so no
// remedy reaches the machine the fuzzer runs on.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vm/vm_host_services.h"

namespace {

uint8_t g_object[256];
int64_t g_pos = 0;

int64_t Tell(void*) { return g_pos; }
int64_t Seek(void*, int64_t off, int whence) {
  int64_t p = whence == 2 ? (int64_t)sizeof g_object + off : off;
  if (p < 0) return -1;
  return g_pos = p;
}
int64_t Read(void*, void* buf, uint32_t n) {
  if (g_pos >= (int64_t)sizeof g_object) return 0;
  int64_t take = (int64_t)sizeof g_object - g_pos < n ? (int64_t)sizeof g_object - g_pos : n;
  memcpy(buf, g_object + g_pos, (size_t)take);
  g_pos += take;
  return take;
}
int64_t Write(void*, const void*, uint32_t) { return -1; }
void* Alloc(void*, size_t n) { return malloc(n); }
void Release(void*, void* p) { free(p); }

int MemoryOnly(ScanVm* vm, uint32_t service, void* user) {
  if (service == 10 || (service >= 18 && service <= 24))
    return VmHostServices::Dispatch(vm, service, static_cast<VmHostServices*>(user));
  return VM_HOST_UNAVAILABLE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x30000) return 0;
  for (size_t i = 0; i < sizeof g_object; ++i) g_object[i] = (uint8_t)(i * 13 + 1);
  g_pos = 0;
  ScanVmAllocator a{nullptr, Alloc, Release};
  ScanVm* vm = ScanVmCreate(&a);
  if (!vm) return 0;
  ScanVmSetStepBudget(vm, 200000);
  ZdContext ctx = {0};
  VmHostServices services;
  VmHostServices::Install(&ctx, &services, nullptr);
  ScanVmHostCall host{MemoryOnly, &services};
  ScanVmObjectOps ops{nullptr, Tell, Seek, Read, Write};
  std::vector<uint8_t> program(data, data + size);
  if (ScanVmAttachObject(vm, &ops) == 0) {
    ScanVmRun(vm, nullptr, &host, program.data(), (uint32_t)program.size());
    ScanVmDetachObject(vm);
  }
  ScanVmDestroy(vm);
  return 0;
}
