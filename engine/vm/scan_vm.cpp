// The machine itself: creation, segments and address translation, modules, the run loop.
#include "vm/scan_vm.h"

#include "vm/scan_vm_internal.h"

// Keeps a table of memory segments that a program addresses by number and offset, and runs such
// programs one instruction at a time. Modules hold a segment from load to unload, while stack,
// heap and body take theirs for a single run. A run needs an attached object: preparation builds
// memory and registers, the loop dispatches opcodes until a stop or an error, and the finish
// flushes the object window and frees the run's memory. Flags and detection name outlive the run,
// so results are read afterwards.
void* ScanVmAlloc(ScanVm* vm, size_t size) {
  return vm->allocator.allocate ? vm->allocator.allocate(vm->allocator.user, size) : nullptr;
}

void ScanVmFree(ScanVm* vm, void* memory) {
  if (memory && vm->allocator.release) vm->allocator.release(vm->allocator.user, memory);
}

int ScanVmLibraryInit(void) { return 0; }
void ScanVmLibraryTerm(void) {}
const char* ScanVmGetEngineVersion(void) { return "1"; }

ScanVm* ScanVmCreate(const ScanVmAllocator* allocator) {
  if (!allocator || !allocator->allocate) return nullptr;
  ScanVm* vm = (ScanVm*)allocator->allocate(allocator->user, sizeof(ScanVm));
  if (!vm) return nullptr;
  // Zeroed segment sizes mark the slots as free. The indices below need -1 instead, because 0 is a
  // valid segment.
  memset(vm, 0, sizeof(*vm));
  vm->allocator = *allocator;
  vm->codeSegment = -1;
  vm->stackSegment = -1;
  vm->bodySegment = -1;
  vm->heap.segment = -1;
  ScanVmSetStepBudget(vm, 0);
  return vm;
}

void ScanVmDestroy(ScanVm* vm) {
  if (!vm) return;
  ScanVmDetachObject(vm);
  ScanVmFree(vm, vm->fa.threads);
  ScanVmFree(vm, vm->fa.marks);
  ScanVmFree(vm, vm->heap.live);
  // The allocator lives inside the block about to be released, so a copy makes the last call.
  ScanVmAllocator allocator = vm->allocator;
  if (allocator.release) allocator.release(allocator.user, vm);
}

// ---- segments ----

int ScanVmAddSegment(ScanVm* vm, uint8_t* first, uint32_t size) {
  // A size of 0 marks a free slot, so an empty segment cannot be stored. The index returned
  // becomes the upper part of the segment's addresses.
  if (size == 0 || size > VM_SEGMENT_MAX_SIZE) return VM_E_SEGMENTS_FULL;
  for (uint32_t i = 0; i < VM_SEGMENT_COUNT; ++i) {
    if (vm->segments[i].size == 0) {
      vm->segments[i].first = first;
      vm->segments[i].last = first + size - 1;
      vm->segments[i].size = size;
      return (int)i;
    }
  }
  return VM_E_SEGMENTS_FULL;
}

int ScanVmRemoveSegment(ScanVm* vm, const uint8_t* first) {
  for (uint32_t i = 0; i < VM_SEGMENT_COUNT; ++i) {
    if (vm->segments[i].size != 0 && vm->segments[i].first == first) {
      memset(&vm->segments[i], 0, sizeof(vm->segments[i]));
      // The run loop tests for a negative index, so a program whose code segment goes away ends
      // with VM_E_PC before the next fetch.
      if (vm->codeSegment == (int)i) vm->codeSegment = -1;
      return 0;
    }
  }
  return VM_E_NO_SEGMENT;
}

