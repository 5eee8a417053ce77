// The instruction handlers of the machine (search and checksum ones are in scan_vm_search.cpp).
//
// Every handler checks that its whole encoding lies inside the code segment before it
// reads an operand; a length field is read only once its own bytes are known to be there.
#include "vm/scan_vm_internal.h"

// Runs single instructions of the machine: a handler is picked by opcode from the table at the
// end, decodes its operands and works on the registers, mapped memory or the object window. A
// register result usually goes through ScanVmSetResult, where a write to the program counter
// becomes a checked jump, and Done turns that outcome into the return value. Arithmetic sets its
// flags before the result is stored, so a result aimed at the flags register replaces them.
// codeSegment has to agree with the program counter, since local jumps and LEA take their bounds
// and base from it.
#define NEED(n)                                     \
  do {                                              \
    if ((uint64_t)avail < (uint64_t)(n)) return VM_E_PC; \
  } while (0)
// Both macros return from the function that uses them, and NEED reads its local avail. REG has to
// come before an r[] access whose index is a whole operand byte, since such a byte can hold up to
// 255.
#define REG(x)                               \
  do {                                       \
    if ((x) >= VM_REGISTER_COUNT) return VM_E_OPERAND; \
  } while (0)

// The plain store does no range check, so callers limit d first, with REG or a 6-bit mask. The 1
// for a jump makes Done return 0, which keeps the instruction's length from being added to the new
// program counter.
int ScanVmSetResult(ScanVm* vm, uint32_t d, uint32_t value) {
  if (d == VM_REG_PC) {
    int rc = ScanVmSetPc(vm, value);
    return rc < 0 ? rc : 1;
  }
  vm->r[d] = value;
  return 0;
}

// Length to advance, or 0 after a jump through r63.
static int Done(int setResult, int length) { return setResult < 0 ? setResult : (setResult ? 0 : length); }

static void SetFlag(ScanVm* vm, uint32_t flag, bool on) {
  if (on) vm->r[VM_REG_FLAGS] |= flag;
  else vm->r[VM_REG_FLAGS] &= ~flag;
}
static void SetNZ(ScanVm* vm, uint32_t v) {
  SetFlag(vm, VM_FLAG_N, (v & 0x80000000u) != 0);
  SetFlag(vm, VM_FLAG_Z, v == 0);
}

static uint32_t CodeSize(const ScanVm* vm) { return vm->segments[vm->codeSegment].size; }
// The bits of an address above VM_OFFSET_BITS hold the segment index, so this base combined with
// an offset gives a full address.
static uint32_t CodeBase(const ScanVm* vm) { return (uint32_t)vm->codeSegment << VM_OFFSET_BITS; }

// Jump to an offset of the current code segment.
static int JumpLocal(ScanVm* vm, uint32_t target) {
  // The test runs before the register changes, so a bad target leaves the program counter on the
  // jump itself.
  if (target >= CodeSize(vm)) return VM_E_TARGET;
  vm->r[VM_REG_PC] = CodeBase(vm) | target;
  return 0;
}

// Validated code address in a register (segment in use, offset below its size).
static int CheckCodeAddress(const ScanVm* vm, uint32_t address) {
  // The limit bounds seg before it indexes the segment table.
  if (address >= VM_ADDRESS_LIMIT) return VM_E_UNMAPPED;
  uint32_t seg = address >> VM_OFFSET_BITS;
  if (vm->segments[seg].size == 0 || (address & VM_OFFSET_MASK) >= vm->segments[seg].size)
    return VM_E_UNMAPPED;
  return 0;
}

// ---- the three-operand arithmetic form ----
struct AluOperands {
  // a and b are operand values already read, while d is a register number, so a destination equal
  // to a source cannot disturb the operation.
  uint32_t a, b, d;
  int length;
};

// Bit 7 of byte 1 picks the form. Set, the instruction is op, a | 0x80, d, imm32 in 7 bytes;
// clear, it is op, a, d, b in 4 bytes, with b a register. Byte 1 = 0x85, for example, takes a from
// r5 and b from the four bytes at offset 3. The first NEED covers just the byte that decides which
// length to ask for.
static int DecodeAlu(const uint8_t* ins, uint32_t avail, const ScanVm* vm, AluOperands* o) {
  NEED(2);
  uint8_t b1 = ins[1];
  if (b1 & 0x80) {
    NEED(7);
    // The immediate form has six bits for the register, so bit 6 is refused rather than dropped by
    // the mask.
    if (b1 & 0x40) return VM_E_OPERAND;
    o->a = vm->r[b1 & 0x3F];
    o->d = ins[2];
    REG(o->d);
    o->b = LoadLe32(ins + 3);
    o->length = 7;
    return 0;
  }
  NEED(4);
  REG(b1);
  REG(ins[2]);
  REG(ins[3]);
  o->a = vm->r[b1];
  o->d = ins[2];
  o->b = vm->r[ins[3]];
  o->length = 4;
  return 0;
}

