// The qnzcfg tool, run as a process on scratch files.
#include <stdio.h>
#include <sys/wait.h>
#include <fstream>
#include <sstream>
#include <string>
#include "common_fixture.h"

namespace {

// Tool runs the program through a shell and hands back its exit code and standard output, and
// Slurp reads the file it leaves behind. The test works through its steps in order on one scratch
// file, each building on what earlier ones wrote. It then loads the result through the library,
// edits a byte by hand, and checks that the edit is refused until the file is sealed again.
struct ToolRun {
  int code;
  std::string out;
};

// The arguments reach the shell as they are, so callers quote them. A code of -1 means the pipe
// did not open or the process did not exit normally.
ToolRun Tool(const std::string& args) {
  std::string cmd = std::string(getenv("QNZ_OUT_DIR") ? getenv("QNZ_OUT_DIR") : ".") + "/qnzcfg " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ToolRun r{-1, ""};
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

using QnzcfgTest = CmnLibraryTest;

TEST_F(QnzcfgTest, SetShowSealRoundTrip) {
  std::string file = CmnTestScratchRoot() + "/qnzcfg-" + std::to_string(getpid()) + ".cfg";
  // The first step expects exit code 1 for a file that does not exist.
  remove(file.c_str());
  const std::string q = "'" + file + "'";
  struct Step {
    std::string args;
    int code;
    std::string out;  // expected stdout, or "*" for any
  } steps[] = {
      {"show " + q, 1, ""},
      {"set " + q + " PowerThreshold 20", 0, ""},
      {"set " + q + " LastScanTime '2024/03/05 07:08:09'", 0, ""},
      {"set " + q + " PowerThreshold 101", 1, ""},
      {"set " + q + " powerthreshold 5", 0, ""},
      {"set " + q + " LastScanTime 7", 1, ""},  // a text that would read back as an integer
      {"set " + q + " Quote 'a\"b'", 1, ""},
      {"show " + q, 0, "int  PowerThreshold = 5\ntext LastScanTime = 2024/03/05 07:08:09\nseal *"},
      {"bogus", 2, ""},
  };
  for (const Step& s : steps) {
    ToolRun r = Tool(s.args);
    EXPECT_EQ(s.code, r.code) << s.args;
    // A trailing '*' compares only the text before it, which leaves the seal digits open.
    if (s.out.size() && s.out.back() == '*') {
      EXPECT_EQ(s.out.substr(0, s.out.size() - 1), r.out.substr(0, s.out.size() - 1)) << s.args;
    } else {
      EXPECT_EQ(s.out, r.out) << s.args;
    }
  }
  // What the tool wrote, the library accepts.
  std::string data = Slurp(file);
  CmnSettings* st = CmnSettingsCreate();
  EXPECT_EQ(0, CmnSettingsLoadBuffer(st, data.data(), data.size(), 1));
  CmnSettingsDestroy(st);

  // A change by hand is refused until sealed; set does not touch a refused file.
  size_t at = data.find("\"5\"");
  ASSERT_NE(std::string::npos, at);
  // Turns "5" into "9": same length and still in range, so only the seal tells.
  data[at + 1] = '9';
  std::ofstream(file, std::ios::binary) << data;
  EXPECT_EQ(1, Tool("show " + q).code);
  EXPECT_EQ(1, Tool("set " + q + " Other 1").code);
  EXPECT_EQ(data, Slurp(file));
  // Sealing accepts the edited content as it stands, which is why 9 is shown next.
  EXPECT_EQ(0, Tool("seal " + q).code);
  ToolRun shown = Tool("show " + q);
  EXPECT_EQ(0, shown.code);
  EXPECT_EQ(0u, shown.out.find("int  PowerThreshold = 9\n"));
  remove(file.c_str());
}