// A nonzero length asks for a plain range, 0 for a string whose end is searched here. Pointers
// into the heap go stale when the heap grows.
int ScanVmAddressToHost(ScanVm* vm, uint32_t address, uint32_t length, uint8_t** pointer,
                        uint32_t* limit) {
  uint32_t seg = address >> VM_OFFSET_BITS;
  uint32_t off = address & VM_OFFSET_MASK;
  if (seg >= VM_SEGMENT_COUNT || vm->segments[seg].size == 0) return VM_E_UNMAPPED;
  const ScanVmSegment& s = vm->segments[seg];
  if (length > 0) {
    // Strictly below the size: a range never reaches the segment's last byte.
    if ((uint64_t)off + length >= s.size) return VM_E_UNMAPPED;
    *pointer = s.first + off;
    return 0;
  }
  if (off >= s.size) return VM_E_UNMAPPED;
  uint32_t left = s.size - off;
  uint32_t bound = (limit && *limit != 0) ? *limit : 0;
  // The search stops at the bound or the segment end, whichever is nearer. With 10 bytes left and
  // a bound of 4, four nonzero bytes give length 4; with a bound of 20, a zero must turn up within
  // the 10 bytes.
  uint32_t scan = (bound != 0 && bound < left) ? bound : left;
  const uint8_t* z = (const uint8_t*)memchr(s.first + off, 0, scan);
  uint32_t len;
  if (z) {
    len = (uint32_t)(z - (s.first + off));
  } else if (bound != 0 && bound <= left) {
    len = bound;
  } else {
    return VM_E_UNMAPPED;
  }
  *pointer = s.first + off;
  if (limit) *limit = len;
  return 0;
}

int ScanVmHostToAddress(ScanVm* vm, const uint8_t* pointer, uint32_t* address) {
  for (uint32_t i = 0; i < VM_SEGMENT_COUNT; ++i) {
    const ScanVmSegment& s = vm->segments[i];
    if (s.size != 0 && pointer >= s.first && pointer <= s.last) {
      *address = (i << VM_OFFSET_BITS) | (uint32_t)(pointer - s.first);
      return 0;
    }
  }
  return VM_E_UNMAPPED;
}

// Moves code segment and program counter together, since the run loop reports VM_E_PC when they
// disagree. A failure changes neither.
int ScanVmSetPc(ScanVm* vm, uint32_t address) {
  if (address >= VM_ADDRESS_LIMIT) return VM_E_UNMAPPED;
  uint32_t seg = address >> VM_OFFSET_BITS;
  if (vm->segments[seg].size == 0 || (address & VM_OFFSET_MASK) >= vm->segments[seg].size)
    return VM_E_UNMAPPED;
  vm->codeSegment = (int)seg;
  vm->r[VM_REG_PC] = address;
  return 0;
}

int ScanVmMapAddress(ScanVm* vm, uint32_t address, uint32_t length, uint8_t** pointer,
                     uint32_t* limit) {
  return ScanVmAddressToHost(vm, address, length, pointer, limit);
}

int ScanVmUnmapAddress(ScanVm* vm, const uint8_t* pointer, uint32_t* address) {
  return ScanVmHostToAddress(vm, pointer, address);
}

uint32_t ScanVmGetRegister(const ScanVm* vm, uint32_t number) {
  return number < VM_REGISTER_COUNT ? vm->r[number] : 0;
}

int ScanVmSetRegister(ScanVm* vm, uint32_t number, uint32_t value) {
  if (number >= VM_REG_PC) return VM_E_OPERAND;
  vm->r[number] = value;
  return 0;
}

// ---- modules ----