// A wrapped sum is smaller than either operand, so r < b is the carry: 0xFFFFFFFF + 2 gives 1 and
// sets C. V is set when a and b share a sign that r lacks: 0x7FFFFFFF + 1 gives 0x80000000, which
// sets V and N but not C.
static void FlagsAdd(ScanVm* vm, uint32_t a, uint32_t b, uint32_t r) {
  SetNZ(vm, r);
  SetFlag(vm, VM_FLAG_C, r < b);
  SetFlag(vm, VM_FLAG_V, (~(a ^ b) & (a ^ r) & 0x80000000u) != 0);
}
// C is the borrow, set when a is below b as unsigned numbers. V needs operands of different sign
// and a result whose sign differs from that of a: 0x80000000 - 1 gives 0x7FFFFFFF, so V is set
// while C and N are clear.
static void FlagsSub(ScanVm* vm, uint32_t a, uint32_t b, uint32_t r) {
  SetNZ(vm, r);
  SetFlag(vm, VM_FLAG_C, a < b);
  SetFlag(vm, VM_FLAG_V, ((a ^ b) & (a ^ r) & 0x80000000u) != 0);
}

enum AluKind { kAdd, kSub, kUdiv, kSdiv, kMul, kAnd, kOr, kXor };

// ADD and SUB set N, Z, C and V, MUL sets N, Z and C, and the other kinds only N and Z, so an
// earlier C or V survives a division or a logic operation. A zero divisor returns its error before
// flags or registers change.
static int Alu(ScanVm* vm, const uint8_t* ins, uint32_t avail, AluKind kind) {
  AluOperands o;
  int rc = DecodeAlu(ins, avail, vm, &o);
  if (rc < 0) return rc;
  uint32_t a = o.a, b = o.b, r = 0;
  switch (kind) {
    case kAdd:
      r = a + b;
      FlagsAdd(vm, a, b, r);
      break;
    case kSub:
      r = a - b;
      FlagsSub(vm, a, b, r);
      break;
    case kUdiv:
      if (b == 0) return VM_E_DIVIDE;
      r = a / b;
      SetNZ(vm, r);
      break;
    case kSdiv:
      if (b == 0) return VM_E_DIVIDE;
      // The one quotient that does not fit wraps, as two's complement division does.
      if (a == 0x80000000u && b == 0xFFFFFFFFu) r = 0x80000000u;
      else r = (uint32_t)((int32_t)a / (int32_t)b);
      SetNZ(vm, r);
      break;
    case kMul:
      r = a * b;
      SetNZ(vm, r);
      // Dividing the wrapped product by a gives b back only if nothing was lost. 0x10000 * 0x10000
      // wraps to 0, and 0 / 0x10000 is not 0x10000, so C is set. The a != 0 test guards the
      // division.
      SetFlag(vm, VM_FLAG_C, a != 0 && r / a != b);
      break;
    case kAnd:
      r = a & b;
      SetNZ(vm, r);
      break;
    case kOr:
      r = a | b;
      SetNZ(vm, r);
      break;
    case kXor:
      r = a ^ b;
      SetNZ(vm, r);
      break;
  }
  return Done(ScanVmSetResult(vm, o.d, r), o.length);
}

static int ScanVmOpAdd(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kAdd); }
static int ScanVmOpSub(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kSub); }
static int ScanVmOpUdiv(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kUdiv); }
static int ScanVmOpSdiv(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kSdiv); }
static int ScanVmOpMul(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kMul); }
static int ScanVmOpAnd(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kAnd); }
static int ScanVmOpOr(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kOr); }
static int ScanVmOpXor(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Alu(vm, ins, avail, kXor); }

