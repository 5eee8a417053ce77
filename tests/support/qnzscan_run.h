// Runs the built qnzscan as a user would, from a folder of the test's own, for tool tests.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace qnztest {

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Runs qnzscan in `dir` with `shellArgs` (already quoted as a shell would take them), its
// scratch device under dir/tmp; stdout and stderr together, the exit code (-1 when it did
// not exit).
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

// Whether the output has a detection line `report` (": NAME (RECORD)\n") for the host file
// or for an entry inside it ("FILE: ..." or "FILE/INNER: ...").
inline bool ReportsIn(const std::string& output, const std::string& file, const std::string& report) {
  for (size_t at = output.find(file); at != std::string::npos; at = output.find(file, at + 1)) {
    if (at > 0 && output[at - 1] != '\n') continue;
    const size_t end = output.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = output.substr(at, end + 1 - at);
    const char next = line[file.size()];
    if ((next == ':' || next == '/') && line.size() >= report.size() &&
        line.compare(line.size() - report.size(), report.size(), report) == 0)
      return true;
  }
  return false;
}

// The same with the arguments given as they are (any bytes; no shell sees them).
inline ToolRun RunQnzScanArgs(const std::string& dir, const std::vector<std::string>& args) {
  ToolRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const std::string program = OutDir() + "/qnzscan", tmp = dir + "/tmp";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0 || setenv("TMPDIR", tmp.c_str(), 1) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

  // Writes `bytes` to root/rel, making the folders on the way (any bytes but '/' and NUL
  // in the names; no shell sees them).
  void Write(const std::string& rel, const std::string& bytes) {
    const std::string path = root_ + "/" + rel;
    MakeFolders(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
  }
  void MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }

  const char* prefix_;
  std::string root_;
};

}  // namespace qnztest