int ScanVmValidateModule(uint8_t* image, uint32_t length, ScanVmModule* module) {
  if (!image || length < VM_MODULE_HEADER || memcmp(image, VM_MODULE_MAGIC, 4) != 0)
    return VM_E_MODULE;
  uint64_t t = length;
  uint32_t slot = LoadLe32(image + 20);
  uint64_t c = LoadLe32(image + 24);
  uint64_t l = LoadLe32(image + 28);
  uint64_t n = LoadLe32(image + 32);
  if (slot >= VM_MODULE_SLOTS || c >= t || c + l > t) return VM_E_MODULE;
  // Nine header words and n export words must fit in the image and end before the code starts: 3
  // exports take (3 + 9) * 4 = 48 bytes, so the code offset must be at least 48.
  if ((n + 9) * 4 > t || (n + 9) * 4 > c) return VM_E_MODULE;
  // The code becomes one segment: it must be non-empty and reachable by 24-bit offsets.
  if (l == 0 || l > VM_SEGMENT_MAX_SIZE) return VM_E_MODULE;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t e = LoadLe32(image + VM_MODULE_HEADER + 4 * i);
    // Export offsets count from the start of the code, not of the image, and absent entries skip
    // the check.
    if (e != VM_EXPORT_ABSENT && c + e > t) return VM_E_MODULE;
  }
  if (module) {
    module->image = image;
    module->length = length;
    module->slot = slot;
    module->codeOffset = (uint32_t)c;
    module->codeLength = (uint32_t)l;
    module->exportCount = (uint32_t)n;
  }
  return 0;
}

int ScanVmLoadModule(ScanVm* vm, const ScanVmModule* module) {
  if (module->slot >= VM_MODULE_SLOTS) return VM_E_SLOT;
  if (vm->moduleUsed[module->slot]) return VM_E_SLOT_USED;
  // The segment points into the caller's image, which must outlive the load. The slot is claimed
  // only afterwards, so a failure leaves it free.
  int seg = ScanVmAddSegment(vm, module->image + module->codeOffset, module->codeLength);
  if (seg < 0) return seg;
  vm->modules[module->slot] = *module;
  vm->moduleUsed[module->slot] = 1;
  return 0;
}

int ScanVmUnloadModule(ScanVm* vm, const ScanVmModule* module) {
  if (module->slot >= VM_MODULE_SLOTS) return VM_E_SLOT;
  int rc = ScanVmRemoveSegment(vm, module->image + module->codeOffset);
  if (rc < 0) return rc;
  vm->moduleUsed[module->slot] = 0;
  memset(&vm->modules[module->slot], 0, sizeof(ScanVmModule));
  return 0;
}

// ---- object ----

int ScanVmAttachObject(ScanVm* vm, const ScanVmObjectOps* ops) {
  if (!ops) return VM_E_NO_OBJECT;
  ScanVmDetachObject(vm);
  // Read-only is a setting of the machine, not of one object, so it is carried across the open.
  int readOnly = vm->window.readOnly;
  int rc = ScanVmStreamOpen(&vm->window, vm, ops);
  vm->window.readOnly = readOnly;
  if (rc < 0) return rc;
  vm->hasObject = 1;
  return 0;
}

void ScanVmDetachObject(ScanVm* vm) {
  if (!vm->hasObject) return;
  ScanVmStreamClose(&vm->window);
  vm->hasObject = 0;
}

void ScanVmSetStepBudget(ScanVm* vm, uint32_t steps) {
  vm->workLimit = (uint64_t)(steps ? steps : KRT_VM_STEP_BUDGET) * VM_WORK_PER_STEP;
}

void ScanVmSetObjectReadOnly(ScanVm* vm, int readOnly) { vm->window.readOnly = readOnly ? 1 : 0; }

// ---- runs ----

static void ScanVmReleaseRun(ScanVm* vm) {
  if (vm->bodySegment >= 0) ScanVmRemoveSegment(vm, vm->body);
  if (vm->heap.segment >= 0) ScanVmRemoveSegment(vm, vm->segments[vm->heap.segment].first);
  if (vm->stackSegment >= 0) ScanVmRemoveSegment(vm, vm->stack);
  vm->bodySegment = vm->heap.segment = vm->stackSegment = -1;
  ScanVmFree(vm, vm->heap.buffer);
  ScanVmFree(vm, vm->stack);
  vm->heap.buffer = nullptr;
  vm->heap.bufferSize = 0;
  vm->heap.liveCount = 0;
  vm->stack = nullptr;
  vm->body = nullptr;
  vm->bodyLength = 0;
  vm->codeSegment = -1;
}

