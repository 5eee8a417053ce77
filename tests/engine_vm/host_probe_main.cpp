// A device program for the host-service tests: runs one service from its own process, so a
// remedy that would reach its caller shows in how it ends. Arguments: the service number and
// a text for r0. The exit code is r0 as the service left it (250 when the run failed).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "krtasm_lib.h"
#include "qnzplat/platform.h"
#include "vm/vm_host_services.h"

namespace {

int g_argc = 0;
char** g_argv = nullptr;

void* Allocate(void*, size_t n) { return malloc(n); }
void Release(void*, void* p) { free(p); }
int64_t Tell(void*) { return 0; }
int64_t Seek(void*, int64_t offset, int) { return offset == 0 ? 0 : -1; }
int64_t Read(void*, void*, uint32_t) { return 0; }
int64_t Write(void*, const void*, uint32_t) { return -1; }

std::string Escaped(const char* s) {
  std::string out;
  for (; *s; ++s) {
    if (*s == '\\' || *s == '"') out += '\\';
    out += *s;
  }
  return out;
}

int ProbeMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (g_argc != 3) return 251;
  const std::string text = "        lea r0, a\n        hostcall " + std::string(g_argv[1]) +
                           "\n        halt\na:      .string \"" + Escaped(g_argv[2]) + "\"\n        .byte 0, 0\n";
  std::vector<uint8_t> image;
  std::string error;
  if (KrtAsmProgram(text, &image, &error) != 0) return 252;
  ScanVmAllocator allocator = {nullptr, Allocate, Release};
  ScanVm* vm = ScanVmCreate(&allocator);
  if (!vm) return 253;
  ScanVmObjectOps ops = {nullptr, Tell, Seek, Read, Write};
  ZdContext ctx = {0};
  VmHostServices services;
  VmHostServices::Install(&ctx, &services, nullptr);
  ScanVmHostCall host = VmHostServices::HostCall(&services);
  int code = 250;
  if (ScanVmAttachObject(vm, &ops) == 0 && ScanVmRun(vm, nullptr, &host, image.data(), (uint32_t)image.size()) == 0)
    code = (int)ScanVmGetRegister(vm, 0);
  ScanVmDestroy(vm);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  return PlatRunWinMain(argc, argv, ProbeMain);
}
