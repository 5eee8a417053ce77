// Instruction set of the detection machine: results, flags and errors, one table per group.
#include "vm_test_support.h"

namespace {

// Short names that keep the expected flags in the tables below readable.
constexpr uint32_t Z = VM_FLAG_Z, C = VM_FLAG_C, N = VM_FLAG_N, V = VM_FLAG_V;
// Masks the flags register before a comparison, so that other bits left there by a run do not
// affect the result.
constexpr uint32_t kArith = Z | C | N | V;

// The operands a and b go into r1 and r2. Rows with an immediate or a single operand leave b at 0,
// since their line does not read r2. The flags must match exactly: one that is not listed has to
// be clear.
struct AluCase {
  const char* op;  // the line computing r3 from r1 and r2
  uint32_t a, b;
  uint32_t result;
  uint32_t flags;  // expected value of Z C N V
};

class AluTest : public VmFixture, public ::testing::WithParamInterface<AluCase> {};

// Builds a program around the row's line and reads r3 and the flags after HALT, so HALT must leave
// the four arithmetic flags as the operation set them. The operands are printed as unsigned
// decimals; 0xFFFFFFFF becomes 4294967295 and has to assemble as a full 32-bit value.
TEST_P(AluTest, ResultAndFlags) {
  const AluCase& c = GetParam();
  std::string text = "mov r1, " + std::to_string(c.a) + "\nmov r2, " + std::to_string(c.b) + "\n" + c.op + "\nhalt\n";
  ASSERT_EQ(0, Run(text)) << c.op;
  EXPECT_EQ(c.result, R(3)) << c.op;
  EXPECT_EQ(c.flags, Flags() & kArith) << c.op;
}

// C reports a carry, a borrow or lost high bits: 0xFFFFFFFF + 1 gives 0 with Z and C, 0 - 1 gives
// 0xFFFFFFFF with N and C, and 0x10000 * 0x10000 keeps a low word of 0 with Z and C. V marks
// signed overflow, as in 0x7FFFFFFF + 1. Signed division rounds toward zero, so -7 / 2 is -3. A
// left shift puts the last bit shifted out in C, and a shift by 0 leaves C clear.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, AluTest,
    ::testing::Values(AluCase{"add r3, r1, r2", 0xFFFFFFFF, 1, 0, Z | C},
                      AluCase{"add r3, r1, 1", 0x7FFFFFFF, 0, 0x80000000, N | V},
                      AluCase{"add r3, r1, r2", 2, 3, 5, 0},
                      AluCase{"sub r3, r1, r2", 0, 1, 0xFFFFFFFF, N | C},
                      AluCase{"sub r3, r1, 1", 0x80000000, 0, 0x7FFFFFFF, V},
                      AluCase{"sub r3, r1, r2", 9, 9, 0, Z},
                      AluCase{"mul r3, r1, r2", 0x10000, 0x10000, 0, Z | C},
                      AluCase{"mul r3, r1, 5", 3, 0, 15, 0},
                      AluCase{"udiv r3, r1, r2", 7, 2, 3, 0},
                      AluCase{"udiv r3, r1, 2", 0xFFFFFFFE, 0, 0x7FFFFFFF, 0},
                      AluCase{"sdiv r3, r1, 2", (uint32_t)-7, 0, (uint32_t)-3, N},
                      // The one quotient that does not fit wraps instead of trapping.
                      AluCase{"sdiv r3, r1, r2", 0x80000000, 0xFFFFFFFF, 0x80000000, N},
                      AluCase{"and r3, r1, r2", 0xF0F0, 0x0FF0, 0x00F0, 0},
                      AluCase{"and r3, r1, 0x0F", 0xF0, 0, 0, Z},
                      AluCase{"or r3, r1, r2", 0x80000000, 1, 0x80000001, N},
                      AluCase{"xor r3, r1, r1", 0x1234, 0, 0, Z},
                      AluCase{"neg r3, r1", 5, 0, (uint32_t)-5, N},
                      AluCase{"not r3, r1", 0, 0, 0xFFFFFFFF, N},
                      AluCase{"inc r3, r1", 0xFFFFFFFF, 0, 0, Z | C},
                      AluCase{"dec r3, r1", 0, 0, 0xFFFFFFFF, N | C},
                      AluCase{"dec r3, r1", 1, 0, 0, Z},
                      AluCase{"shl r3, r1, 1", 0x80000001, 0, 2, C},
                      AluCase{"shl r3, r1, r2", 0x80000001, 33, 2, C},  // the count is taken mod 32
                      AluCase{"shl r3, r1, 0", 0x80000001, 0, 0x80000001, N},
                      AluCase{"shr r3, r1, 31", 0x80000000, 0, 1, 0},
                      AluCase{"shr r3, r1, r2", 0x80000000, 33, 0x40000000, 0}));

