// The assembler and disassembler: encodings of every instruction, round trips and errors.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "krtasm_lib.h"
#include "support/byte_order.h"
#include "vm/scan_vm.h"

namespace {

// Reads two hex digits at a stride of three characters, so a pair must be followed by exactly one
// separator. "01 02" has five characters and yields bytes at positions 0 and 3. The bound i + 1 <
// size keeps the last pair, which has no separator after it, and lets an empty string give an
// empty vector.
std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size(); i += 3) v.push_back((uint8_t)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
  return v;
}

// A source line and the bytes it must assemble to, written as hex pairs for Hex().
struct Encoding {
  const char* text;
  const char* bytes;
};

// One line per opcode and form; each must assemble to its bytes and survive a round trip.
const Encoding kEncodings[] = {
    {"halt", "00"},
    {"lea r1, 0x20", "01 01 20 00 00 00"},
    {"sdiv r3, r1, r2", "02 01 03 02"},
    {"sdiv r3, r1, -2", "02 81 03 fe ff ff ff"},
    {"findfa 0, 1, hex(46410000)", "03 00 00 01 00 04 00 46 41 00 00"},
    {"jmp 0x10", "04 10 00 00 00"},
    {"jcc z, 0x10", "05 08 00 10 00"},
    {"jccl !z|c, 0x10", "05 18 c0 10 00 00 00"},
    {"jcc n, r7", "05 20 20 07"},
    {"jcc always, 3", "05 00 80 03 00"},
    {"neg r2, r1", "06 01 02"},
    {"test r1, 0x80", "07 81 80 00 00 00"},
    {"test r1, r2", "07 01 02"},
    {"match 1, 0, '*', '?', \"mz*pe\"", "08 01 00 00 2a 3f 05 6d 7a 2a 70 65"},
    {"alloc r1, r2", "09 01 02"},
    {"hostcall 12", "0a 0c 00 00 00"},
    {"free r1", "0b 01"},
    {"findfamem r3, r4, 1, hex(4641)", "0c 03 04 01 00 02 00 46 41"},
    {"crc 1, 0xCA6598D0, 3, 16:4", "19 01 01 03 00 d0 98 65 ca 10 00 04 00"},
    {"crcname 0, 0xCA6598D0, 3, \"Name\"", "1a 00 00 03 00 d0 98 65 ca 04 4e 61 6d 65"},
    {"mov r1, r2", "1d 01 02"},
    {"mov r1, 5", "1d 81 05 00 00 00"},
    {"jmpr r5", "1e 05"},
    {"store32 r1, r2", "1f 00 01 02"},
    {"store8 r1, 0x41", "1f 81 01 41"},
    {"store16 r1, 7", "1f 82 01 07 00"},
    {"store32 r1, 7", "1f 80 01 07 00 00 00"},
    {"load32 r2, r1", "20 00 01 02"},
    {"load8 r2, r1", "20 01 01 02"},
    {"load16 r2, r1", "20 02 01 02"},
    {"add r3, r1, r2", "21 01 03 02"},
    {"add r3, r1, 1", "21 81 03 01 00 00 00"},
    {"sub r3, r1, r2", "22 01 03 02"},
    {"udiv r3, r1, r2", "23 01 03 02"},
    {"mul r3, r1, 10", "24 81 03 0a 00 00 00"},
    {"inc r1, r1", "25 01 01"},
    {"dec r1, r1", "26 01 01"},
    {"and r3, r1, 0xFF", "27 81 03 ff 00 00 00"},
    {"or r3, r1, r2", "28 01 03 02"},
    {"xor r3, r3, r3", "29 03 03 03"},
    {"not r2, r1", "2a 01 02"},
    {"shl r2, r1, 3", "2b 81 02 03"},
    {"shl r2, r1, r4", "2b 01 02 04"},
    {"shr r2, r1, 31", "2c 81 02 1f"},
    {"cmp r1, 5", "2d 81 05 00 00 00"},
    {"cmp r1, r2", "2d 01 02"},
    {"jmp16 0x10", "2e 10 00"},
    {"push r1", "2f 01"},
    {"pop sp", "30 3e"},
    {"read32 r1", "31 00 01"},
    {"read8 r1", "31 01 01"},
    {"read16be r1", "31 82 01"},
    {"write32 r1", "32 00 01"},
    {"write32be r1", "32 80 01"},
    {"readblk r3, r1, r2", "33 02 01 03"},
    {"writeblk r3, r1, r2", "34 02 01 03"},
    {"call 0x10", "35 40 10 00 00 00"},
    {"call16 0x10", "35 00 10 00"},
    {"callr r5", "35 20 05"},
    {"callm 0, 2", "35 80 00 00 02 00"},
    {"ret", "36"},
    {".byte 1, 2, 'A'", "01 02 41"},
    {".word 0x12345678", "78 56 34 12"},
    {".string \"a;b\"", "61 3b 62"},
};

// Assembles the line, compares the bytes with the table, then disassembles those bytes and
// assembles the resulting text again. The second comparison is on bytes, not on text, because one
// encoding can have several spellings: the .string row and a .byte list can both produce 61 3b 62.
TEST(KrtAsm, EveryInstructionEncodesAndRoundTrips) {
  for (const Encoding& e : kEncodings) {
    std::vector<uint8_t> body, again;
    std::string error, text;
    // The ASSERT forms stop the test where a later step would work on output that was never
    // produced; the byte comparisons use EXPECT so the remaining rows still run.
    ASSERT_EQ(0, KrtAsmBody(e.text, &body, &error)) << e.text << ": " << error;
    EXPECT_EQ(Hex(e.bytes), body) << e.text;
    ASSERT_EQ(0, KrtDisasmBody(body.data(), body.size(), &text, &error));
    ASSERT_EQ(0, KrtAsmBody(text, &again, &error)) << text << ": " << error;
    EXPECT_EQ(body, again) << e.text << " -> " << text;
  }
}