// ---- two-register forms: op, s, d ----
static int Unary(ScanVm* vm, const uint8_t* ins, uint32_t avail, int kind) {
  NEED(3);
  REG(ins[1]);
  REG(ins[2]);
  uint32_t s = vm->r[ins[1]], r = 0;
  // NEG and NOT leave C as it was. INC sets it when 0xFFFFFFFF wraps to 0, DEC when 0 wraps to
  // 0xFFFFFFFF, and both clear it otherwise. V is not touched here.
  switch (kind) {
    case 0:  // NEG
      r = 0u - s;
      break;
    case 1:  // NOT
      r = ~s;
      break;
    case 2:  // INC
      r = s + 1;
      SetFlag(vm, VM_FLAG_C, r == 0);
      break;
    default:  // DEC
      r = s - 1;
      SetFlag(vm, VM_FLAG_C, s == 0);
      break;
  }
  SetNZ(vm, r);
  return Done(ScanVmSetResult(vm, ins[2], r), 3);
}

static int ScanVmOpNeg(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Unary(vm, ins, avail, 0); }
static int ScanVmOpNot(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Unary(vm, ins, avail, 1); }
static int ScanVmOpInc(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Unary(vm, ins, avail, 2); }
static int ScanVmOpDec(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Unary(vm, ins, avail, 3); }

// Encoding: op, s, d, count. Bit 7 of byte 1 makes byte 3 the count itself instead of a register
// number, so 0x83 with byte 3 = 4 shifts r3 by 4.
static int Shift(ScanVm* vm, const uint8_t* ins, uint32_t avail, bool left) {
  NEED(4);
  uint8_t b1 = ins[1];
  uint32_t s = b1 & 0x7F;
  REG(s);
  REG(ins[2]);
  uint32_t count;
  if (b1 & 0x80) {
    count = ins[3];
  } else {
    REG(ins[3]);
    count = vm->r[ins[3]];
  }
  // Shifting a 32-bit value by 32 or more is undefined in C++, so the count wraps: 33 shifts by 1.
  count &= 31;
  uint32_t v = vm->r[s], r;
  if (left) {
    r = v << count;
    // C tells whether a set bit left the top: 0x80000001 << 1 gives 2, and v >> 31 is 1, so C is
    // set. The count test avoids a shift by 32. A right shift leaves C unchanged.
    SetFlag(vm, VM_FLAG_C, count != 0 && (v >> (32 - count)) != 0);
  } else {
    r = v >> count;
  }
  SetNZ(vm, r);
  return Done(ScanVmSetResult(vm, ins[2], r), 4);
}

static int ScanVmOpShl(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Shift(vm, ins, avail, true); }
static int ScanVmOpShr(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Shift(vm, ins, avail, false); }

// CMP and TEST: op, s1, s2 or op, s1 | 0x80, imm32.
static int Compare(ScanVm* vm, const uint8_t* ins, uint32_t avail, bool test) {
  NEED(2);
  uint8_t b1 = ins[1];
  uint32_t s = b1 & 0x7F, b;
  REG(s);
  int length;
  if (b1 & 0x80) {
    NEED(6);
    b = LoadLe32(ins + 2);
    length = 6;
  } else {
    NEED(3);
    REG(ins[2]);
    b = vm->r[ins[2]];
    length = 3;
  }
  uint32_t a = vm->r[s];
  // The outcome lives in the flags alone. TEST changes only Z, while CMP sets the same four flags
  // as SUB.
  if (test) SetFlag(vm, VM_FLAG_Z, (a & b) == 0);
  else FlagsSub(vm, a, b, a - b);
  return length;
}

static int ScanVmOpCmp(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Compare(vm, ins, avail, false); }
static int ScanVmOpTest(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Compare(vm, ins, avail, true); }

// Byte 1 names the destination here, unlike in the arithmetic form, where it is the first source.
// Flags change only when the flags register is the destination.
static int ScanVmOpMov(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(2);
  uint8_t b1 = ins[1];
  if (b1 & 0x80) {
    NEED(6);
    if (b1 & 0x40) return VM_E_OPERAND;
    return Done(ScanVmSetResult(vm, b1 & 0x3F, LoadLe32(ins + 2)), 6);
  }
  NEED(3);
  REG(b1);
  REG(ins[2]);
  return Done(ScanVmSetResult(vm, b1, vm->r[ins[2]]), 3);
}