// The value a is loaded into r5, while r6 holds 1 in all rows, for the register forms.
struct CompareCase {
  const char* line;
  uint32_t a;
  uint32_t flags;
};

class CompareTest : public VmFixture, public ::testing::WithParamInterface<CompareCase> {};

// CMP and TEST report through the flags alone, so r5 is read back to show that the subtraction or
// AND was not stored.
TEST_P(CompareTest, SetsFlagsAndKeepsRegisters) {
  const CompareCase& c = GetParam();
  std::string text = "mov r5, " + std::to_string(c.a) + "\nmov r6, 1\n" + c.line + "\nhalt\n";
  ASSERT_EQ(0, Run(text));
  EXPECT_EQ(c.flags, Flags() & kArith) << c.line;
  EXPECT_EQ(c.a, R(5));
}

// CMP sets flags like SUB: 0 - 1 borrows and is negative, giving N and C, and 0x80000000 - 1
// overflows to 0x7FFFFFFF, giving V. TEST sets them from the AND: 0x0F with 0x10 is 0, so Z, while
// 3 with 1 is 1 and sets none.
INSTANTIATE_TEST_SUITE_P(Compare, CompareTest,
                         ::testing::Values(CompareCase{"cmp r5, 5", 5, Z}, CompareCase{"cmp r5, 1", 0, N | C},
                                           CompareCase{"cmp r5, r6", 0x80000000, V},
                                           CompareCase{"test r5, 0x10", 0x0F, Z},
                                           CompareCase{"test r5, r6", 3, 0}));

struct JumpCase {
  const char* setup;  // leaves the flags for the jump
  const char* jump;   // jumps to "yes" when taken
  uint32_t r9;        // 1 taken, 2 fell through
};

class JumpTest : public VmFixture, public ::testing::WithParamInterface<JumpCase> {};

// Both paths write r9 and then halt, so 1 and 2 tell a taken jump from one that fell through. The
// address of "yes" goes into r7 ahead of the setup lines, so it is ready for the register forms
// and nothing comes between the setup and the jump.
TEST_P(JumpTest, TakenOrNot) {
  const JumpCase& c = GetParam();
  // The first literal is wrapped in std::string because two character pointers cannot be added.
  std::string text = std::string("lea r7, yes\n") + c.setup + "\n" + c.jump +
                     "\nmov r9, 2\nhalt\nyes:\nmov r9, 1\nhalt\n";
  ASSERT_EQ(0, Run(text)) << c.jump;
  EXPECT_EQ(c.r9, R(9)) << c.setup << " / " << c.jump;
}

// A condition is a mask, and the jump is taken when at least one named flag is set: comparing 4
// with 5 sets N but not Z, and "n|z" still jumps. An empty mask, "jcc 0", is not taken. Writing
// the address to pc with MOV has to behave like the other jumps.
INSTANTIATE_TEST_SUITE_P(
    Jumps, JumpTest,
    ::testing::Values(JumpCase{"mov r1, 4\ncmp r1, 4", "jcc z, yes", 1}, JumpCase{"mov r1, 4\ncmp r1, 5", "jcc z, yes", 2},
                      JumpCase{"mov r1, 4\ncmp r1, 4", "jcc !z, yes", 2},
                      JumpCase{"mov r1, 4\ncmp r1, 5", "jcc always, yes", 1},
                      JumpCase{"mov r1, 4\ncmp r1, 4", "jcc 0, yes", 2},
                      JumpCase{"mov r1, 4\ncmp r1, 5", "jccl n|z, yes", 1},
                      JumpCase{"mov r1, 4\ncmp r1, 4", "jcc z, r7", 1},
                      JumpCase{"mov r1, 4\ncmp r1, 5", "jcc z, r7", 2},
                      JumpCase{"mov flags, 0x1000", "jcc 0x1000, yes", 1},  // any of the low 13 bits
                      JumpCase{"mov r1, 0", "jmp yes", 1}, JumpCase{"mov r1, 0", "jmp16 yes", 1},
                      JumpCase{"mov r1, 0", "jmpr r7", 1}, JumpCase{"mov r1, 0", "mov pc, r7", 1}));

