// krtsdb as a program: a list becomes the records it names, a listing builds the same file,
// delete removes one record, and list errors name their line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_program.h"
#include "host_stream.h"
#include "store/sdb.h"
#include "store/sig_record.h"

namespace {

// Runs the krtsdb program as a child process in a scratch directory and judges it by exit status,
// by what it prints and by the databases it leaves behind. Each test writes its inputs with
// WriteAll, calls RunTool with files for stdout and stderr, then looks at the results. Databases
// are read back through the store library by Records, not through the tool's own list command, so
// an error shared by build and list would still show. The directory name carries the test's name
// and the process id, which keeps concurrent runs apart.
std::string ScratchDir(const char* what) {
  const char* base = getenv("QNZ_TEST_TMP");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/krtsdb-" + what + "-" + std::to_string(getpid());
  // mkdir makes one level at a time, so the base has to come before the directory in it. The
  // results are not checked: a directory that exists already is the usual case.
  mkdir(base && *base ? base : "/tmp", 0755);
  mkdir(dir.c_str(), 0755);
  return dir;
}

// Runs krtsdb with args; stdout and stderr go to the files given. Answers the exit status.
int RunTool(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  return qnztest::RunProgram(qnztest::OutDir() + "/krtsdb", args, out, err);
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps the bytes as they are, since whole databases are compared through this
  // function. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// tool is started.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Record {
  uint32_t key;
  std::vector<uint8_t> body;
};

// Copies every record out in walk order, so that the result outlives the handle and the stream.
// Failures are reported with EXPECT, because ASSERT cannot be used in a function that returns a
// value.
std::vector<Record> Records(const std::string& path) {
  std::vector<Record> out;
  ZdContext ctx{0};
  EngineStream* s = HostStreamCreate(path.c_str());
  SdbHandle* db = SdbOpen(&ctx, s);
  EXPECT_NE(nullptr, db) << path << " error " << std::hex << ctx.error;
  if (db && SdbSetMode(db, SDB_MODE_READ) == 0) {
    SdbEntry e;
    for (int more = SdbFirst(db, &e); more == 1; more = SdbNext(db, &e)) {
      Record r{e.key, std::vector<uint8_t>(e.size)};
      // SdbRead takes no key: it reads the record the walk stands on, so the read must come before
      // the next SdbNext. A count other than the entry's size means a damaged or short record.
      EXPECT_EQ((int32_t)e.size, SdbRead(db, 0, r.body.data(), e.size));
      out.push_back(r);
    }
  }
  // The handle works on the stream, so it goes first.
  SdbFree(db);
  HostStreamFree(s);
  return out;
}

// Covers decimal and hex numbers, a blank line between records and both ways to give a program.
// After C++ unescaping the pattern line holds "AB\x00\\", which the tool reads as four bytes: A,
// B, zero and one backslash. The tests write prog.bin beside the list.
const char kList[] =
    "# two records\n"
    "record 0x10001\n"
    "  categories 7 62\n"
    "  name Test.File.A\n"
    "  value5 1\n"
    "  value6 0x102\n"
    "  pattern 16 0 \"AB\\x00\\\\\"\n"
    "  program-file prog.bin\n"
    "end\n"
    "\n"
    "record 5\n"
    "  categories 0\n"
    "  item 9 01020304\n"
    "  program-hex 55 56 00\n"
    "end\n";

TEST(KrtsdbTool, BuildWritesTheListedItems) {
  std::string dir = ScratchDir("build");
  WriteAll(dir + "/prog.bin", std::string("\x01\x02\x03", 3));
  WriteAll(dir + "/list.txt", kList);
  ASSERT_EQ(0, RunTool({"build", dir + "/a.sdb", dir + "/list.txt", "--version", "7.1"}, dir + "/out", dir + "/err"))
      << ReadAll(dir + "/err");
  std::vector<Record> records = Records(dir + "/a.sdb");
  ASSERT_EQ(2u, records.size());
  // Records come back in the order of the list, not by key: 0x10001 stands before 5.
  EXPECT_EQ(0x10001u, records[0].key);
  // An item is a 16-bit data length, a 16-bit type, the data, then zeros up to a multiple of four.
  // The pattern's 13 bytes are start (4), length (4), byte count (1) and the four pattern bytes;
  // with the 4-byte head that makes 17, padded to 20.
  const std::vector<uint8_t> first = {
      3, 0, 1, 0, 2, 7, 62, 0,                                           // categories
      11, 0, 2, 0, 'T', 'e', 's', 't', '.', 'F', 'i', 'l', 'e', '.', 'A', 0,  // name
      2, 0, 5, 0, 1, 0, 0, 0,                                            // value5
      2, 0, 6, 0, 2, 1, 0, 0,                                            // value6
      13, 0, 7, 0, 16, 0, 0, 0, 0, 0, 0, 0, 4, 'a', 'b', 0, '\\', 0, 0, 0,   // pattern, folded
      3, 0, 3, 0, 1, 2, 3, 0,                                            // program file
  };
  EXPECT_EQ(first, records[0].body);
  // The single category is number 0, so its item is count 1 followed by 0. The final zero of the
  // program data is part of the program, the one after it is padding.
  const std::vector<uint8_t> second = {2, 0, 1, 0, 1, 0, 0, 0, 4, 0, 9, 0, 1, 2, 3, 4, 3, 0, 3, 0, 0x55, 0x56, 0, 0};
  EXPECT_EQ(5u, records[1].key);
  EXPECT_EQ(second, records[1].body);
  SigRecordInfo info;
  SigRecord::GetInfo(records[0].body.data(), (uint32_t)records[0].body.size(), &info);
  EXPECT_STREQ("Test.File.A", info.name);
  // The value5 line is reported as valueSecond and the value6 line as valueFirst; two different
  // values show that they are not swapped.
  EXPECT_EQ(1u, info.valueSecond);
  EXPECT_EQ(0x102u, info.valueFirst);
}

TEST(KrtsdbTool, ListingBuildsTheSameFileAndDeleteRemovesOne) {
  std::string dir = ScratchDir("roundtrip");
  WriteAll(dir + "/prog.bin", "xyz");
  WriteAll(dir + "/list.txt", kList);
  ASSERT_EQ(0, RunTool({"build", dir + "/a.sdb", dir + "/list.txt"}, dir + "/out", dir + "/err"));
  // The listing is the tool's stdout, kept in a file so that it can serve as the input of the next
  // build.
  ASSERT_EQ(0, RunTool({"list", dir + "/a.sdb"}, dir + "/listing.txt", dir + "/err"));
  ASSERT_EQ(0, RunTool({"build", dir + "/b.sdb", dir + "/listing.txt"}, dir + "/out", dir + "/err"))
      << ReadAll(dir + "/err");
  // Comparing whole files covers the header, the tables and unused space, not just the records.
  EXPECT_EQ(ReadAll(dir + "/a.sdb"), ReadAll(dir + "/b.sdb"));

  ASSERT_EQ(0, RunTool({"delete", dir + "/a.sdb", "5"}, dir + "/out", dir + "/err"));
  std::vector<Record> left = Records(dir + "/a.sdb");
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(0x10001u, left[0].key);
  // The key is gone by now, so a second delete must fail with status 1 and print the error code.
  EXPECT_EQ(1, RunTool({"delete", dir + "/a.sdb", "5"}, dir + "/out", dir + "/err"));
  EXPECT_NE(std::string::npos, ReadAll(dir + "/err").find("0x2000008"));
}

TEST(KrtsdbTool, ListErrorsNameTheirLine) {
  std::string dir = ScratchDir("errors");
  const struct {
    const char* list;
    const char* message;
  } cases[] = {
      {"record 1\n  bogus\nend\n", "line 2: unknown line"},
      {"categories 7\n", "line 1: expected 'record KEY'"},
      {"record 0x1FFFFFFFF\nend\n", "line 1: bad record key"},
      {"record 1\n  categories 7\n", "without 'end'"},
      {"record 1\n\n  pattern 0 0 \"a\"\nend\n", "line 3: a pattern has 2 to 255 bytes"},
      {"record 1\n  pattern 0 0 abc\nend\n", "line 2: expected 'pattern START LENGTH BYTES'"},
      {"record 1\n  value5 65536\nend\n", "line 2: bad value"},
      {"record 1\n  program-hex 5\nend\n", "line 2: bad hex"},
      {"record 1\n  program-file missing.bin\nend\n", "line 2: cannot read"},
  };
  for (const auto& c : cases) {
    WriteAll(dir + "/bad.txt", c.list);
    EXPECT_EQ(1, RunTool({"build", dir + "/bad.sdb", dir + "/bad.txt"}, dir + "/out", dir + "/err")) << c.list;
    EXPECT_NE(std::string::npos, ReadAll(dir + "/err").find(c.message)) << c.list << ReadAll(dir + "/err");
  }
  // An unknown command gives status 2, which tells wrong usage from the status 1 of a failed
  // command.
  EXPECT_EQ(2, RunTool({"frobnicate"}, dir + "/out", dir + "/err"));
}

}  // namespace
