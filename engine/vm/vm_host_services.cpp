// The host-services record, the dispatch of service numbers, and the argument helpers the
// services share.
#include "vm/vm_host_services.h"

#include <string.h>

#include "vm/vm_host_internal.h"

namespace {

// Routes a numbered service request from a machine program to the function that performs it. A
// host call enters with the services record as its user pointer, passes through Dispatch, which
// shields the context's error cell, and ends in the switch in Run. The record must be filled by
// Install first, because Dispatch reads its context. The helpers below turn machine addresses into
// wide text and compare such text without regard to case.
int HostCallHandler(ScanVm* vm, uint32_t service, void* user) {
  return VmHostServices::Dispatch(vm, service, static_cast<VmHostServices*>(user));
}

// The remedies report through r0 whatever happened.
int32_t Report(ScanVm* vm, int32_t code) {
  ScanVmSetRegister(vm, 0, (uint32_t)code);
  return code;
}

// Service 17 has no case, so it answers 1012 and leaves r0 as it was.
int32_t Run(ScanVm* vm, uint32_t service, VmHostServices* services) {
  switch (service) {
    case 10: VmHostCopy(vm); return 0;
    case 11: return Report(vm, VmHostDelete(vm, services));
    case 12: return Report(vm, VmHostMove(vm, services));
    case 13: return Report(vm, VmHostEndProcesses(vm, services));
    case 14: return Report(vm, VmHostRegDelete(vm, services));
    case 15: return Report(vm, VmHostStart(vm, services));
    case 16: return Report(vm, VmHostDownloadFile(vm, services));
    case 18: VmHostFindByte(vm); return 0;
    case 19: VmHostCompare(vm); return 0;
    case 20: VmHostFindChar(vm); return 0;
    case 21:
    case 22: VmHostLength(vm); return 0;
    case 23: VmHostCompareText(vm, 0); return 0;
    case 24: VmHostCompareText(vm, 1); return 0;
    default: return VM_HOST_UNAVAILABLE;
  }
}

}  // namespace

int32_t VmHostServices::Install(ZdContext* ctx, VmHostServices* services, const VmHostDownload* download) {
  services->ctx = ctx;
  services->download = download;
  services->deleteKey = RegDeleteKeyW;
  return 0;
}

void VmHostServices::Uninstall(VmHostServices*) {}

ScanVmHostCall VmHostServices::HostCall(VmHostServices* services) {
  ScanVmHostCall call = {HostCallHandler, services};
  return call;
}

// The services answer through r0 only: what they leave in the context's error cell on the
// way is put back.
int32_t VmHostServices::Dispatch(ScanVm* vm, uint32_t service, VmHostServices* services) {
  const uint32_t error = services->ctx ? services->ctx->error : 0;
  const int32_t rc = Run(vm, service, services);
  if (services->ctx) services->ctx->error = error;
  return rc;
}

int32_t VmHostMapString(ScanVm* vm, uint32_t address, const uint8_t** text, uint32_t* length) {
  uint8_t* p = nullptr;
  uint32_t n = 0;
  // A failed mapping becomes the positive code 24, so a bad address does not end the run; the
  // outputs stay unset.
  if (ScanVmMapAddress(vm, address, 0, &p, &n) < 0) return VM_HOST_UNMAPPED;
  *text = p;
  *length = n;
  return 0;
}

// Each byte becomes the unit of the same value (0xE9 gives U+00E9), with no UTF-8 decoding. On
// success the caller holds the new buffer.
int32_t VmHostWiden(ZdContext* ctx, const uint8_t* bytes, uint32_t length, WCHAR** out) {
  WCHAR* w = static_cast<WCHAR*>(ZdAlloc(ctx, ((size_t)length + 1) * sizeof(WCHAR)));
  if (!w) return VM_HOST_NO_MEMORY;
  for (uint32_t i = 0; i < length; ++i) w[i] = (WCHAR)bytes[i];
  w[length] = 0;
  *out = w;
  return 0;
}

int32_t VmHostWideArgument(ScanVm* vm, ZdContext* ctx, uint32_t address, WCHAR** out) {
  const uint8_t* text = nullptr;
  uint32_t length = 0;
  int32_t rc = VmHostMapString(vm, address, &text, &length);
  return rc != 0 ? rc : VmHostWiden(ctx, text, length, out);
}

WCHAR VmHostFoldUnit(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return (WCHAR)(c + 0x20);
  // 0xD7 is the multiplication sign, which has no lower-case form; 0xC9 becomes 0xE9.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return (WCHAR)(c + 0x20);
  return c;
}

int VmHostSameTextNoCase(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (VmHostFoldUnit(*a) != VmHostFoldUnit(*b)) return 0;
    // Only zero folds to zero, so both texts end here together.
    if (*a == 0) return 1;
  }
}
