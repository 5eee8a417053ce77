// qnzscan's command line and report as a person reads them: options and "--", one line per
// file and detection name, infected files counted, anti-spam verdicts kept apart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../support/kvorn_channel.h"
#include "../support/qnzscan_run.h"

namespace {

using qnztest::ToolRun;

// Runs the scanner as a command over files written to the test's own folder and checks its exit
// code and printed text. Scan passes its arguments on as they are, while Shell runs preparing
// commands inside that folder, discards their output and reports whether they succeeded. The exit
// codes seen here are 0 for no detection, 1 for a detection and 2 for a command line the tool
// refuses. Most checks add the full output to a failure.
class QnzScanTool : public qnztest::ScanFolderTest {
 protected:
  QnzScanTool() : ScanFolderTest("qnzscan-tool-") {}
  ToolRun Scan(const std::vector<std::string>& args) { return qnztest::RunQnzScanArgs(root_, args); }
  bool Shell(const std::string& cmd) { return system(("cd '" + root_ + "' && " + cmd + " >/dev/null 2>&1").c_str()) == 0; }
};

const std::string kTestFile = qnztest::StandardTestFileBytes();
// The part of a report line after the path; tests put the path in front to match the line up to
// its newline.
const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

// Moves on by one character after a match, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(QnzScanTool, OptionsEndAtDoubleDashAndUnknownOnesAreErrors) {
  // These files are named like options, so they can be found only if the tool stops reading
  // options at the double dash.
  Write("-h", kTestFile);
  Write("--device", kTestFile);
  Write("plain.txt", "plain");
  // Each row gives the arguments, the exit code and a piece of text the output must contain. An
  // unknown option is refused even after a file name, --device without its value shows the usage,
  // and in the last row both the file before the double dash and the one after it are scanned.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* shown;
  } cases[] = {
      {{"--", "-h"}, 1, "-h: Test-File.Standard"},
      {{"--", "--device", "plain.txt"}, 1, "--device: Test-File.Standard"},
      {{"-h"}, 0, "usage: qnzscan"},
      {{"--help"}, 0, "usage: qnzscan"},
      {{"-x", "plain.txt"}, 2, "unknown option '-x'"},
      {{"--recursive", "plain.txt"}, 2, "unknown option '--recursive'"},
      {{"plain.txt", "-x"}, 2, "unknown option '-x'"},
      {{"--device"}, 2, "usage: qnzscan"},
      {{"--"}, 2, "usage: qnzscan"},
      {{"plain.txt", "--", "-h"}, 1, "files scanned: 2\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const ToolRun r = Scan(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.output;
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << line << "\n" << r.output;
  }
}

TEST_F(QnzScanTool, AFileAndDetectionNamePrintOnceAndInfectedFilesAreCounted) {
  Write("e.com", kTestFile);
  Write("clean.txt", std::string(3000, 'c'));
  // A stored archive holds the test file's bytes as they are: the archive and its entry
  // both match, a line each, and the archive is one infected file.
  ASSERT_TRUE(Shell("zip -q -0 stored.zip e.com clean.txt && tar -cf plain.tar e.com clean.txt"));
  Write("folder/again.com", kTestFile);
  const ToolRun r = Scan({"stored.zip", "plain.tar", "clean.txt", "folder"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // The colon and space end the path, so the line for stored.zip/e.com is not counted here.
  EXPECT_EQ(Count(r.output, "stored.zip: "), 1u) << r.output;
  EXPECT_EQ(Count(r.output, "stored.zip/e.com: "), 1u) << r.output;
  EXPECT_EQ(Count(r.output, "plain.tar: "), 1u) << r.output;
  EXPECT_EQ(Count(r.output, "plain.tar/e.com: "), 1u) << r.output;
  EXPECT_NE(r.output.find(std::string("stored.zip") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("stored.zip/e.com") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("folder/again.com") + kReport), std::string::npos) << r.output;
  // The two archives, clean.txt and the one file in the folder; entries inside archives do not
  // count as files.
  EXPECT_NE(r.output.find("files scanned: 4\n"), std::string::npos) << r.output;
  // stored.zip, plain.tar and folder/again.com. Each archive brings two detections, itself and its
  // entry, and the single file one: 2 + 2 + 1 = 5.
  EXPECT_NE(r.output.find("infected files: 3\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("detections: 5\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
}

// A text of many header-like paragraphs (a package's copyright file) is one message with one
// unnamed body; that body is text, not a message again, so no nesting bound is reached.
TEST_F(QnzScanTool, HeaderLikeParagraphsAreNotPeeledAsNestedMessages) {
  std::string text = "Format: https://example.org/copyright-format/1.0/\nUpstream-Name: demo\n\n";
  // Each paragraph looks like a block of headers ended by a blank line. If every body were parsed
  // as a message again, the 40 paragraphs would nest level by level.
  for (int i = 0; i < 40; ++i) text += "Files: part" + std::to_string(i) + "/*\nCopyright: someone\nLicense: free\n\n";
  Write("copyright", text);
  const ToolRun r = Scan({"copyright"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("not fully scanned"), std::string::npos) << r.output;
}

TEST_F(QnzScanTool, AnAntiSpamVerdictIsNoDetection) {
  std::string offer;
  // The repeated advertising text draws the verdict, while the short note beside it must not, so
  // the count below is exactly 1.
  for (int i = 0; i < 5; ++i) offer += "Refinance today! Our lenders WILL compete for your Mortgage. Guaranteed Loans. ";
  Write("mail/offer.txt", offer + "\n");
  Write("mail/note.txt", "Lunch at noon?\n");
  ToolRun r = Scan({"mail"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("spam verdicts: 1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("detections: 0\n"), std::string::npos) << r.output;
  // The search is case-sensitive: the verdict's own name in capitals must not appear, though the
  // lower-case summary line does.
  EXPECT_EQ(r.output.find("SPAM"), std::string::npos) << r.output;
  // Beside malware the exit status tells the malware.
  Write("mail/e.com", kTestFile);
  // Scans the same folder again with the test file added. The spam count stays at 1 and only the
  // detection changes the exit code.
  r = Scan({"mail"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("spam verdicts: 1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("detections: 1\n"), std::string::npos) << r.output;
}

TEST_F(QnzScanTool, ErrorsNameTheHostPathAndAFindStillExitsOne) {
  Write("e.com", kTestFile);
  const ToolRun r = Scan({"e.com", "missing/none.txt"});
  // The missing path is counted as an error, but the detection decides the exit code.
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("missing/none.txt: no such file or folder\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("errors: 1\n"), std::string::npos) << r.output;
  // Device paths are written with backslashes and the host paths here have none, so a single
  // backslash would show that a device path got through.
  EXPECT_EQ(r.output.find("\\"), std::string::npos) << "a device path in the output:\n" << r.output;
}

}  // namespace