// A program and the code that Run must return for it.
struct ErrorCase {
  const char* text;
  int rc;
};

class ErrorTest : public VmFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, EndsTheRun) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(c.rc, Run(c.text)) << c.text;
}

// Rows written with .byte build encodings that the assembler refuses as text, such as register 64;
// the first number is the opcode in decimal, so 33 is ADD and 29 is MOV. In the byte after it, bit
// 7 selects the immediate form and the low six bits name the register, which is why 0xC1, with bit
// 6 also set, is an operand error. Size codes 0, 1 and 2 stand for 32, 8 and 16 bits, and 3 is
// refused. The last row jumps back to its start until the step budget ends it.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorTest,
    ::testing::Values(
        ErrorCase{"mov r1, 0\nudiv r2, r1, r1\nhalt", VM_E_DIVIDE}, ErrorCase{"sdiv r2, r1, 0\nhalt", VM_E_DIVIDE},
        ErrorCase{".byte 13\nhalt", VM_E_OPCODE}, ErrorCase{".byte 27\nhalt", VM_E_OPCODE},
        ErrorCase{".byte 55\nhalt", VM_E_OPCODE},
        ErrorCase{".byte 33, 0xC1, 2, 0, 0, 0, 0\nhalt", VM_E_OPERAND},  // bit 6 in the immediate form
        ErrorCase{".byte 33, 1, 64, 2\nhalt", VM_E_OPERAND},
        ErrorCase{".byte 45, 0xC0, 1, 0, 0, 0\nhalt", VM_E_OPERAND},  // CMP naming register 64
        ErrorCase{".byte 7, 0xC0, 1, 0, 0, 0\nhalt", VM_E_OPERAND},   // TEST naming register 64
        ErrorCase{".byte 29, 0xC1, 0, 0, 0, 0\nhalt", VM_E_OPERAND},  // MOV immediate with bit 6
        ErrorCase{"mov pc, 0x05000000\nhalt", VM_E_UNMAPPED}, ErrorCase{"mov r1, 0\nalloc size, r1\nhalt", VM_E_OPERAND},
        ErrorCase{"jcc 0, 0x4000\nhalt", VM_E_TARGET},  // checked even when not taken
        ErrorCase{"jmp 1000\nhalt", VM_E_TARGET}, ErrorCase{"call16 1000\nhalt", VM_E_TARGET},
        ErrorCase{"lea r1, 1000\nhalt", VM_E_LEA}, ErrorCase{"mov r1, 0x10000000\njmpr r1\nhalt", VM_E_UNMAPPED},
        ErrorCase{"mov r1, 0x11000000\njcc 0, r1\nhalt", VM_E_UNMAPPED}, ErrorCase{"pop r1\nhalt", VM_E_UNMAPPED},
        ErrorCase{"ret\nhalt", VM_E_UNMAPPED}, ErrorCase{".byte 32, 3, 1, 2\nhalt", VM_E_SIZE_CODE},
        ErrorCase{".byte 31, 0x83, 1, 0\nhalt", VM_E_SIZE_CODE}, ErrorCase{".byte 49, 3, 1\nhalt", VM_E_SIZE_CODE},
        ErrorCase{"mov r1, 0x10000000\nfree r1\nhalt", VM_E_UNMAPPED},
        ErrorCase{"mov r1, sp\nsub r1, r1, 8\nfree r1\nhalt", VM_E_FREE},  // maps, but no heap block
        ErrorCase{"mov r1, 1\nadd r1, r1, 1\n", VM_E_PC},  // falls off the end of the body
        ErrorCase{"callm 3, 0\nhalt", VM_E_SLOT}, ErrorCase{"callm 16, 0\nhalt", VM_E_SLOT},
        ErrorCase{"mov r1, 0\njmp16 0", KRT_VM_ERR_STEP_BUDGET}));

