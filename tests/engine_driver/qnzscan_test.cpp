// qnzscan as a user runs it: host folders and files scanned through kvorn on its scratch
// device with the default signatures; the exit code and the report lines.
#include <gtest/gtest.h>

#include <string>

#include "../support/qnzscan_run.h"
#include "kvorn_fixture.h"

namespace {

using qnztest::ToolRun;

// Each test builds its files with Write, hands Scan paths relative to the same folder, and checks
// the exit code together with text found in the captured output. Exit codes run 0 for no
// detection, 1 for a detection and 2 for a bad or missing argument.
class QnzScan : public qnztest::ScanFolderTest {
 protected:
  QnzScan() : ScanFolderTest("qnzscan-") {}

  // The tool's scratch device lives under this test's own TMPDIR.
  ToolRun Scan(const std::string& args) { return qnztest::RunQnzScan(root_, args); }
};

// Starts at the colon so that a path put in front must be directly followed by the detection.
const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

TEST_F(QnzScan, ReportsTheTestFileInAFolderAndThreeLevelsDownAndExitsOne) {
  Write("docs/plain.com", TestFileBytes());
  // Text on both sides means the marker must be found inside the content, not only at its start.
  Write("docs/a/b/c/deep.txt", "before " + TestFileBytes() + " after");
  Write("docs/a/clean.txt", "nothing to see here");
  const ToolRun r = Scan("docs");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find(std::string("docs/plain.com") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("docs/a/b/c/deep.txt") + kReport), std::string::npos) << r.output;
  // Three files are written and two hold the test bytes, so the clean one counts as scanned but
  // not as a detection.
  EXPECT_NE(r.output.find("files scanned: 3\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("detections: 2\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
}

TEST_F(QnzScan, ExitCodeTellsCleanFoundAndError) {
  // One changed byte keeps the length, yet the clean row expects no detection.
  std::string nearMiss = TestFileBytes();
  nearMiss[0] = 'Y';
  Write("clean/one.txt", "plain text");
  Write("clean/sub/two.bin", nearMiss);
  Write("single.com", TestFileBytes());
  // "clean single.com" counts 2 + 1 = 3 files, and its one detection makes the exit 1.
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
