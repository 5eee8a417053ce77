// Runs the built qnzscan as a user would, from a folder of the test's own, for tool tests.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "run_program.h"

namespace qnztest {

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Runs qnzscan in `dir` with `shellArgs` (already quoted as a shell would take them), its
// scratch device under dir/tmp; stdout and stderr together.
inline ToolRun RunQnzScan(const std::string& dir, const std::string& shellArgs) {
  const std::string cmd =
      "cd '" + dir + "' && TMPDIR='" + dir + "/tmp' '" + OutDir() + "/qnzscan' " + shellArgs + " 2>&1";
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char line[4096];
  while (fgets(line, sizeof line, p)) r.output += line;
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A fresh folder per test, named from `prefix`, the process and the test, with an empty tmp/
// for the tool's scratch devices; gone after the test.
class ScanFolderTest : public ::testing::Test {
 protected:
  explicit ScanFolderTest(const char* prefix) : prefix_(prefix) {}

  void SetUp() override {
    const char* base = getenv("QNZ_TEST_TMP");
    root_ = std::string(base && *base ? base : "/tmp") + "/" + prefix_ + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(system(("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "/tmp'").c_str()), 0);
  }
  void TearDown() override { system(("rm -rf '" + root_ + "'").c_str()); }

  // Writes `bytes` to root/rel, making the folders on the way.
  void Write(const std::string& rel, const std::string& bytes) {
    const std::string path = root_ + "/" + rel;
    ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path, std::ios::binary) << bytes;
  }

  const char* prefix_;
  std::string root_;
};

}  // namespace qnztest