static int ScanVmOpLea(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(6);
  REG(ins[1]);
  uint32_t imm = LoadLe32(ins + 2);
  // The immediate is an offset in the current code segment, but the register receives the full
  // address, which keeps its meaning after a call into another segment.
  if (imm >= CodeSize(vm)) return VM_E_LEA;
  return Done(ScanVmSetResult(vm, ins[1], CodeBase(vm) | imm), 6);
}

// ---- jumps and calls ----

static int ScanVmOpJmp(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(5);
  int rc = JumpLocal(vm, LoadLe32(ins + 1));
  return rc < 0 ? rc : 0;
}

static int ScanVmOpJmp16(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(3);
  int rc = JumpLocal(vm, LoadLe16(ins + 1));
  return rc < 0 ? rc : 0;
}

static int ScanVmOpJmpr(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(2);
  REG(ins[1]);
  // The register holds a full address with its segment part, not a local offset as in JMP.
  int rc = ScanVmSetPc(vm, vm->r[ins[1]]);
  return rc < 0 ? rc : 0;
}

// The condition word holds the flag mask, 0x8000 to invert the test, and the target form: 0x2000
// for a register with a full address, 0x4000 for a 32-bit offset, neither for a 16-bit offset.
// 0x2000 is tested first and wins when both are set.
static int ScanVmOpJcc(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(3);
  uint16_t cond = LoadLe16(ins + 1);
  uint32_t mask = cond & VM_JCC_MASK;
  bool invert = (cond & 0x8000) != 0;
  // The target is validated whether or not the jump is taken.
  int length;
  uint32_t target;
  bool viaRegister = (cond & 0x2000) != 0;
  if (viaRegister) {
    NEED(4);
    REG(ins[3]);
    target = vm->r[ins[3]];
    int rc = CheckCodeAddress(vm, target);
    if (rc < 0) return rc;
    length = 4;
  } else if (cond & 0x4000) {
    NEED(7);
    target = LoadLe32(ins + 3);
    if (target >= CodeSize(vm)) return VM_E_TARGET;
    length = 7;
  } else {
    NEED(5);
    target = LoadLe16(ins + 3);
    if (target >= CodeSize(vm)) return VM_E_TARGET;
    length = 5;
  }
  // One set flag of the mask is enough; inverted, the masked flags all have to be clear. With mask
  // Z and Z set the jump is taken, and adding 0x8000 makes it fall through. An empty mask never
  // jumps, and inverted it always does.
  bool taken = ((vm->r[VM_REG_FLAGS] & mask) != 0) != invert;
  if (!taken) return length;
  if (viaRegister) {
    int rc = ScanVmSetPc(vm, target);
    return rc < 0 ? rc : 0;
  }
  vm->r[VM_REG_PC] = CodeBase(vm) | target;
  return 0;
}

// Stores the return address in the slot below the stack pointer and moves the pointer.
static int PushReturn(ScanVm* vm, uint32_t ret) {
  uint8_t* slot;
  int rc = ScanVmAddressToHost(vm, vm->r[VM_REG_SP] - 4, 4, &slot, nullptr);
  if (rc < 0) return rc;
  StoreLe32(slot, ret);
  // The pointer moves only after the slot is mapped and written, so a failed push leaves it where
  // it was.
  vm->r[VM_REG_SP] -= 4;
  return 0;
}