// The first jump uses a label defined further down, so operands must be filled in once label
// offsets are known. The jump takes 3 bytes and the mov 6, which puts "end" at 9 and makes the
// body 12 bytes long. Both uses of "end" encode 9: label values count from the start of the body,
// not from the start of the 8-byte header.
TEST(KrtAsm, LabelsAndProgramHeader) {
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_EQ(0, KrtAsmProgram("start: jmp16 end\n  mov r1, end\nend:\n  jmp16 start\n", &image, &error)) << error;
  EXPECT_EQ((std::vector<uint8_t>{0x55, 0x56, 0, 0, 8, 0, 12, 0, 46, 9, 0, 29, 0x81, 9, 0, 0, 0, 46, 0, 0}), image);
  // A body over 65535 bytes is split between the two length fields.
  std::string big = ".string \"" + std::string(70000, 'x') + "\"";
  // The field at offset 6 is filled up to 65535 and the field at offset 2 takes the rest, here
  // 4465. For the 12-byte body above, the field at offset 2 is therefore 0.
  ASSERT_EQ(0, KrtAsmProgram(big, &image, &error));
  EXPECT_EQ(70000u - 65535u, LoadLe16(&image[2]));
  EXPECT_EQ(65535u, LoadLe16(&image[6]));
}

// Line numbers in messages start at 1, and a duplicate label is reported at its second definition.
// The range rows sit above what the operand can hold: 300 for one byte, 0x10000 for the 16-bit jcc
// target.
TEST(KrtAsm, ErrorsNameTheLine) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {"halt\nfrob r1", "line 2: unknown mnemonic"},
      {"mov r64, 1", "line 1: expected a register"},
      {"jmp nowhere", "line 1: unknown label"},
      {"a:\na:\n", "line 2: label 'a' defined twice"},
      {"add r1, r2", "line 1: add takes 3"},
      {"store8 r1, 300", "line 1: value out of range"},
      {"jcc z, 0x10000", "line 1: value out of range"},
      {"match 0, 0, 1, 2, abc", "line 1: expected a quoted string"},
      {"crc 1, 2, 3, 7", "line 1: range must be offset:length"},
      {".byte 0x1FF", "line 1: value out of range"},
      {".string \"abc\\q\"", "line 1: bad escape"},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> body;
    std::string error;
    EXPECT_EQ(-1, KrtAsmBody(r.text, &body, &error)) << r.text;
    // A substring search, so the assembler may add detail around the expected words without
    // breaking the test.
    EXPECT_NE(std::string::npos, error.find(r.message)) << r.text << " gave " << error;
  }
}

// Takes a module through the assembler, the machine's own validator and the disassembler. The
// export written as "-" names no label but still counts as an entry, hence two exports. The code
// is one byte of halt and one of ret.
TEST(KrtAsm, ModuleImageValidatesAndDisassembles) {
  std::vector<uint8_t> image;
  std::string error, text;
  ASSERT_EQ(0, KrtAsmModule(".slot 5\n.export f\n.export -\nhalt\nf: ret\n", &image, &error)) << error;
  ScanVmModule mod;
  ASSERT_EQ(0, ScanVmValidateModule(image.data(), (uint32_t)image.size(), &mod));
  EXPECT_EQ(5u, mod.slot);
  EXPECT_EQ(2u, mod.exportCount);
  EXPECT_EQ(44u, mod.codeOffset);
  EXPECT_EQ(2u, mod.codeLength);
  ASSERT_EQ(0, KrtDisasmModule(image.data(), image.size(), &text, &error));
  std::vector<uint8_t> again;
  ASSERT_EQ(0, KrtAsmModule(text, &again, &error)) << text << error;
  // Comparing whole images means the disassembly has to reproduce the slot and export directives
  // as well as the code.
  EXPECT_EQ(image, again);
  EXPECT_EQ(-1, KrtAsmModule(".export f\nf: halt", &image, &error));  // no slot
  // Slot 16 is refused here, and the next row fails because its export names a label that the
  // source does not define.
  EXPECT_EQ(-1, KrtAsmModule(".slot 16\nhalt", &image, &error));
  EXPECT_EQ(-1, KrtAsmModule(".slot 1\n.export g\nhalt", &image, &error));
}

// Whatever the bytes, the disassembly assembles back to them.
TEST(KrtAsm, DisassemblyOfAnyBytesRoundTrips) {
  // The fixed seed gives the same bodies on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 1 to 60 bytes, so a body may well end in the middle of an instruction, and
    // the disassembler must still return text that assembles.
    std::vector<uint8_t> body(1 + rng() % 60);
    // About two bytes in three are drawn from 0 to 55, the range where the opcodes lie, so that
    // many of them decode as instructions. The rest take any value and reach odd operands and
    // unknown opcodes.
    for (auto& b : body) b = (uint8_t)(rng() % 3 ? rng() % 56 : rng());
    std::string text, error;
    std::vector<uint8_t> again;
    ASSERT_EQ(0, KrtDisasmBody(body.data(), body.size(), &text, &error));
    ASSERT_EQ(0, KrtAsmBody(text, &again, &error)) << text << error;
    ASSERT_EQ(body, again) << text;
  }
}

}  // namespace
