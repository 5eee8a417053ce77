// A record built by krtsdb is picked by the index for its category and pattern, and its
// program, run by the detection machine, detects the standard anti-virus test file at any
// offset while near misses stay clean.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <ctype.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/run_program.h"
#include "host_stream.h"
#include "store/sdb.h"
#include "store/sig_index.h"
#include "store/sig_record.h"
#include "vm/scan_vm.h"

namespace {

// The 68-byte test file, put together here so that no file of the repository holds it.
std::string TestFileBytes() {
  std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  s += std::string("EI") + "CAR" + "-STANDARD-ANTIVIRUS-TEST-FILE!";
  s += "$H+H*";
  return s;
}

// Bitwise reflected CRC-32 that starts at 0 and leaves the result uninverted, so it differs from
// the usual CRC-32 of the same bytes. The value goes into the program's crcname line and has to
// agree with what the machine computes.
uint32_t Crc32NoInversion(const std::string& s) {
  uint32_t crc = 0;
  for (unsigned char c : s) {
    crc ^= c;
    // The subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is
    // applied only when a 1 is shifted out. For example, crc 1 becomes 0xEDB88320 and crc 2
    // becomes 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

// Prepares text for a quoted string in the list file. It matters for the 12-byte pattern, whose
// last byte is a backslash: left bare, it would stand right before the closing quote.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string ScratchDir() {
  const char* base = getenv("QNZ_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  mkdir(root.c_str(), 0755);
  // The process id keeps test processes that run at the same time apart. Tests within one process
  // share the directory, and SetUp writes the list and builds the database again for each.
  std::string dir = root + "/store-e2e-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  return dir;
}

int RunKrtsdb(const std::vector<std::string>& args, const std::string& log) {
  return qnztest::RunProgram(qnztest::OutDir() + "/krtsdb", args, log, log);
}

// One object seen in two ways: the matcher reads through ReadAt, which ignores pos, while the
// machine uses Tell, Seek and Read, which share it. The bytes are borrowed and must outlive this
// struct.
struct MemoryObject {
  const std::vector<uint8_t>* bytes;
  int64_t pos = 0;
  static int64_t Tell(void* u) { return ((MemoryObject*)u)->pos; }
  static int64_t Seek(void* u, int64_t offset, int whence) {
    MemoryObject* o = (MemoryObject*)u;
    int64_t to = whence == 2 ? (int64_t)o->bytes->size() + offset : offset;
    // A position equal to the size is valid, and Read then returns 0. With 30000 bytes, offset -68
    // from the end gives 29932.
    if (to < 0 || to > (int64_t)o->bytes->size()) return -1;
    return o->pos = to;
  }
  static int64_t Read(void* u, void* buffer, uint32_t count) {
    MemoryObject* o = (MemoryObject*)u;
    int64_t n = std::min<int64_t>(count, (int64_t)o->bytes->size() - o->pos);
    if (n > 0) memcpy(buffer, o->bytes->data() + o->pos, (size_t)n);
    o->pos += n > 0 ? n : 0;
    return n > 0 ? n : 0;
  }
  static int64_t Write(void*, const void*, uint32_t) { return -1; }
  static int32_t ReadAt(void* u, uint64_t offset, void* buffer, uint32_t length) {
    MemoryObject* o = (MemoryObject*)u;
    // All or nothing, unlike Read, which gives a shorter count near the end.
    if (offset + length > o->bytes->size()) return -1;
    memcpy(buffer, o->bytes->data() + offset, length);
    return (int32_t)length;
  }
};

void* Allocate(void*, size_t n) { return malloc(n); }
void Release(void*, void* p) { free(p); }

struct EndToEnd : ::testing::Test {
  ZdContext ctx{0};
  EngineStream* stream = nullptr;
  SdbHandle* db = nullptr;
  SigIndex* index = nullptr;
  ScanVm* vm = nullptr;
  const std::string file = TestFileBytes();

  void SetUp() override {
    // The program text below has 68 written into it as a number, so the length is settled first.
    ASSERT_EQ(68u, file.size());
    std::string dir = ScratchDir();
    std::ofstream(dir + "/list.txt")
        << "record 0x00C0FFEE\n"
        << "  categories 7\n"
        << "  name Test.Record\n"
        << "  value5 3\n"
        << "  value6 4\n"
        << "  pattern 0 0 \"" << Escaped(file.substr(0, 12)) << "\"\n"
        << "  program-asm\n"
        << "        findfa 0, 1, \"" << Escaped(file) << "\"\n"
        << "        jcc !m, done\n"
        << "        crcname 1, " << Crc32NoInversion(file) << ", 68, \"Test-File.Standard\"\n"
        << "done:   halt\n"
        << "  end-program\n"
        << "end\n"
        << "record 0x00C0FFEF\n"  // another category: never a candidate for content type 7
        << "  categories 8\n"
        << "  program-hex 00\n"
        << "end\n";
    ASSERT_EQ(0, RunKrtsdb({"build", dir + "/krt.sdb", dir + "/list.txt"}, dir + "/log")) << dir;
    stream = HostStreamCreate((dir + "/krt.sdb").c_str());
    db = SdbOpen(&ctx, stream);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(0, SdbSetMode(db, SDB_MODE_READ));
    index = SigIndex::Build(&ctx, db);
    ASSERT_NE(nullptr, index);
    ScanVmAllocator allocator{nullptr, Allocate, Release};
    vm = ScanVmCreate(&allocator);
    ASSERT_NE(nullptr, vm);
  }
  void TearDown() override {
    if (vm) ScanVmDestroy(vm);
    // Teardown runs against the order of SetUp: the index goes before the database it was built
    // from, and the database before the stream it reads.
    SigIndex::Destroy(index);
    SdbFree(db);
    HostStreamFree(stream);
  }

  // Candidate keys, and the detection names their programs report, for one object.
  void Scan(const std::vector<uint8_t>& object, std::vector<uint32_t>* keys, std::vector<std::string>* names) {
    // Two stages: the matcher picks records of category 7 whose pattern occurs, then each
    // candidate's program decides on the object. Results go out through pointers because ASSERT
    // macros need a function that returns void.
    MemoryObject mo{&object};
    SigMatcher* m = SigMatcher::Create(index, 7);
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(0, SigMatcher::Scan(m, object.size(), MemoryObject::ReadAt, &mo));
    const uint8_t* body;
    uint32_t length, key;
    for (int more = SigMatcher::FirstCandidate(m, &body, &length, &key); more == 1;
         more = SigMatcher::NextCandidate(m, &body, &length, &key)) {
      keys->push_back(key);
      SigTlvItem program;
      ASSERT_EQ(1, SigTlv::Find(body, length, SIG_ITEM_PROGRAM, &program));
      // The machine is given a copy of the program, so the record body held by the matcher is not
      // exposed to it.
      std::vector<uint8_t> image(program.data, program.data + program.length);
      ScanVmObjectOps ops{&mo, MemoryObject::Tell, MemoryObject::Seek, MemoryObject::Read, MemoryObject::Write};
      // An earlier candidate's program may have moved the position, so each one starts from 0.
      mo.pos = 0;
      ASSERT_EQ(0, ScanVmAttachObject(vm, &ops));
      ScanVmRegisterInit none[] = {{-1, 0}};
      ScanVmHostCall host = ScanVmHostSeam();
      int rc = ScanVmRun(vm, none, &host, image.data(), (uint32_t)image.size());
      EXPECT_EQ(0, rc);
      if (ScanVmIsDetected(vm)) {
        // One byte more than the size passed on, and zeroed, so the name is terminated even if all
        // 64 bytes are filled.
        char name[65] = {0};
        ScanVmGetDetectionName(vm, name, 64);
        names->push_back(name);
      }
      // The machine outlives this call but mo does not, so the object is detached before the next
      // candidate or the return.
      ScanVmDetachObject(vm);
    }
    SigMatcher::Destroy(m);
  }
};

TEST_F(EndToEnd, DetectsTheTestFileAtAnyOffset) {
  const struct {
    const char* what;
    size_t size, at;
  } cases[] = {
      {"the file alone", 68, 0},
      {"after one byte", 69, 1},
      {"inside a larger object", 5000, 1234},
      {"across the first window edge", 20000, 8192 - 30},
      {"at the very end of a long object", 30000, 30000 - 68},
  };
  for (const auto& c : cases) {
    // The filler equals the first pattern byte once case is folded, so the pre-filter meets a
    // possible start at every filler byte. In the window case the text begins at 8162: its 12
    // pattern bytes end before 8192, and the text as a whole crosses it.
    std::vector<uint8_t> object(c.size, 'x');
    memcpy(object.data() + c.at, file.data(), file.size());
    std::vector<uint32_t> keys;
    std::vector<std::string> names;
    Scan(object, &keys, &names);
    // Comparing whole vectors also proves that the record came up once and that the record of
    // category 8 did not.
    EXPECT_EQ(std::vector<uint32_t>{0x00C0FFEE}, keys) << c.what;
    EXPECT_EQ(std::vector<std::string>{"Test-File.Standard"}, names) << c.what;
  }
}

TEST_F(EndToEnd, NearMissesAreClean) {
  const struct {
    const char* what;
    size_t change;  // index of the byte changed; npos: the whole text in lower case
    bool candidate;
  } cases[] = {
      {"lower case: the pre-filter folds, the program does not", std::string::npos, true},
      {"last byte", 67, true},
      {"middle byte", 40, true},
      {"first byte of the pattern", 0, false},
      {"last byte of the pattern", 11, false},
  };
  for (const auto& c : cases) {
    std::string miss = file;
    if (c.change == std::string::npos) {
      for (auto& ch : miss) ch = (char)tolower((unsigned char)ch);
    } else {
      // The replacement always differs from the old byte, even where that is already '#'. A change
      // at index 0 to 11 breaks the pattern, so there is no candidate; a later one leaves the
      // candidate for the program to reject.
      miss[c.change] = miss[c.change] == '#' ? '%' : '#';
    }
    std::vector<uint8_t> object(3000, 'x');
    memcpy(object.data() + 500, miss.data(), miss.size());
    std::vector<uint32_t> keys;
    std::vector<std::string> names;
    Scan(object, &keys, &names);
    // The two checks show which stage turned the object down: keys present with no names means
    // that the program did.
    EXPECT_EQ(c.candidate, !keys.empty()) << c.what;
    EXPECT_TRUE(names.empty()) << c.what;
  }
}

}  // namespace