// Stack, heap and body take the lowest free slots in that order, so with no modules loaded they
// are segments 0, 1 and 2. Once the stack is allocated, each failure releases the run.
static int ScanVmPrepare(ScanVm* vm, const ScanVmRegisterInit* init, const ScanVmHostCall* host,
                         uint8_t* program, uint32_t length) {
  if (!vm->hasObject) return VM_E_NO_OBJECT;
  vm->host = nullptr;
  if (host) {
    vm->hostCopy = *host;
    vm->host = &vm->hostCopy;
  }
  int rc = ScanVmStreamSeek(&vm->window, 0);
  if (rc < 0) return rc;
  if (!program || length < 2 || LoadLe16(program) != VM_PROGRAM_MAGIC) return VM_E_MAGIC;
  if (length < VM_PROGRAM_HEADER_MIN) return VM_E_SHORT;
  uint64_t second = LoadLe16(program + 2);
  uint64_t header = LoadLe16(program + 4);
  uint64_t firstPart = LoadLe16(program + 6);
  // A header of 16, a first part of 100 and a second of 20 need 136 bytes, and the body is then
  // the 120 bytes from offset 16.
  if ((uint64_t)length < header + firstPart + second) return VM_E_SHORT;

  vm->stack = (uint8_t*)ScanVmAlloc(vm, VM_STACK_SIZE);
  if (!vm->stack) return VM_E_NO_MEMORY;
  memset(vm->stack, 0, VM_STACK_SIZE);
  vm->stackSegment = ScanVmAddSegment(vm, vm->stack, VM_STACK_SIZE);
  if (vm->stackSegment < 0) {
    ScanVmReleaseRun(vm);
    return VM_E_SEGMENTS_FULL;
  }
  vm->heap.buffer = (uint8_t*)ScanVmAlloc(vm, VM_HEAP_START_SIZE);
  if (!vm->heap.buffer) {
    ScanVmReleaseRun(vm);
    return VM_E_NO_MEMORY;
  }
  vm->heap.bufferSize = VM_HEAP_START_SIZE;
  vm->heap.liveCount = 0;
  rc = ScanVmHeapInit(vm, vm->heap.buffer, VM_HEAP_START_SIZE, VM_HEAP_START_SLOTS);
  if (rc < 0) {
    ScanVmReleaseRun(vm);
    return VM_E_NO_MEMORY;
  }
  // Only the data area becomes addressable; the free-range table in front of it stays out of the
  // program's reach.
  vm->heap.segment = ScanVmAddSegment(vm, vm->heap.buffer + ScanVmHeapDataOffset(vm->heap.buffer),
                                      ScanVmHeapCapacity(vm->heap.buffer));
  if (vm->heap.segment < 0) {
    rc = vm->heap.segment;
    ScanVmReleaseRun(vm);
    return rc;
  }
  vm->body = program + header;
  vm->bodyLength = (uint32_t)(firstPart + second);
  vm->bodySegment = ScanVmAddSegment(vm, vm->body, vm->bodyLength);
  if (vm->bodySegment < 0) {
    // An empty body has no first byte to start at.
    rc = vm->bodyLength == 0 ? VM_E_UNMAPPED : vm->bodySegment;
    ScanVmReleaseRun(vm);
    return rc;
  }
  uint32_t spAddress = 0, pcAddress = 0;
  if (ScanVmHostToAddress(vm, vm->stack + VM_STACK_SIZE - 4, &spAddress) < 0 ||
      ScanVmHostToAddress(vm, vm->body, &pcAddress) < 0) {
    ScanVmReleaseRun(vm);
    return VM_E_UNMAPPED;
  }
  // Stack pointer, program counter and object size are set after the list, so entries for them
  // have no effect. For a repeated number the later entry wins.
  memset(vm->r, 0, sizeof(vm->r));
  for (const ScanVmRegisterInit* e = init; e && e->number >= 0 && e->number < (int32_t)VM_REGISTER_COUNT;
       ++e)
    vm->r[e->number] = e->value;
  vm->r[VM_REG_SP] = spAddress;
  vm->r[VM_REG_PC] = pcAddress;
  vm->codeSegment = vm->bodySegment;
  vm->r[VM_REG_SIZE] = (uint32_t)vm->window.size;
  vm->name[0] = 0;
  return 0;
}

