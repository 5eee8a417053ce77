// qnzscan as a user runs it: host folders and files scanned through kvorn on its scratch
// device with the default signatures; the exit code and the report lines.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kvorn_fixture.h"

namespace {

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

class QnzScan : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("QNZ_TEST_TMP");
    root_ = std::string(base && *base ? base : "/tmp") + "/qnzscan-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(system(("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "/tmp'").c_str()), 0);
  }
  void TearDown() override { system(("rm -rf '" + root_ + "'").c_str()); }

  void Write(const std::string& rel, const std::string& bytes) {
    const std::string path = root_ + "/" + rel;
    ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The tool's scratch device lives under this test's own TMPDIR.
  ToolRun Scan(const std::string& args) {
    const char* out = getenv("QNZ_OUT_DIR");
    const std::string cmd = "cd '" + root_ + "' && TMPDIR='" + root_ + "/tmp' '" + (out ? out : ".") +
                            "/qnzscan' " + args + " 2>&1";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char line[4096];
    while (fgets(line, sizeof line, p)) r.output += line;
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  std::string root_;
};

const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

TEST_F(QnzScan, ReportsTheTestFileInAFolderAndThreeLevelsDownAndExitsOne) {
  Write("docs/plain.com", TestFileBytes());
  Write("docs/a/b/c/deep.txt", "before " + TestFileBytes() + " after");
  Write("docs/a/clean.txt", "nothing to see here");
  const ToolRun r = Scan("docs");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find(std::string("docs/plain.com") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("docs/a/b/c/deep.txt") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("files scanned: 3\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("detections: 2\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
}

TEST_F(QnzScan, ExitCodeTellsCleanFoundAndError) {
  std::string nearMiss = TestFileBytes();
  nearMiss[0] = 'Y';
  Write("clean/one.txt", "plain text");
  Write("clean/sub/two.bin", nearMiss);
  Write("single.com", TestFileBytes());
  const struct {
    const char* args;
    int exitCode;
    const char* shown;
  } cases[] = {
      {"clean", 0, "detections: 0\n"},
      {"single.com", 1, "single.com: Test-File.Standard"},
      {"clean single.com", 1, "files scanned: 3\n"},
      {"no-such-folder", 2, "no-such-folder: no such file or folder"},
      {"", 2, "usage: qnzscan"},
  };
  for (const auto& c : cases) {
    const ToolRun r = Scan(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << c.args << "\n" << r.output;
  }
}

}  // namespace