// STORE checks its parts in a fixed order; each row breaks all later parts too.
TEST_F(VmFixture, StoreCheckingOrder) {
  // Size code 5 is invalid throughout. With bit 7 set, as in 0x85, it is reported at once; in the
  // register form, 0x05, it is reported only after both registers and the address have passed. The
  // last row points r1 at mapped stack memory, so the size is the one thing left to refuse.
  const ErrorCase rows[] = {
      {".byte 31, 0x85, 64, 1\nhalt", VM_E_SIZE_CODE},   // immediate size first
      {".byte 31, 0x05, 64, 64\nhalt", VM_E_OPERAND},    // then the value register
      {".byte 31, 0x05, 64, 1\nhalt", VM_E_OPERAND},     // then the address register
      {"mov r1, 0x10000000\n.byte 31, 0x05, 1, 1\nhalt", VM_E_UNMAPPED},  // then the mapping
      {"mov r1, sp\nsub r1, r1, 8\n.byte 31, 0x05, 1, 1\nhalt", VM_E_SIZE_CODE},  // register form size last
  };
  for (const ErrorCase& c : rows) EXPECT_EQ(c.rc, Run(c.text)) << c.text;
}

// Shows that the limit does not depend on the access width. Four bytes before the end, at offset
// 8188, even a one-byte load is unmapped, while at offset 8187 both load8 and load32 succeed.
TEST_F(VmFixture, MemoryAccessAtTheSegmentEnd) {
  // The stack is 8192 bytes; sp holds the address of offset 8188.
  struct Row {
    int back;  // bytes below sp + 4 (the segment end)
    const char* access;
    int rc;
  } rows[] = {{4, "load32 r2, r1", VM_E_UNMAPPED}, {5, "load32 r2, r1", 0},  {1, "load8 r2, r1", VM_E_UNMAPPED},
              {2, "load8 r2, r1", VM_E_UNMAPPED},  {3, "load8 r2, r1", VM_E_UNMAPPED}, {4, "load8 r2, r1", VM_E_UNMAPPED},
              {5, "load8 r2, r1", 0},              {4, "store8 r1, 1", VM_E_UNMAPPED}, {5, "store32 r1, r1", 0}};
  for (const Row& r : rows) {
    // Starts from the segment end, sp + 4, and steps back: for 5 that is 8192 - 5 = 8187. Passing
    // through the end address is harmless because it is plain arithmetic and memory is not touched
    // until the access line.
    std::string text = "add r1, sp, 4\nsub r1, r1, " + std::to_string(r.back) + "\n" + r.access + "\nhalt";
    EXPECT_EQ(r.rc, Run(text)) << r.back << " " << r.access;
  }
}

// Narrow stores must leave the rest of the word alone. Starting from 0x11223344, storing the byte
// 0xFF gives 0x112233FF, and storing 0xAABB over that gives 0x1122AABB. The low byte sits at the
// lowest address, so load8 reads 0x44.
TEST_F(VmFixture, StoreAndLoadSizes) {
  ASSERT_EQ(0, Run("alloc r1, r0\nadd r1, r1, 0\n"
                   "store32 r1, 0x11223344\nload32 r2, r1\nload8 r3, r1\nload16 r4, r1\n"
                   "store8 r1, 0xFF\nload32 r5, r1\nstore16 r1, 0xAABB\nload32 r6, r1\n"
                   "mov r7, 0x80\nstore8 r1, r7\nload8 r8, r1\nhalt"));
  EXPECT_EQ(0x11223344u, R(2));
  EXPECT_EQ(0x44u, R(3));  // loads zero-extend
  EXPECT_EQ(0x3344u, R(4));
  EXPECT_EQ(0x112233FFu, R(5));
  EXPECT_EQ(0x1122AABBu, R(6));
  // Has the top bit of the byte set, so a sign-extending load would return 0xFFFFFF80 instead.
  EXPECT_EQ(0x80u, R(8));
}