// The mode bits are tested in the order 0x80 for a module export, 0x20 for a register, 0x40 for a
// 32-bit offset, and otherwise a 16-bit offset is read. The stack slot is mapped up front, so an
// unusable stack is reported ahead of a bad target; PushReturn maps it again for the write.
static int ScanVmOpCall(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(2);
  uint8_t* slot;
  int rc = ScanVmAddressToHost(vm, vm->r[VM_REG_SP] - 4, 4, &slot, nullptr);
  if (rc < 0) return rc;
  uint32_t here = vm->r[VM_REG_PC];
  uint8_t mode = ins[1];
  if (mode & 0x80) {
    NEED(6);
    uint32_t index = LoadLe16(ins + 2), exportIndex = LoadLe16(ins + 4);
    if (index >= VM_MODULE_SLOTS || !vm->moduleUsed[index]) return VM_E_SLOT;
    const ScanVmModule& m = vm->modules[index];
    if (exportIndex >= m.exportCount) return VM_E_EXPORT;
    // The export table follows the module header with four bytes an entry, so export 3 is read at
    // VM_MODULE_HEADER + 12. An entry is an offset into the module's code and has to lie below
    // codeLength.
    uint32_t entry = LoadLe32(m.image + VM_MODULE_HEADER + 4 * exportIndex);
    if (entry == VM_EXPORT_ABSENT || entry >= m.codeLength) return VM_E_EXPORT;
    uint32_t address;
    if (ScanVmHostToAddress(vm, m.image + m.codeOffset, &address) < 0) return VM_E_UNMAPPED;
    // The return address is built from the caller's program counter and so carries the caller's
    // segment. After the push, codeSegment changes together with the program counter, so that
    // local jumps and LEA inside the module use its own size and base.
    rc = PushReturn(vm, here + 6);
    if (rc < 0) return rc;
    vm->codeSegment = (int)(address >> VM_OFFSET_BITS);
    vm->r[VM_REG_PC] = address + entry;
    return 0;
  }
  if (mode & 0x20) {
    NEED(3);
    REG(ins[2]);
    uint32_t ret = here + 3;  // taken before the jump changes the program counter
    // The jump comes first, so a refused target leaves the stack unwritten.
    rc = ScanVmSetPc(vm, vm->r[ins[2]]);
    if (rc < 0) return rc;
    rc = PushReturn(vm, ret);
    return rc < 0 ? rc : 0;
  }
  uint32_t target;
  int length;
  if (mode & 0x40) {
    NEED(6);
    target = LoadLe32(ins + 2);
    length = 6;
  } else {
    NEED(4);
    target = LoadLe16(ins + 2);
    length = 4;
  }
  if (target >= CodeSize(vm)) return VM_E_TARGET;
  rc = PushReturn(vm, here + (uint32_t)length);
  if (rc < 0) return rc;
  vm->r[VM_REG_PC] = CodeBase(vm) | target;
  return 0;
}

static int ScanVmOpRet(ScanVm* vm, const uint8_t*, uint32_t) {
  uint8_t* slot;
  int rc = ScanVmAddressToHost(vm, vm->r[VM_REG_SP], 4, &slot, nullptr);
  if (rc < 0) return rc;
  // slot is a host pointer, so it still reaches the popped word after the stack pointer has moved.
  vm->r[VM_REG_SP] += 4;
  rc = ScanVmSetPc(vm, LoadLe32(slot));
  return rc < 0 ? rc : 0;
}

// ---- stack ----

static int ScanVmOpPush(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(2);
  REG(ins[1]);
  uint8_t* slot;
  int rc = ScanVmAddressToHost(vm, vm->r[VM_REG_SP] - 4, 4, &slot, nullptr);
  if (rc < 0) return rc;
  // The register is read before the pointer moves, so pushing the stack pointer stores its old
  // value.
  StoreLe32(slot, vm->r[ins[1]]);
  vm->r[VM_REG_SP] -= 4;
  return 2;
}

static int ScanVmOpPop(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(2);
  REG(ins[1]);
  uint8_t* slot;
  int rc = ScanVmAddressToHost(vm, vm->r[VM_REG_SP], 4, &slot, nullptr);
  if (rc < 0) return rc;
  // Moving the pointer before the result is stored means that a pop into the stack pointer leaves
  // the popped value itself, not that value plus 4.
  vm->r[VM_REG_SP] += 4;
  return Done(ScanVmSetResult(vm, ins[1], LoadLe32(slot)), 2);
}

// ---- memory ----

static int ScanVmOpLoad(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(4);
  REG(ins[2]);
  REG(ins[3]);
  // Size code 0 means 4 bytes, 1 means 1 byte and 2 means 2 bytes; the address is mapped for 4
  // bytes in each case.
  if (ins[1] > 2) return VM_E_SIZE_CODE;
  uint8_t* p;
  int rc = ScanVmAddressToHost(vm, vm->r[ins[2]], 4, &p, nullptr);
  if (rc < 0) return rc;
  uint32_t v = ins[1] == 0 ? LoadLe32(p) : ins[1] == 1 ? p[0] : LoadLe16(p);
  return Done(ScanVmSetResult(vm, ins[3], v), 4);
}

