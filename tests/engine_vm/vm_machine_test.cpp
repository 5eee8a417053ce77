// Machine model of the detection machine: program and module images, runs, heap, window, sizes.
#include "vm_test_support.h"

#include "support/byte_order.h"

namespace {

TEST_F(VmFixture, ProgramImageChecks) {
  Attach({1, 2, 3});
  struct Row {
    std::vector<uint8_t> image;
    int rc;
  } rows[] = {
      {{0x55, 0x57, 0, 0, 8, 0, 1, 0, 0}, VM_E_MAGIC},
      {{0x55}, VM_E_MAGIC},
      {{0x55, 0x56, 0, 0, 8}, VM_E_SHORT},
      {{0x55, 0x56, 1, 0, 8, 0, 1, 0, 0}, VM_E_SHORT},  // the two parts need 2 bytes
      {{0x55, 0x56, 1, 0, 8, 0, 1, 0, 0, 0}, 0},
      {{0x55, 0x56, 0, 0, 8, 0, 0, 0}, VM_E_UNMAPPED},  // an empty body has no first byte
      {{0x55, 0x56, 0, 0, 10, 0, 1, 0, 0xEE, 0xEE, 0, 0xEE}, 0},  // H skips bytes; bytes after are ignored
  };
  for (Row& r : rows) EXPECT_EQ(r.rc, RunImage(r.image)) << r.image.size();
}

TEST_F(VmFixture, RunNeedsAnObject) {
  std::vector<uint8_t> image = Assemble("halt");
  EXPECT_EQ(VM_E_NO_OBJECT, ScanVmRun(vm, nullptr, nullptr, image.data(), (uint32_t)image.size()));
}

TEST_F(VmFixture, InitialRegisterList) {
  Attach(std::vector<uint8_t>(10, 0));
  ScanVmRegisterInit init[] = {{58, 1234}, {59, 0x80}, {5, 55}, {64, 1}, {6, 66}};
  ASSERT_EQ(0, Run("mov r1, size\nmov r2, flags\nhalt", init));
  EXPECT_EQ(10u, R(1));   // r58 is always the object size
  EXPECT_EQ(0x80u, R(2)); // the clean request survives
  EXPECT_EQ(55u, R(5));
  EXPECT_EQ(0u, R(6));    // a number above 63 ended the list
  ScanVmRegisterInit stop[] = {{-1, 0}, {5, 55}};
  ASSERT_EQ(0, Run("halt", stop));
  EXPECT_EQ(0u, R(5));
}

// Every instruction must lie wholly inside the code segment before its operands are read.
TEST_F(VmFixture, TruncatedInstructionsAtTheBodyEnd) {
  const std::vector<std::vector<uint8_t>> bodies = {
      {8, 0, 0, 0, '*', '?', 200},         // MATCH claiming 200 pattern bytes
      {8, 0, 0, 0, '*', '?', 2, 'a'},
      {8, 0, 0},
      {3, 0, 0, 0, 0, 0x40, 0},            // FINDFA with an automaton past the end
      {12, 1, 2, 0, 0, 9, 0, 'F', 'A'},    // FINDFAMEM likewise
      {25, 1, 9, 3, 0, 0, 0, 0, 0},        // CRC with 9 ranges missing
      {26, 1, 0, 3, 0, 0, 0, 0, 0, 40},    // CRCNAME with a 40-byte name missing
      {26, 1, 0, 3, 0, 0, 0, 0, 0},        // CRCNAME without its name length
      {33, 0x81, 2, 0, 0},                 // ADD immediate cut
      {5, 0, 0x40, 0, 0},                  // JCC with a 32-bit target cut
      {53, 0x80, 0},                       // module CALL cut
      {1, 1, 0},                           // LEA cut
      {31, 0x80, 1, 0},                    // STORE immediate cut
  };
  for (const auto& body : bodies) {
    Attach({1, 2, 3});
    EXPECT_EQ(VM_E_PC, RunImage(ImageOf(body))) << "opcode " << (int)body[0] << " size " << body.size();
  }
}

// ---- modules ----

std::vector<uint8_t> ModuleImage(uint32_t slot, std::vector<uint32_t> exports, std::vector<uint8_t> code) {
  uint32_t c = VM_MODULE_HEADER + 4 * (uint32_t)exports.size();
  std::vector<uint8_t> m(c, 0);
  memcpy(m.data(), "UVEL", 4);
  StoreLe32(&m[20], slot);
  StoreLe32(&m[24], c);
  StoreLe32(&m[28], (uint32_t)code.size());
  StoreLe32(&m[32], (uint32_t)exports.size());
  for (size_t i = 0; i < exports.size(); ++i) StoreLe32(&m[VM_MODULE_HEADER + 4 * i], exports[i]);
  m.insert(m.end(), code.begin(), code.end());
  return m;
}

TEST(VmModule, Validation) {
  std::vector<uint8_t> good = ModuleImage(2, {0, 1, VM_EXPORT_ABSENT}, {54, 54});
  struct Row {
    const char* what;
    uint32_t at;  // word to change, or 0 for none
    uint32_t value;
    size_t cut;   // bytes removed from the end
    bool breakMagic;  // first byte of "UVEL" changed
    int rc;
  } rows[] = {
      {"valid", 0, 0, 0, false, 0},
      {"magic", 0, 0, 0, true, VM_E_MODULE},
      {"slot 16", 20, 16, 0, false, VM_E_MODULE},
      {"code offset at the end", 24, 50, 0, false, VM_E_MODULE},
      {"code past the end", 28, 3, 0, false, VM_E_MODULE},
      {"code length wraps 32 bits", 28, 0xFFFFFFF0, 0, false, VM_E_MODULE},
      {"export table over the code", 32, 4, 0, false, VM_E_MODULE},
      {"export count wraps", 32, 0x3FFFFFFF, 0, false, VM_E_MODULE},
      {"export past the image", 36, 3, 0, false, VM_E_MODULE},
      {"export wraps 32 bits", 36, 0xFFFFFFF0, 0, false, VM_E_MODULE},
      {"short image", 0, 0, 15, false, VM_E_MODULE},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> m = good;
    if (r.at) StoreLe32(&m[r.at], r.value);
    if (r.breakMagic) m[0] ^= 1;
    m.resize(m.size() - r.cut);
    ScanVmModule mod;
    EXPECT_EQ(r.rc, ScanVmValidateModule(m.data(), (uint32_t)m.size(), &mod)) << r.what;
  }
}

TEST_F(VmFixture, ModuleCallsAndSlots) {
  std::vector<uint8_t> text = Assemble(".byte 0\n");  // keeps the fixture's program buffer alive
  std::string error;
  std::vector<uint8_t> image;
  ASSERT_EQ(0, KrtAsmModule(".slot 3\n.export -\n.export twice\n.export 6\n"
                            "nop1: halt\ntwice: add r1, r1, r1\nret\n",
                            &image, &error))
      << error;
  // krt.xlm is kept scrambled; the same combination undoes it.
  std::vector<uint8_t> file = image;
  KrtAsmScramble(&file);
  EXPECT_NE(image, file);
  KrtAsmScramble(&file);
  ASSERT_EQ(image, file);
  ScanVmModule mod;
  ASSERT_EQ(0, ScanVmValidateModule(image.data(), (uint32_t)image.size(), &mod)) << error;
  ASSERT_EQ(0, ScanVmLoadModule(vm, &mod));
  EXPECT_EQ(VM_E_SLOT_USED, ScanVmLoadModule(vm, &mod));
  Attach({});
  EXPECT_EQ(0, Run("mov r1, 21\ncallm 3, 1\nmov r2, 1\nhalt"));
  EXPECT_EQ(42u, R(1));
  EXPECT_EQ(1u, R(2));
  EXPECT_EQ(VM_E_EXPORT, Run("callm 3, 0\nhalt"));  // absent export
  EXPECT_EQ(VM_E_EXPORT, Run("callm 3, 2\nhalt"));  // export not below the code length
  EXPECT_EQ(VM_E_EXPORT, Run("callm 3, 3\nhalt"));  // index not below the count
  EXPECT_EQ(VM_E_SLOT, Run("callm 4, 0\nhalt"));
  ASSERT_EQ(0, ScanVmUnloadModule(vm, &mod));
  EXPECT_EQ(VM_E_NO_SEGMENT, ScanVmUnloadModule(vm, &mod));
  EXPECT_EQ(VM_E_SLOT, Run("callm 3, 1\nhalt"));
  ScanVmModule bad = mod;
  bad.slot = 16;
  EXPECT_EQ(VM_E_SLOT, ScanVmLoadModule(vm, &bad));
  EXPECT_EQ(VM_E_SLOT, ScanVmUnloadModule(vm, &bad));
}

TEST_F(VmFixture, SegmentTableFull) {
  std::vector<std::vector<uint8_t>> images;
  std::vector<ScanVmModule> mods(16);
  for (uint32_t s = 0; s < 16; ++s) images.push_back(ModuleImage(s, {0}, {54}));
  for (uint32_t s = 0; s < 16; ++s) {
    ASSERT_EQ(0, ScanVmValidateModule(images[s].data(), (uint32_t)images[s].size(), &mods[s]));
    ASSERT_EQ(0, ScanVmLoadModule(vm, &mods[s]));
  }
  Attach({});
  EXPECT_EQ(VM_E_SEGMENTS_FULL, Run("halt"));  // no room for the heap and the body
  for (auto& m : mods) ASSERT_EQ(0, ScanVmUnloadModule(vm, &m));
  EXPECT_EQ(0, Run("halt"));
}

// ---- heap ----

struct HeapProbe {
  uint32_t bufferSize = 0;
};

TEST_F(VmFixture, HeapBlocksAndFree) {
  struct Row {
    const char* text;
    int rc;
  } rows[] = {
      {"mov r2, 100\nalloc r1, r2\nfree r1\nhalt", 0},
      {"mov r2, 100\nalloc r1, r2\nfree r1\nfree r1\nhalt", VM_E_FREE},  // twice
      {"mov r2, 100\nalloc r1, r2\nadd r3, r1, 4\nfree r3\nhalt", VM_E_FREE},
      // A forged header {c, -c} inside a live block is not a block.
      {"mov r2, 100\nalloc r1, r2\nadd r3, r1, 16\nstore32 r3, 64\nadd r4, r3, 4\nstore32 r4, 0xFFFFFFC0\n"
       "add r3, r3, 8\nfree r3\nhalt",
       VM_E_FREE},
      // Rewriting a live block's own header does not change what FREE releases.
      {"mov r2, 16\nalloc r1, r2\nsub r3, r1, 8\nstore32 r3, 0x1000\nadd r3, r3, 4\nstore32 r3, 0xFFFFF000\n"
       "free r1\nmov r2, 6000\nalloc r5, r2\nhalt",
       0},
      {"mov r2, 0xFFFFFFF4\nalloc r1, r2\nhalt", VM_E_NO_MEMORY},  // n + 12 would wrap
      {"mov r2, 0x20001\nalloc r1, r2\nhalt", VM_E_NO_MEMORY},
      {"mov r2, 99000\nalloc r1, r2\nhalt", VM_E_NO_MEMORY},      // cannot fit even at 0x20000
      {"mov r2, 20000\nalloc r1, r2\nhalt", 0},                   // grows
  };
  for (const Row& r : rows) EXPECT_EQ(r.rc, Run(r.text)) << r.text;
}

TEST_F(VmFixture, HeapGrowsKeepingAddressesAndRefusesWithoutGrowing) {
  HeapProbe probe;
  ScanVmHostCall host{[](ScanVm* m, uint32_t, void* u) {
                        ((HeapProbe*)u)->bufferSize = m->heap.bufferSize;
                        return 0;
                      },
                      &probe};
  ASSERT_EQ(0, Run("mov r2, 64\nalloc r1, r2\nstore32 r1, 0xABCD\nmov r2, 6000\nalloc r3, r2\n"
                   "mov r2, 30000\nalloc r4, r2\nload32 r5, r1\nstore32 r4, 7\nfree r3\nfree r1\nfree r4\n"
                   "hostcall 1\nhalt",
                   nullptr, &host));
  EXPECT_EQ(0xABCDu, R(5));
  EXPECT_GT(probe.bufferSize, VM_HEAP_START_SIZE);
  EXPECT_LE(probe.bufferSize, VM_HEAP_MAX_SIZE);
  ASSERT_EQ(VM_E_NO_MEMORY, Run("hostcall 1\nmov r2, 120000\nalloc r1, r2\nhalt", nullptr, &host));
  EXPECT_EQ(VM_HEAP_START_SIZE, probe.bufferSize);
  // Many small blocks fill the first heap and keep growing it.
  ASSERT_EQ(0, Run("mov r2, 100\nmov r3, 870\nloop: alloc r1, r2\nstore32 r1, r3\ndec r3, r3\n"
                   "jcc !z, loop\nhostcall 1\nhalt",
                   nullptr, &host));
  EXPECT_EQ(VM_HEAP_MAX_SIZE, probe.bufferSize);
}

// ---- object size and writes at the end of a run ----

struct SizeCase {
  const char* text;
  int rc;
  uint32_t size;  // the window's object size and r58 after the run
};

class RunSizeTest : public VmFixture, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RunSizeTest, SizeCommitsOnlyOnSuccessAndNeverGrows) {
  const SizeCase& c = GetParam();
  Attach(std::vector<uint8_t>(100, 7));
  EXPECT_EQ(c.rc, Run(c.text)) << c.text;
  EXPECT_EQ(c.size, vm->window.size) << c.text;
  EXPECT_EQ(c.size, R(VM_REG_SIZE)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RunSizeTest,
                         ::testing::Values(SizeCase{"mov size, 40\nhalt", 0, 40},
                                           SizeCase{"mov size, 0\nhalt", 0, 0},
                                           SizeCase{"mov size, 0\nudiv r1, r1, 0\nhalt", VM_E_DIVIDE, 100},
                                           SizeCase{"mov size, 1000\nhalt", 0, 100},
                                           SizeCase{"mov size, 0\njmp16 0", KRT_VM_ERR_STEP_BUDGET, 100}));

// The budget counts instructions and the work of searches, so neither a loop nor a loop of
// large searches can hold the engine's thread.
TEST_F(VmFixture, StepBudgetCountsInstructionsAndSearchWork) {
  std::vector<uint8_t> big(1 << 20, 'x');
  Attach(big);
  const std::string search = "findfa 0, 0, \"abc\"\nhalt";
  EXPECT_EQ(0, Run(search));
  ScanVmSetStepBudget(vm, 1000);
  EXPECT_EQ(KRT_VM_ERR_STEP_BUDGET, Run(search));
  EXPECT_EQ(KRT_VM_ERR_STEP_BUDGET, Run("crc 1, 0, 0xFFFF\ncrc 1, 0, 0xFFFF\ncrc 1, 0, 0xFFFF\ncrc 1, 0, 0xFFFF\nhalt"));
  EXPECT_EQ(KRT_VM_ERR_STEP_BUDGET, Run("match 0, 0, '*', '?', \"*abc\"\nhalt"));
  EXPECT_EQ(KRT_VM_ERR_STEP_BUDGET, Run("loop: add r1, r1, 1\njmp16 loop"));
  EXPECT_EQ(500u, R(1));  // two instructions a turn; the 1001st was refused
  EXPECT_EQ(0, Run("mov r2, 100\nalloc r3, r2\nreadblk r4, r3, r2\nhalt"));
  ScanVmSetStepBudget(vm, 0);
  EXPECT_EQ(0, Run("match 0, 0, '*', '?', \"*abc\"\nhalt"));
}

// Until the caller applies a cut, the object still holds the bytes past it; later runs
// must not see them.
TEST_F(VmFixture, LaterRunsSeeTheCutSize) {
  Attach(std::vector<uint8_t>(100, 7));
  ASSERT_EQ(0, Run("mov size, 3\nhalt"));
  EXPECT_EQ(100u, object.data.size());
  EXPECT_EQ(3u, R(VM_REG_SIZE));
  EXPECT_EQ(VM_E_READ_END, Run("read32 r1\nhalt"));
  EXPECT_EQ(VM_E_READ_END, Run("mov pos, 3\nread8 r1\nhalt"));
  EXPECT_EQ(0, Run("mov pos, 2\nread8 r1\nhalt"));
}

TEST_F(VmFixture, FailedRunStillFlushesWrittenBytes) {
  Attach({1, 2, 3, 4});
  EXPECT_EQ(VM_E_DIVIDE, Run("mov r1, 9\nwrite8 r1\nmov size, 1\nudiv r1, r1, 0\nhalt"));
  EXPECT_EQ((std::vector<uint8_t>{9, 2, 3, 4}), object.data);
}

TEST_F(VmFixture, ReadOnlyObjectRefusesWritesAndSizeChanges) {
  ScanVmSetObjectReadOnly(vm, 1);
  Attach({1, 2, 3, 4});
  EXPECT_EQ(VM_E_OBJECT_WRITE, Run("mov r1, 9\nwrite8 r1\nhalt"));
  EXPECT_EQ(VM_E_OBJECT_WRITE, Run("mov r2, 2\nalloc r3, r2\nwriteblk r1, r3, r2\nhalt"));
  EXPECT_EQ(0, Run("read8 r1\nmov size, 1\nhalt"));
  EXPECT_EQ(4u, R(VM_REG_SIZE));
  EXPECT_EQ(1u, R(1));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), object.data);
  EXPECT_EQ(0, object.writes);
  ScanVmSetObjectReadOnly(vm, 0);
  EXPECT_EQ(0, Run("mov r1, 9\nwrite8 r1\nhalt"));
  EXPECT_EQ(9, object.data[0]);
}

