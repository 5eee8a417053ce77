// The detection virtual machine: creation, modules, object attachment, runs and results.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "vm/vm_limits.h"

struct ScanVm;

// Every buffer of the machine comes from this allocator.
struct ScanVmAllocator {
  void* user;
  void* (*allocate)(void* user, size_t size);
  void (*release)(void* user, void* memory);
};

// The scanned object. Any operation may be null, which counts as a failure (-1).
struct ScanVmObjectOps {
  void* user;
  int64_t (*tell)(void* user);
  int64_t (*seek)(void* user, int64_t offset, int whence);  // whence 0 start, 2 end
  int64_t (*read)(void* user, void* buffer, uint32_t count);
  int64_t (*write)(void* user, const void* buffer, uint32_t count);
};

// HOSTCALL goes to handler; a negative answer ends the run with VM_E_HOST.
struct ScanVmHostCall {
  int (*handler)(ScanVm* vm, uint32_t service, void* user);
  void* user;
};

// One entry of an initial register list; a negative number or one above 63 ends the list.
struct ScanVmRegisterInit {
  int32_t number;
  uint32_t value;
};

// A validated module image; the image itself stays the caller's.
struct ScanVmModule {
  uint8_t* image;
  uint32_t length;
  uint32_t slot;
  uint32_t codeOffset;
  uint32_t codeLength;
  uint32_t exportCount;
};

int ScanVmLibraryInit(void);
void ScanVmLibraryTerm(void);
const char* ScanVmGetEngineVersion(void);

ScanVm* ScanVmCreate(const ScanVmAllocator* allocator);
void ScanVmDestroy(ScanVm* vm);

int ScanVmAttachObject(ScanVm* vm, const ScanVmObjectOps* ops);
void ScanVmDetachObject(ScanVm* vm);
// In a report-only scan the object must not change: WRITE and WRITEBLK fail with
// VM_E_OBJECT_WRITE and a changed r58 is not applied. Stays in force until changed.
void ScanVmSetObjectReadOnly(ScanVm* vm, int readOnly);

// Steps one run may take (KRT_VM_STEP_BUDGET unless set; 0 restores it). Each instruction is
// a step, and so is every VM_WORK_PER_STEP bytes of search or transfer work.
void ScanVmSetStepBudget(ScanVm* vm, uint32_t steps);

int ScanVmValidateModule(uint8_t* image, uint32_t length, ScanVmModule* module);
int ScanVmLoadModule(ScanVm* vm, const ScanVmModule* module);
int ScanVmUnloadModule(ScanVm* vm, const ScanVmModule* module);

// Runs one program image to its end: 0 or a negative run error. The body stays the
// caller's and the program may write to it.
int ScanVmRun(ScanVm* vm, const ScanVmRegisterInit* init, const ScanVmHostCall* host,
              uint8_t* program, uint32_t length);

int ScanVmIsDetected(const ScanVm* vm);
// Copies at most n characters and a zero (the buffer holds n + 1 bytes); -9 without detection.
int ScanVmGetDetectionName(const ScanVm* vm, char* buffer, uint32_t n);

// Registers as the run left them (host services read and write r0 to r2).
uint32_t ScanVmGetRegister(const ScanVm* vm, uint32_t number);
// Sets a register other than the program counter; -14 for r63 or above.
int ScanVmSetRegister(ScanVm* vm, uint32_t number, uint32_t value);

// Address translation for host services. length 0 maps a string: *limit (when not null and
// not 0) bounds it on entry and receives its length on return.
int ScanVmMapAddress(ScanVm* vm, uint32_t address, uint32_t length, uint8_t** pointer,
                     uint32_t* limit);
int ScanVmUnmapAddress(ScanVm* vm, const uint8_t* pointer, uint32_t* address);

// The host record used when no service provider is installed: every service answers
// "not available" and changes nothing.
ScanVmHostCall ScanVmHostSeam(void);