// Bit 7 of byte 1 selects an immediate as wide as the size code says, so the code is checked
// before the length is derived: 7, 4 or 5 bytes for codes 0, 1 and 2. The register form takes 4
// bytes for every size, and its code is checked after the address is mapped.
static int ScanVmOpStore(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(2);
  uint8_t b1 = ins[1];
  uint32_t size = b1 & 0x7F, value;
  int length;
  if (b1 & 0x80) {
    if (size > 2) return VM_E_SIZE_CODE;
    length = size == 0 ? 7 : size == 1 ? 4 : 5;
    NEED(length);
    value = size == 0 ? LoadLe32(ins + 3) : size == 1 ? ins[3] : LoadLe16(ins + 3);
  } else {
    NEED(4);
    REG(ins[3]);
    value = vm->r[ins[3]];
    length = 4;
  }
  REG(ins[2]);
  uint8_t* p;
  int rc = ScanVmAddressToHost(vm, vm->r[ins[2]], 4, &p, nullptr);
  if (rc < 0) return rc;
  if (size > 2) return VM_E_SIZE_CODE;
  if (size == 0) {
    StoreLe32(p, value);
  } else if (size == 1) {
    p[0] = (uint8_t)value;
  } else {
    StoreLe16(p, (uint16_t)value);
  }
  return length;
}

static int ScanVmOpAlloc(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(3);
  REG(ins[1]);
  REG(ins[2]);
  // Registers from VM_REG_SIZE up are refused as destinations, so the address is written below
  // without ScanVmSetResult.
  if (ins[1] >= VM_REG_SIZE) return VM_E_OPERAND;
  uint32_t offset;
  int rc = ScanVmHeapAllocGrow(vm, vm->r[ins[2]], &offset);
  if (rc < 0) return rc;
  vm->r[ins[1]] = ((uint32_t)vm->heap.segment << VM_OFFSET_BITS) | offset;
  return 3;
}

static int ScanVmOpFree(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(2);
  REG(ins[1]);
  uint32_t address = vm->r[ins[1]];
  uint8_t* p;
  int rc = ScanVmAddressToHost(vm, address, 4, &p, nullptr);
  if (rc < 0) return rc;
  // A mapped address in another segment is no heap block. While no heap is registered the index is
  // -1, which as an unsigned number equals no shifted address.
  if ((address >> VM_OFFSET_BITS) != (uint32_t)vm->heap.segment) return VM_E_FREE;
  rc = ScanVmHeapFree(vm, address & VM_OFFSET_MASK);
  return rc < 0 ? rc : 2;
}

// ---- object access ----

static int SizeBytes(uint8_t code) { return code == 0 ? 4 : code == 1 ? 1 : code == 2 ? 2 : -1; }

static int ScanVmOpRead(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(3);
  REG(ins[2]);
  int n = SizeBytes(ins[1] & 0x7F);
  if (n < 0) return VM_E_SIZE_CODE;
  int rc = ScanVmStreamSeek(&vm->window, vm->r[VM_REG_POS]);
  if (rc < 0) return rc;
  uint8_t b[4];
  int64_t got = ScanVmStreamRead(&vm->window, b, (uint32_t)n);
  if (got < 0) return (int)got;
  // A short read is an error here, returned before the position moves; the block form reports a
  // count instead.
  if (got < n) return VM_E_READ_END;
  uint32_t v = 0;
  // Builds v from the most significant byte down. For object bytes 12 34 and size code 2, a clear
  // bit 7 takes 34 first and gives 0x3412, a set one gives 0x1234.
  for (int i = 0; i < n; ++i) {
    int at = (ins[1] & 0x80) ? i : n - 1 - i;  // big-endian: first byte most significant
    v = (v << 8) | b[at];
  }
  vm->r[VM_REG_POS] += (uint32_t)n;
  return Done(ScanVmSetResult(vm, ins[2], v), 3);
}

static int ScanVmOpWrite(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(3);
  REG(ins[2]);
  int n = SizeBytes(ins[1] & 0x7F);
  if (n < 0) return VM_E_SIZE_CODE;
  if (vm->window.readOnly) return VM_E_OBJECT_WRITE;
  int rc = ScanVmStreamSeek(&vm->window, vm->r[VM_REG_POS]);
  if (rc < 0) return rc;
  uint32_t v = vm->r[ins[2]];
  uint8_t b[4];
  // The mirror of READ: 0x1234 in two bytes goes out as 34 12, or as 12 34 with bit 7 set.
  for (int i = 0; i < n; ++i) {
    int shift = (ins[1] & 0x80) ? 8 * (n - 1 - i) : 8 * i;
    b[i] = (uint8_t)(v >> shift);
  }
  int64_t put = ScanVmStreamWrite(&vm->window, b, (uint32_t)n);
  if (put < 0) return (int)put;
  if (put < n) return VM_E_OBJECT_WRITE;
  vm->r[VM_REG_POS] += (uint32_t)n;
  return 3;
}

