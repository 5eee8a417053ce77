// Shared fixture of the machine tests: an in-memory object and a one-call program runner.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "krtasm_lib.h"
#include "vm/scan_vm.h"
#include "vm/scan_vm_internal.h"

// An object held in memory; counts writes and can be told to fail them.
struct MemObject {
  std::vector<uint8_t> data;
  int64_t pos = 0;
  int writes = 0;
  bool failWrites = false;

  static int64_t Tell(void* u) { return ((MemObject*)u)->pos; }
  // A whence of 2 counts from the end; any other value takes the offset as absolute, so there is
  // no move relative to the current position. A target below zero answers -1 and leaves pos alone.
  // A target past the end is accepted: Read then gives 0 and Write grows the data.
  static int64_t Seek(void* u, int64_t off, int whence) {
    MemObject* m = (MemObject*)u;
    int64_t p = whence == 2 ? (int64_t)m->data.size() + off : off;
    if (p < 0) return -1;
    m->pos = p;
    return p;
  }
  // Reads may come back short: with 10 bytes held and pos at 8, a request for 4 copies 2 and
  // returns 2, and the next one returns 0.
  static int64_t Read(void* u, void* buf, uint32_t n) {
    MemObject* m = (MemObject*)u;
    if (m->pos >= (int64_t)m->data.size()) return 0;
    int64_t take = std::min<int64_t>(n, (int64_t)m->data.size() - m->pos);
    memcpy(buf, m->data.data() + m->pos, (size_t)take);
    m->pos += take;
    return take;
  }
  static int64_t Write(void* u, const void* buf, uint32_t n) {
    MemObject* m = (MemObject*)u;
    if (m->failWrites) return -1;
    ++m->writes;
    // Growing fills any gap with zeros: 3 bytes held, pos 5 and n 2 give 7 bytes, of which those
    // at 3 and 4 are zero.
    if (m->pos + n > (int64_t)m->data.size()) m->data.resize((size_t)(m->pos + n));
    memcpy(m->data.data() + m->pos, buf, n);
    m->pos += n;
    return n;
  }
  // The table carries this object's address, so the object must neither move nor die while a
  // machine uses it.
  ScanVmObjectOps Ops() { return ScanVmObjectOps{this, Tell, Seek, Read, Write}; }
};

inline void* TestAlloc(void*, size_t n) { return malloc(n); }
inline void TestRelease(void*, void* p) { free(p); }
inline ScanVmAllocator TestAllocator() { return ScanVmAllocator{nullptr, TestAlloc, TestRelease}; }

inline std::vector<uint8_t> Assemble(const std::string& text) {
  std::vector<uint8_t> image;
  std::string error;
  // EXPECT is used because ASSERT cannot return from a function with a result; a failed assembly
  // marks the test failed and still hands back whatever image holds.
  EXPECT_EQ(0, KrtAsmProgram(text, &image, &error)) << error << "\n" << text;
  return image;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A program image around raw body bytes.
inline std::vector<uint8_t> ImageOf(const std::vector<uint8_t>& body) {
  // The last two header bytes are the body length, low byte first: a body of 300 bytes gives 0x2C,
  // 0x01. Bodies must stay below 65536 bytes to fit.
  std::vector<uint8_t> img = {0x55, 0x56, 0, 0, 8, 0, (uint8_t)body.size(), (uint8_t)(body.size() >> 8)};
  img.insert(img.end(), body.begin(), body.end());
  return img;
}

// A machine over one in-memory object; Run() runs program text over it.
class VmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ScanVmAllocator a = TestAllocator();
    vm = ScanVmCreate(&a);
    ASSERT_NE(nullptr, vm);
  }
  void TearDown() override { ScanVmDestroy(vm); }

  void Attach(const std::vector<uint8_t>& content) {
    // Content and position start afresh, but writes and failWrites keep their values across
    // attaches within a test.
    object.data = content;
    object.pos = 0;
    ops = object.Ops();
    ASSERT_EQ(0, ScanVmAttachObject(vm, &ops));
  }

  int RunImage(std::vector<uint8_t> image, const ScanVmRegisterInit* init = nullptr,
               const ScanVmHostCall* host = nullptr) {
    // The image moves into the fixture so that its bytes outlive this call, until the next run
    // replaces them.
    program = std::move(image);
    return ScanVmRun(vm, init, host, program.data(), (uint32_t)program.size());
  }
  int Run(const std::string& text, const ScanVmRegisterInit* init = nullptr, const ScanVmHostCall* host = nullptr) {
    // Programs that need no data still run over an attached object, here an empty one.
    if (!vm->hasObject) Attach({});
    return RunImage(Assemble(text), init, host);
  }
  uint32_t R(uint32_t n) const { return ScanVmGetRegister(vm, n); }
  uint32_t Flags() const { return R(VM_REG_FLAGS); }

  ScanVm* vm = nullptr;
  MemObject object;
  ScanVmObjectOps ops{};
  std::vector<uint8_t> program;
};

// The standard 68-byte anti-virus test string, put together here so no file holds it.
inline std::string TestString() {
  // The doubled backslash is one byte, so the pieces are 28 + 3 + 22 + 15 = 68 bytes.
  std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  s += "EIC";
  s += "AR-STANDARD-ANTIVIRUS-";
  s += "TEST-FILE!$H+H*";
  return s;
}