TEST_F(VmFixture, FlushFailureFailsACleanRun) {
  Attach({1, 2, 3, 4});
  object.failWrites = true;
  EXPECT_EQ(VM_E_OBJECT_WRITE, Run("mov r1, 9\nwrite8 r1\nmov size, 2\nhalt"));
  EXPECT_EQ(4u, R(VM_REG_SIZE));
}

TEST_F(VmFixture, WindowCrossesItsEdgeBothWays) {
  std::vector<uint8_t> data(3 * VM_WINDOW_CAPACITY);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7);
  Attach(data);
  std::string text = "mov pos, " + std::to_string(VM_WINDOW_CAPACITY - 2) +
                     "\nread32 r1\nmov pos, 10\nread8 r2\nmov pos, " + std::to_string(2 * VM_WINDOW_CAPACITY - 1) +
                     "\nmov r3, 0xA1B2C3D4\nwrite32 r3\nmov pos, 3\nread8 r4\nhalt";
  ASSERT_EQ(0, Run(text));
  size_t e = VM_WINDOW_CAPACITY - 2;
  EXPECT_EQ(LoadLe32(&data[e]), R(1));
  EXPECT_EQ(data[10], R(2));
  EXPECT_EQ(data[3], R(4));
  size_t w = 2 * VM_WINDOW_CAPACITY - 1;
  EXPECT_EQ((std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}),
            std::vector<uint8_t>(object.data.begin() + (long)w, object.data.begin() + (long)w + 4));
  EXPECT_EQ(data.size(), object.data.size());
}