// Ends a run. Dirty window bytes written before an error are still flushed (the window is
// not transactional), but a size change is applied only after a clean run, never grows the
// object, and never happens on a read-only object; otherwise r58 is put back to the size
// so the caller sees no change.
static int ScanVmFinish(ScanVm* vm, int result) {
  int rc = ScanVmStreamFlush(&vm->window);
  if (result == 0 && rc < 0) result = rc;
  // Read before the register is overwritten below. For an object of 1000 bytes, a value of 800
  // shortens it after a clean run, while 1200 is ignored.
  uint32_t wanted = vm->r[VM_REG_SIZE];
  if (result == 0 && !vm->window.readOnly && wanted < vm->window.size) {
    rc = ScanVmStreamSetSize(&vm->window, wanted);
    if (rc < 0) result = rc;
  }
  vm->r[VM_REG_SIZE] = (uint32_t)vm->window.size;
  ScanVmReleaseRun(vm);
  vm->host = nullptr;
  return result;
}

int ScanVmRun(ScanVm* vm, const ScanVmRegisterInit* init, const ScanVmHostCall* host,
              uint8_t* program, uint32_t length) {
  int rc = ScanVmPrepare(vm, init, host, program, length);
  if (rc < 0) return rc;
  int result = 0;
  vm->work = 0;
  for (;;) {
    // A stop raised by a handler is seen here on the next turn, after the program counter check
    // below, so an instruction that stops and also steps past the segment end reports VM_E_PC.
    if (vm->r[VM_REG_FLAGS] & VM_FLAG_STOP) break;
    const ScanVmSegment& code = vm->segments[vm->codeSegment];
    uint32_t off = vm->r[VM_REG_PC] & VM_OFFSET_MASK;
    const uint8_t* ins = code.first + off;
    uint8_t op = *ins;
    if (op == 0) break;
    if (op >= VM_OPCODE_COUNT || !kScanVmHandlers[op]) {
      result = VM_E_OPCODE;
      break;
    }
    if (ScanVmCharge(vm, VM_WORK_PER_STEP) < 0) {
      result = VM_E_BUDGET;
      break;
    }
    int n = kScanVmHandlers[op](vm, ins, code.size - off);
    if (n < 0) {
      result = n;
      break;
    }
    // Zero leaves the program counter as the handler set it, as after a jump.
    if (n > 0) vm->r[VM_REG_PC] += (uint32_t)n;
    // Keeps the next fetch inside the code segment. In a segment of 100 bytes, a 4-byte
    // instruction at offset 98 leads to 102 and ends the run. The last test catches an offset that
    // carried into the segment number.
    if (vm->codeSegment < 0 ||
        (vm->r[VM_REG_PC] & VM_OFFSET_MASK) >= vm->segments[vm->codeSegment].size ||
        ((vm->r[VM_REG_PC] >> VM_OFFSET_BITS) != (uint32_t)vm->codeSegment)) {
      result = VM_E_PC;
      break;
    }
  }
  return ScanVmFinish(vm, result);
}

int ScanVmIsDetected(const ScanVm* vm) { return (vm->r[VM_REG_FLAGS] & VM_FLAG_DETECTED) ? 1 : 0; }

int ScanVmGetDetectionName(const ScanVm* vm, char* buffer, uint32_t n) {
  if (!ScanVmIsDetected(vm)) return VM_E_NO_DETECTION;
  uint32_t i = 0;
  // With n = 3 the name ABCDE is cut to ABC, and the zero lands in buffer[3].
  for (; i < n && i < VM_NAME_MAX && vm->name[i]; ++i) buffer[i] = vm->name[i];
  buffer[i] = 0;
  return 0;
}