static int Block(ScanVm* vm, const uint8_t* ins, uint32_t avail, bool write) {
  NEED(4);
  // A block read may land on this very instruction, so its operands are taken first.
  const uint8_t lengthReg = ins[1], addressReg = ins[2], resultReg = ins[3];
  REG(lengthReg);
  REG(addressReg);
  REG(resultReg);
  if (write && vm->window.readOnly) return VM_E_OBJECT_WRITE;
  int rc = ScanVmStreamSeek(&vm->window, vm->r[VM_REG_POS]);
  if (rc < 0) return rc;
  uint32_t length = vm->r[lengthReg];
  uint8_t* p;
  rc = ScanVmAddressToHost(vm, vm->r[addressReg], length, &p, nullptr);
  if (rc < 0) return rc;
  int64_t moved = 0;
  // The whole length is charged before data moves, so a block beyond the work budget is not
  // transferred.
  if (ScanVmCharge(vm, length) < 0) return VM_E_BUDGET;
  // A length of 0 skips the stream and reports 0. A short transfer is no error: the position
  // advances by the bytes moved, and the program finds that count in the result register.
  if (length > 0) {
    moved = write ? ScanVmStreamWrite(&vm->window, p, length) : ScanVmStreamRead(&vm->window, p, length);
    if (moved < 0) return write ? VM_E_OBJECT_WRITE : VM_E_OBJECT_READ;
  }
  vm->r[VM_REG_POS] += (uint32_t)moved;
  return Done(ScanVmSetResult(vm, resultReg, (uint32_t)moved), 4);
}

static int ScanVmOpReadBlk(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Block(vm, ins, avail, false); }
static int ScanVmOpWriteBlk(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Block(vm, ins, avail, true); }

static int ScanVmOpHostCall(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(5);
  uint32_t pc = vm->r[VM_REG_PC];
  if (vm->host && vm->host->handler) {
    // Only a negative answer ends the run. Without a handler the instruction just advances.
    int answer = vm->host->handler(vm, LoadLe32(ins + 1), vm->host->user);
    if (answer < 0) return VM_E_HOST;
  }
  vm->r[VM_REG_PC] = pc;  // a service never moves the program counter
  return 5;
}

// The index is the opcode as it stands in program code, so entries have to keep their places. A
// null slot has no function behind it, so the entry must be tested before it is called.
const ScanVmHandler kScanVmHandlers[VM_OPCODE_COUNT] = {
    nullptr,              // 0 HALT: ends the run before dispatch
    ScanVmOpLea,          // 1
    ScanVmOpSdiv,         // 2
    ScanVmOpFindFa,       // 3
    ScanVmOpJmp,          // 4
    ScanVmOpJcc,          // 5
    ScanVmOpNeg,          // 6
    ScanVmOpTest,         // 7
    ScanVmOpMatch,        // 8
    ScanVmOpAlloc,        // 9
    ScanVmOpHostCall,     // 10
    ScanVmOpFree,         // 11
    ScanVmOpFindFaMemory, // 12
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 13-18
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 19-24
    ScanVmOpCrc,          // 25
    ScanVmOpCrcName,      // 26
    nullptr, nullptr,     // 27, 28
    ScanVmOpMov,          // 29
    ScanVmOpJmpr,         // 30
    ScanVmOpStore,        // 31
    ScanVmOpLoad,         // 32
    ScanVmOpAdd,          // 33
    ScanVmOpSub,          // 34
    ScanVmOpUdiv,         // 35
    ScanVmOpMul,          // 36
    ScanVmOpInc,          // 37
    ScanVmOpDec,          // 38
    ScanVmOpAnd,          // 39
    ScanVmOpOr,           // 40
    ScanVmOpXor,          // 41
    ScanVmOpNot,          // 42
    ScanVmOpShl,          // 43
    ScanVmOpShr,          // 44
    ScanVmOpCmp,          // 45
    ScanVmOpJmp16,        // 46
    ScanVmOpPush,         // 47
    ScanVmOpPop,          // 48
    ScanVmOpRead,         // 49
    ScanVmOpWrite,        // 50
    ScanVmOpReadBlk,      // 51
    ScanVmOpWriteBlk,     // 52
    ScanVmOpCall,         // 53
    ScanVmOpRet,          // 54
};