TEST_F(VmFixture, DetectionName) {
  Attach({'a', 'b', 'c'});
  char name[80];
  ASSERT_EQ(0, Run("halt"));
  EXPECT_EQ(VM_E_NO_DETECTION, ScanVmGetDetectionName(vm, name, 64));
  EXPECT_FALSE(ScanVmIsDetected(vm));
  ASSERT_EQ(0, Run("crcname 1, 0xCA6598D0, 3, \"Found.Name\"\nhalt"));
  ASSERT_TRUE(ScanVmIsDetected(vm));
  ASSERT_EQ(0, ScanVmGetDetectionName(vm, name, 64));
  EXPECT_STREQ("Found.Name", name);
  ASSERT_EQ(0, ScanVmGetDetectionName(vm, name, 5));
  EXPECT_STREQ("Found", name);
}

TEST_F(VmFixture, AddressTranslationForHostServices) {
  struct Seen {
    int rcRange, rcEnd, rcString, rcBounded, rcUnbounded, rcBack;
    uint32_t len, bounded, back, sp;
  } s{};
  ScanVmHostCall host{[](ScanVm* m, uint32_t, void* u) {
                        Seen* s = (Seen*)u;
                        uint8_t* p;
                        uint32_t sp = ScanVmGetRegister(m, VM_REG_SP);
                        s->sp = sp;
                        s->rcRange = ScanVmMapAddress(m, sp - 4, 8, &p, nullptr);   // reaches the last byte
                        s->rcEnd = ScanVmMapAddress(m, sp - 4, 7, &p, nullptr);
                        uint32_t text = ScanVmGetRegister(m, 1);
                        s->len = 0;
                        s->rcString = ScanVmMapAddress(m, text, 0, &p, &s->len);
                        s->bounded = 2;
                        s->rcBounded = ScanVmMapAddress(m, text, 0, &p, &s->bounded);
                        uint32_t none = 0;
                        uint32_t tail = ScanVmGetRegister(m, 4);
                        s->rcUnbounded = ScanVmMapAddress(m, tail, 0, &p, &none);  // no zero up to the end
                        ScanVmMapAddress(m, sp - 4, 4, &p, nullptr);
                        s->rcBack = ScanVmUnmapAddress(m, p, &s->back);
                        return 0;
                      },
                      &s};
  ASSERT_EQ(0, Run("mov r2, 8\nalloc r1, r2\nstore32 r1, 0x00636261\nlea r4, tail\n"
                   "hostcall 1\nhalt\ntail: .byte 0x41, 0x42",
                   nullptr, &host));
  EXPECT_EQ(VM_E_UNMAPPED, s.rcRange);
  EXPECT_EQ(0, s.rcEnd);
  EXPECT_EQ(0, s.rcString);
  EXPECT_EQ(3u, s.len);
  EXPECT_EQ(0, s.rcBounded);
  EXPECT_EQ(2u, s.bounded);
  EXPECT_EQ(VM_E_UNMAPPED, s.rcUnbounded);
  EXPECT_EQ(0, s.rcBack);
  EXPECT_EQ(s.sp - 4, s.back);
}

TEST(VmLibrary, VersionAndInit) {
  EXPECT_EQ(0, ScanVmLibraryInit());
  EXPECT_STREQ("1", ScanVmGetEngineVersion());
  ScanVmLibraryTerm();
}

}  // namespace
