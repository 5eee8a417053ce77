// What the host-service files share: argument mapping and widening, and each service's entry.
#pragma once
#include <stdint.h>

#include "vm/scan_vm_internal.h"
#include "vm/vm_host_services.h"

// Maps the zero-ended string at address: 0, or VM_HOST_UNMAPPED.
int32_t VmHostMapString(ScanVm* vm, uint32_t address, const uint8_t** text, uint32_t* length);
// Each byte widened to one 16-bit character, with a zero: 0 with *out (ZdFree it), or
// VM_HOST_NO_MEMORY.
int32_t VmHostWiden(ZdContext* ctx, const uint8_t* bytes, uint32_t length, WCHAR** out);
// The string at address, mapped and widened: 0, VM_HOST_UNMAPPED or VM_HOST_NO_MEMORY.
int32_t VmHostWideArgument(ScanVm* vm, ZdContext* ctx, uint32_t address, WCHAR** out);
// Letters compared without regard to case (ASCII and Latin-1, as device paths are).
WCHAR VmHostFoldUnit(WCHAR c);
int VmHostSameTextNoCase(const WCHAR* a, const WCHAR* b);

// Memory services: set r0 themselves (or leave it when an argument does not map).
void VmHostCopy(ScanVm* vm);         // 10
void VmHostFindByte(ScanVm* vm);     // 18
void VmHostCompare(ScanVm* vm);      // 19
void VmHostFindChar(ScanVm* vm);     // 20
void VmHostLength(ScanVm* vm);       // 21, 22
void VmHostCompareText(ScanVm* vm, int fold);  // 23, 24

// Remedies: answer the result code for r0.
int32_t VmHostDelete(ScanVm* vm, VmHostServices* services);        // 11
int32_t VmHostMove(ScanVm* vm, VmHostServices* services);          // 12
int32_t VmHostEndProcesses(ScanVm* vm, VmHostServices* services);  // 13
int32_t VmHostRegDelete(ScanVm* vm, VmHostServices* services);     // 14
int32_t VmHostStart(ScanVm* vm, VmHostServices* services);         // 15
int32_t VmHostDownloadFile(ScanVm* vm, VmHostServices* services);  // 16