// Runs the three call forms and compares sp before and after. The third subroutine pops its return
// address into r12 to expose it and pushes it back, since RET needs it there. The counters in r10
// and r11 are never initialised by the program, so the test relies on registers starting at 0.
TEST_F(VmFixture, StackPushPopAndCalls) {
  ASSERT_EQ(0, Run("mov r1, sp\nmov r2, 7\npush r2\nmov r3, sp\npop r4\n"
                   "call16 sub1\ncall sub2\nlea r5, sub3\ncallr r5\nmov r20, sp\nhalt\n"
                   "sub1: add r10, r10, 1\nret\n"
                   "sub2: add r11, r11, 1\nret\n"
                   "sub3: pop r12\npush r12\nret\n"));
  EXPECT_EQ(R(1) - 4, R(3));  // the first PUSH writes the word at offset 8184
  EXPECT_EQ(8184u, R(3) & VM_OFFSET_MASK);
  EXPECT_EQ(7u, R(4));
  EXPECT_EQ(1u, R(10));
  EXPECT_EQ(1u, R(11));
  // Equal stack pointers mean that PUSH and POP, and each call and its RET, moved sp by matching
  // amounts.
  EXPECT_EQ(R(1), R(20));
  // The register call stored the address after itself, not one taken after the jump.
  std::string error;
  std::vector<uint8_t> body;
  // Assembles the same instructions up to and including callr, with 0 in place of the labels.
  // Operand width follows from the mnemonic and not from the value, so the size, 35 bytes, is the
  // offset of the instruction after callr. A change to the program above must be repeated here.
  ASSERT_EQ(0, KrtAsmBody("mov r1, sp\nmov r2, 7\npush r2\nmov r3, sp\npop r4\ncall16 0\ncall 0\nlea r5, 0\ncallr r5\n",
                          &body, &error));
  // The mask removes the segment part of the stored address and leaves the offset within the body.
  EXPECT_EQ(body.size(), R(12) & VM_OFFSET_MASK);
}

// The 14 added to r1 is counted from "there": 6 bytes of mov, 7 of add and 1 of halt, which lands
// on the mov to r4. If the machine added the instruction length after a write to pc, both jumps
// would miss their targets. r2 stays 0 because the first jump skips its mov.
TEST_F(VmFixture, WritingThePcJumpsWithoutAdvancing) {
  ASSERT_EQ(0, Run("lea r1, there\nmov pc, r1\nmov r2, 1\nhalt\nthere: mov r3, 1\nadd pc, r1, 14\nhalt\nmov r4, 1\nhalt"));
  EXPECT_EQ(0u, R(2));
  EXPECT_EQ(1u, R(3));
  EXPECT_EQ(1u, R(4));
}

// Setting bit 1 of the flags register ends the run with result 0 before the next instruction, so
// r1 is never written.
TEST_F(VmFixture, StopFlagEndsTheRunCleanly) {
  ASSERT_EQ(0, Run("mov flags, 2\nmov r1, 1\nhalt"));
  EXPECT_EQ(0u, R(1));
}

// The registers are checked after failing programs too, where r1 must still be 0 and the position
// must not have moved.
struct ObjectCase {
  const char* text;
  int rc;
  uint32_t r1;   // value read (or count moved)
  uint32_t pos;  // r60 after the run
};

class ObjectAccessTest : public VmFixture, public ::testing::WithParamInterface<ObjectCase> {};

