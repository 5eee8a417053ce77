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

// A registry path "X:key\name" cut into its parts (offsets into the text).
struct VmHostRegPath {
  HKEY root;          // null when the path has no "X:"
  uint32_t keyStart;  // the key: [keyStart, keyEnd), leading backslashes skipped
  uint32_t keyEnd;
  uint32_t nameStart;  // the name: [nameStart, length)
};
// 0, or VM_HOST_BAD_REG_PATH (a root letter that names none, or no backslash after the
// root) or VM_HOST_KEY_OPEN_FAILED (no root).
int32_t VmHostParseRegPath(const uint8_t* text, uint32_t length, VmHostRegPath* path);

// A command line cut into the program's name and its arguments (offsets into the text).
struct VmHostCommand {
  uint32_t nameStart, nameEnd;
  uint32_t argumentsStart;  // to the end of the text
};
// 0, or VM_HOST_START_FAILED (an empty name, or a quoted one without its closing quote).
int32_t VmHostSplitCommand(const uint8_t* text, uint32_t length, VmHostCommand* command);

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
