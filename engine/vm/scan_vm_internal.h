// The machine's record and the helpers its files share (not for callers of the machine).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/byte_order.h"
#include "vm/scan_vm.h"

struct ScanVmSegment {
  uint8_t* first;
  uint8_t* last;
  uint32_t size;  // 0: free entry
};

struct ScanVmWindow {
  ScanVm* vm;
  ScanVmObjectOps ops;
  int fold;
  int dirty;
  int readOnly;
  uint64_t base;  // object position of buffer[0]
  uint64_t size;  // object size
  uint32_t pos;   // position within the buffer
  uint32_t fill;  // valid bytes in the buffer
  uint32_t capacity;
  uint8_t* buffer;
};

// Live heap block kept by the host, so a program cannot forge one in heap memory.
struct ScanVmLiveBlock {
  uint32_t offset;  // of the header in the data area
  uint32_t size;
};

struct ScanVmHeap {
  uint8_t* buffer;
  uint32_t bufferSize;
  int segment;  // index in the segment table, -1 when not registered
  ScanVmLiveBlock* live;
  uint32_t liveCount;
  uint32_t liveCapacity;
};

// Scratch of the pattern automaton, kept across searches.
struct ScanVmFaScratch {
  void* threads;
  uint32_t threadCapacity;
  uint8_t* marks;
  uint32_t markBytes;
};

struct ScanVm {
  ScanVmAllocator allocator;
  uint8_t* body;
  uint32_t bodyLength;
  int hasObject;
  const ScanVmHostCall* host;
  ScanVmHostCall hostCopy;
  ScanVmModule modules[VM_MODULE_SLOTS];
  int moduleUsed[VM_MODULE_SLOTS];
  ScanVmSegment segments[VM_SEGMENT_COUNT];
  int codeSegment;
  uint32_t r[VM_REGISTER_COUNT];
  uint8_t* stack;
  int stackSegment;
  int bodySegment;
  ScanVmHeap heap;
  ScanVmWindow window;
  ScanVmFaScratch fa;
  uint64_t work;       // of the current run, in work units
  uint64_t workLimit;  // step budget x VM_WORK_PER_STEP
  char name[VM_NAME_MAX + 1];
};

// Adds work to the run; VM_E_BUDGET once the budget is used up.
static inline int ScanVmCharge(ScanVm* vm, uint64_t units) {
  vm->work += units;
  return vm->work > vm->workLimit ? VM_E_BUDGET : 0;
}

// ---- memory of the allocator ----
void* ScanVmAlloc(ScanVm* vm, size_t size);
void ScanVmFree(ScanVm* vm, void* memory);

// ---- segments and addresses ----
int ScanVmAddSegment(ScanVm* vm, uint8_t* first, uint32_t size);  // index or -22
int ScanVmRemoveSegment(ScanVm* vm, const uint8_t* first);        // 0 or -23
int ScanVmAddressToHost(ScanVm* vm, uint32_t address, uint32_t length, uint8_t** pointer,
                        uint32_t* limit);
int ScanVmHostToAddress(ScanVm* vm, const uint8_t* pointer, uint32_t* address);
int ScanVmSetPc(ScanVm* vm, uint32_t address);

// ---- object window ----
int ScanVmStreamOpen(ScanVmWindow* w, ScanVm* vm, const ScanVmObjectOps* ops);
int ScanVmStreamSeek(ScanVmWindow* w, uint64_t p);
int ScanVmStreamRefill(ScanVmWindow* w);  // bytes available, 0 at the end, or an error
int64_t ScanVmStreamRead(ScanVmWindow* w, uint8_t* out, uint32_t n);
int64_t ScanVmStreamWrite(ScanVmWindow* w, const uint8_t* in, uint32_t n);
int ScanVmStreamFlush(ScanVmWindow* w);
int ScanVmStreamSetSize(ScanVmWindow* w, uint64_t s);
void ScanVmStreamClose(ScanVmWindow* w);

// ---- heap ----
int ScanVmHeapInit(ScanVm* vm, uint8_t* buffer, uint32_t size, uint32_t slots);
int ScanVmHeapAlloc(ScanVm* vm, uint32_t n, uint32_t* offset);  // payload offset
int ScanVmHeapAllocGrow(ScanVm* vm, uint32_t n, uint32_t* offset);
int ScanVmHeapFree(ScanVm* vm, uint32_t payloadOffset);
uint32_t ScanVmHeapDataOffset(const uint8_t* buffer);
uint32_t ScanVmHeapCapacity(const uint8_t* buffer);

// ---- instructions ----
// A handler gets the instruction's bytes and the bytes left in the code segment from
// its first byte; it returns its length (the program counter advances), 0 when it has
// set the program counter itself, or a negative run error.
typedef int (*ScanVmHandler)(ScanVm* vm, const uint8_t* ins, uint32_t avail);
extern const ScanVmHandler kScanVmHandlers[VM_OPCODE_COUNT];
// r[d] = value; a write to r63 is a validated jump. 1 when it jumped, 0, or an error.
int ScanVmSetResult(ScanVm* vm, uint32_t d, uint32_t value);

int ScanVmOpFindFa(ScanVm* vm, const uint8_t* ins, uint32_t avail);
int ScanVmOpMatch(ScanVm* vm, const uint8_t* ins, uint32_t avail);
int ScanVmOpFindFaMemory(ScanVm* vm, const uint8_t* ins, uint32_t avail);
int ScanVmOpCrc(ScanVm* vm, const uint8_t* ins, uint32_t avail);
int ScanVmOpCrcName(ScanVm* vm, const uint8_t* ins, uint32_t avail);

// ---- search helpers ----
// Byte source of an automaton search: the next piece of input, 0 at its end, or an error.
struct ScanVmFaInput {
  int (*next)(void* user, const uint8_t** piece, uint32_t* length);
  void* user;
};
// 1 found (start and inclusive end), 0 not found, or -28.
int ScanVmFaSearch(ScanVm* vm, const uint8_t* program, uint32_t n, const ScanVmFaInput* in,
                   uint32_t* start, uint32_t* end);

static inline uint8_t ScanVmFoldByte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') ? (uint8_t)(b + ('a' - 'A')) : b;
}