// The object is seven bytes long and has to be attached before the run. Its bytes all differ, so a
// value read from the wrong offset or in the wrong byte order shows up in r1.
TEST_P(ObjectAccessTest, ReadsAndWrites) {
  const ObjectCase& c = GetParam();
  Attach({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
  EXPECT_EQ(c.rc, Run(c.text)) << c.text;
  EXPECT_EQ(c.r1, R(1)) << c.text;
  EXPECT_EQ(c.pos, R(VM_REG_POS)) << c.text;
}

// Fixed-size access is all or nothing, while a block read may be short: from position 3 a request
// for 16 bytes moves the 4 that remain, returns 4 and succeeds. Reading two bytes at position 5
// ends exactly at the end, 7, and is allowed. A two-byte write at position 6 fails because it does
// not fit; it does not extend the object.
INSTANTIATE_TEST_SUITE_P(
    Object, ObjectAccessTest,
    ::testing::Values(ObjectCase{"read32 r1\nhalt", 0, 0x44332211, 4}, ObjectCase{"read32be r1\nhalt", 0, 0x11223344, 4},
                      ObjectCase{"mov pos, 5\nread16 r1\nhalt", 0, 0x7766, 7},
                      ObjectCase{"mov pos, 5\nread16be r1\nhalt", 0, 0x6677, 7},
                      ObjectCase{"read8 r1\nread8 r1\nhalt", 0, 0x22, 2},
                      // Three bytes left: the READ fails and r60 stays.
                      ObjectCase{"mov pos, 4\nread32 r1\nhalt", VM_E_READ_END, 0, 4},
                      ObjectCase{"mov pos, 9\nread8 r1\nhalt", VM_E_READ_END, 0, 9},
                      ObjectCase{"mov pos, 6\nmov r2, 0x99\nwrite16 r2\nhalt", VM_E_OBJECT_WRITE, 0, 6},
                      ObjectCase{"mov r2, 16\nalloc r3, r2\nmov pos, 3\nreadblk r1, r3, r2\nhalt", 0, 4, 7},
                      ObjectCase{"mov r2, 3\nalloc r3, r2\nmov pos, 1\nwriteblk r1, r3, r2\nhalt", 0, 3, 4}));

// Found by fuzzing: a block read that lands on its own instruction must not change which
// register receives its count (the new last byte would name register 131).
TEST_F(VmFixture, BlockReadOverItsOwnInstructionKeepsItsResultRegister) {
  // These bytes are the encoding of the readblk below, 33 02 01 03, with the last one changed to
  // 0x83.
  Attach({0x33, 0x02, 0x01, 0x83});
  // r1 points at the readblk itself and r2 equals its length of 4, so the copy replaces exactly
  // that instruction while it runs. The destination register must therefore be taken from the
  // instruction before any bytes are copied.
  ASSERT_EQ(0, Run("lea r1, here\nmov r2, 4\nhere:\nreadblk r3, r1, r2\nhalt"));
  EXPECT_EQ(4u, R(3));
}

// Narrow writes take the low part of the register: write16be stores 0x3344 as 33 44, and write8
// stores 44. Together with the 32-bit write that fills seven bytes, so the eighth stays 0 and
// shows that nothing was written past the position.
TEST_F(VmFixture, WritesReachTheObjectInTheirByteOrder) {
  Attach({0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(0, Run("mov r1, 0x11223344\nwrite32 r1\nwrite16be r1\nwrite8 r1\nhalt"));
  EXPECT_EQ((std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x33, 0x44, 0x44, 0}), object.data);
}

TEST_F(VmFixture, HostCallGoesToTheRecordAndFailsTheRunOnANegativeAnswer) {
  // Shared with the callback through the user pointer: service carries what the machine passed in,
  // and answer is what the callback will return. It must outlive the runs that use the record.
  struct Seen {
    uint32_t service = 0;
    int answer = 0;
  } seen;
  // The lambda captures nothing, so it can convert to a plain function pointer; its state comes in
  // through u.
  ScanVmHostCall host{[](ScanVm* m, uint32_t service, void* u) {
                        Seen* s = (Seen*)u;
                        s->service = service;
                        // The callback sets r0, and the program then copies it to r1, which shows
                        // that the new value is visible to the instruction after the call.
                        ScanVmSetRegister(m, 0, 77);
                        return s->answer;
                      },
                      &seen};
  EXPECT_EQ(0, Run("hostcall 12\nmov r1, r0\nhalt", nullptr, &host));
  EXPECT_EQ(12u, seen.service);
  EXPECT_EQ(77u, R(1));
  // The record points at this same struct, so changing the answer here is enough to make the next
  // call fail.
  seen.answer = -1;
  EXPECT_EQ(VM_E_HOST, Run("hostcall 12\nhalt", nullptr, &host));
  // Without a record the call is skipped; the seam answers "not available" and changes nothing.
  EXPECT_EQ(0, Run("mov r0, 5\nhostcall 12\nhalt"));
  ScanVmHostCall seam = ScanVmHostSeam();
  EXPECT_EQ(0, Run("mov r0, 5\nhostcall 20\nhalt", nullptr, &seam));
  // Checks the run with the seam, the latest one: r0 still has the 5 the program put there, and
  // the run itself succeeded.
  EXPECT_EQ(5u, R(0));
}

}  // namespace
