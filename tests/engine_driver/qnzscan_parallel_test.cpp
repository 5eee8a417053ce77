// qnzscan runs at the same time, as two users or two shells start them: each run scans on a
// device of its own, keeps its own folders and kvorn, and leaves no scratch device behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/qnzscan_run.h"
#include "kvorn_fixture.h"
#include "qnzplat/devtool.h"

namespace {

const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

class QnzScanAtOnce : public qnztest::ScanFolderTest {
 protected:
  QnzScanAtOnce() : ScanFolderTest("qnzscan-once-") {}

  // Starts qnzscan in the test folder with every run's TMPDIR the same folder (where a
  // shared scratch device would collide); its output goes to outName.
  pid_t Start(const std::vector<std::string>& args, const std::string& outName) {
    const char* out = getenv("QNZ_OUT_DIR");
    const std::string tool = std::string(out ? out : ".") + "/qnzscan";
    const std::string tmp = root_ + "/tmp";
    const std::string outPath = root_ + "/" + outName;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || chdir(root_.c_str()) != 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("TMPDIR", tmp.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }

  static int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Read(const std::string& name) {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    if (DIR* d = opendir((root_ + "/tmp").c_str())) {
      while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

};

TEST_F(QnzScanAtOnce, RunsAtTheSameTimeEachReportTheirOwnFolders) {
  // The clean folder is the long run: the others end while it still scans.
  for (int i = 0; i < 400; ++i) Write("many/f" + std::to_string(i) + ".txt", std::string(2000, 'a' + i % 26));
  Write("found/a/one.com", TestFileBytes());
  Write("found/b/two.txt", "head " + TestFileBytes() + " tail");
  Write("found/clean.txt", "nothing");
  Write("single.com", TestFileBytes());
  const struct Run {
    std::vector<std::string> args;
    int exitCode;
    const char* files;
    std::vector<std::string> reported;
    std::vector<std::string> notReported;
  } runs[] = {
      {{"many"}, 0, "files scanned: 400\n", {"detections: 0\n"}, {kReport}},
      {{"found"}, 1, "files scanned: 3\n",
       {std::string("found/a/one.com") + kReport, std::string("found/b/two.txt") + kReport, "detections: 2\n"},
       {"found/clean.txt:", "single.com:"}},
      {{"single.com"}, 1, "files scanned: 1\n", {std::string("single.com") + kReport, "detections: 1\n"},
       {"found/"}},
  };
  std::vector<pid_t> pids;
  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) pids.push_back(Start(runs[i].args, "run" + std::to_string(i)));
  for (size_t i = 0; i < pids.size(); ++i) {
    const Run& r = runs[i];
    const int code = Wait(pids[i]);
    const std::string out = Read("run" + std::to_string(i));
    SCOPED_TRACE(r.args[0] + "\n" + out);
    EXPECT_EQ(code, r.exitCode);
    EXPECT_NE(out.find(r.files), std::string::npos);
    EXPECT_NE(out.find("errors: 0\n"), std::string::npos);
    for (const std::string& s : r.reported) EXPECT_NE(out.find(s), std::string::npos) << s;
    for (const std::string& s : r.notReported) EXPECT_EQ(out.find(s), std::string::npos) << s;
  }
  // Every scratch device went with its run.
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

TEST_F(QnzScanAtOnce, ANamedDeviceIsKeptAndScratchDevicesAreNot) {
  Write("found/one.com", TestFileBytes());
  // A device of the user's own, holding the default engine files.
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string device = root_ + "/mine";
  ASSERT_EQ(PlatDeviceCreate(device.c_str(), out), 0);
  ASSERT_EQ(system(("mkdir -p '" + device + "/fs/krt.fs' && cp '" + out + "/engine/krt.sdb' '" + device +
                    "/fs/krt.fs/'").c_str()),
            0);
  const pid_t named = Start({"--device", device, "found"}, "named");
  const pid_t scratch = Start({"found"}, "scratch");
  EXPECT_EQ(Wait(named), 1) << Read("named");
  EXPECT_EQ(Wait(scratch), 1) << Read("scratch");
  EXPECT_NE(Read("named").find(std::string("found/one.com") + kReport), std::string::npos) << Read("named");
  struct stat st;
  EXPECT_EQ(stat((device + "/fs").c_str(), &st), 0);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

}  // namespace
