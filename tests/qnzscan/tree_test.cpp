// qnzscan on trees a real system holds: names the device forbids or that are not UTF-8,
// device paths past the device's length, symbolic links, named pipes and sockets. Every
// regular file is scanned and shown by its host name; what is skipped is counted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../support/kvorn_channel.h"
#include "../support/qnzscan_run.h"

namespace {

using qnztest::ToolRun;

class QnzScanTree : public qnztest::ScanFolderTest {
 protected:
  QnzScanTree() : ScanFolderTest("qnzscan-tree-") {}
  ToolRun Scan(const std::vector<std::string>& args) { return qnztest::RunQnzScanArgs(root_, args); }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
};

const std::string kTestFile = qnztest::StandardTestFileBytes();
const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

// Names legal on the host that the device refuses or cannot spell.
const char* const kHostNames[] = {
    "colon:name.com", "star*name.com", "ask?name.com", "quote\"name.com", "less<name.com", "more>name.com",
    "pipe|name.com",  "back\\slash.com", "tab\tname.com", "line\nfeed.com", "bell\x07.com", "del\x7F.com",
    "latin1-\xE9t\xE9.com", "overlong-\xC0\xAF.com", "private-\xEF\x80\xBA.com", "plain-ok.com",
};

TEST_F(QnzScanTree, EveryRegularFileIsScannedUnderItsHostName) {
  for (const char* n : kHostNames) Write(std::string("tree/") + n, kTestFile);
  // A folder the device cannot name holds one more.
  Write("tree/odd:folder\xFF/inner.com", kTestFile);
  // Device paths of 260 units and more: a deep chain of long folder names, and a long name.
  std::string deep = "tree";
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(45, (char)('a' + i));
  Write(deep + "/deep.com", kTestFile);
  Write("tree/" + std::string(250, 'n') + ".com", kTestFile);
  Write("tree/clean:text.txt", "nothing here");
  const ToolRun r = Scan({"tree"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  for (const char* n : kHostNames)
    EXPECT_NE(r.output.find(std::string("tree/") + n + kReport), std::string::npos) << n << "\n" << r.output;
  EXPECT_NE(r.output.find("tree/odd:folder\xFF/inner.com" + std::string(kReport)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(deep + "/deep.com" + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tree/" + std::string(250, 'n') + ".com" + kReport), std::string::npos) << r.output;
  const size_t files = std::size(kHostNames) + 4;
  EXPECT_NE(r.output.find("files scanned: " + std::to_string(files) + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("infected files: " + std::to_string(files - 1) + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
  // Nothing of the run is left on the host beside the scanned tree.
  EXPECT_EQ(system(("test -z \"$(ls -A '" + Path("tmp") + "')\"").c_str()), 0);
}

TEST_F(QnzScanTree, LinksAndSpecialFilesInAWalkAreSkippedAndCounted) {
  Write("tree/real.com", kTestFile);
  Write("outside/secret.com", kTestFile);
  ASSERT_EQ(symlink("real.com", Path("tree/to-file").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/to-outside").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("tree/dangling").c_str()), 0);
  ASSERT_EQ(symlink(".", Path("tree/loop").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("tree/pipe").c_str(), 0644), 0);
  // A socket's node, as a bound socket leaves one.
  ASSERT_EQ(mknod(Path("tree/sock").c_str(), S_IFSOCK | 0644, 0), 0);
  ToolRun r = Scan({"tree"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find(std::string("tree/real.com") + kReport), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("secret.com"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("files scanned: 1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("skipped: 6 (symbolic links: 4, not regular files: 2)\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
  // Named on the command line, a link is followed: to a file and to a folder.
  r = Scan({"tree/to-file", "tree/to-outside"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find(std::string("tree/to-file") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("tree/to-outside/secret.com") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
}

TEST_F(QnzScanTree, ANamedDeviceKeepsItsCardsAndHoldsNothingOfTheRun) {
  const std::string device = Path("dev");
  ASSERT_EQ(system(("QNZ_OUT_DIR='" + qnztest::OutDir() + "' '" + qnztest::OutDir() + "/qnzdevice' create '" +
                    device + "' >/dev/null && '" + qnztest::OutDir() + "/qnzdevice' card '" + device +
                    "' insert Mine >/dev/null")
                       .c_str()),
            0);
  Write("tree/a:b.com", kTestFile);
  Write("single.com", kTestFile);
  const ToolRun r = Scan({"--device", device, "tree", "single.com"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find(std::string("tree/a:b.com") + kReport), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("single.com") + kReport), std::string::npos) << r.output;
  EXPECT_EQ(system(("grep -q '^storage_cards *= *Mine=' '" + device + "/device.conf'").c_str()), 0);
  EXPECT_EQ(system(("test -z \"$(ls -A '" + device + "/fs/Temp/qnzscan')\"").c_str()), 0);
}

}  // namespace
