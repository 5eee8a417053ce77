// Devices made as people make them: `qnz device create` installs the engine as an installer
// does (default engine files, paging values), and qnzscan finds the test file there and in a
// decoded entry far larger than the engine's built-in paging memory holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/kvorn_channel.h"
#include "../support/qnzscan_run.h"

namespace {

using qnztest::ToolRun;

class DeviceInstall : public qnztest::ScanFolderTest {
 protected:
  DeviceInstall() : ScanFolderTest("qnzscan-device-") {}
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string Tool() const { return "'" + qnztest::OutDir() + "/qnzdevice'"; }
  bool Shell(const std::string& cmd) { return system(("cd '" + root_ + "' && " + cmd + " >/dev/null 2>&1").c_str()) == 0; }
  std::string EnvValue(const std::string& name) {
    const std::string cmd = "cd '" + root_ + "' && " + Tool() + " reg dev get 'HKLM\\SOFTWARE\\Orvane\\KRT\\ENV' " + name;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "?";
    char line[256] = "";
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    std::string v = line;
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

const std::string kTestFile = qnztest::StandardTestFileBytes();
const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

TEST_F(DeviceInstall, CreateInstallsTheEngineFilesAndPagingValuesKeepingValuesSetBefore) {
  ASSERT_TRUE(Shell(Tool() + " create dev"));
  for (const char* f : {"krt.sdb", "krt.asd", "krt.xlm", "krt.cfg"}) {
    const std::string built = qnztest::OutDir() + "/engine/" + f;
    if (!std::ifstream(built).good()) continue;  // not made by this build
    SCOPED_TRACE(f);
    EXPECT_EQ(Read(Path(std::string("dev/fs/krt.fs/") + f)), Read(built));
  }
  EXPECT_FALSE(Read(Path("dev/fs/krt.fs/krt.sdb")).empty());
  EXPECT_EQ(EnvValue("KRT_PGM_PAGESIZE"), "65536");
  EXPECT_EQ(EnvValue("KRT_PGM_PAGES"), "64");
  EXPECT_EQ(EnvValue("KRT_PGM_SWAPPAGES"), "17408");
  // Made again over a device someone tuned: the value stays, a damaged engine file is replaced.
  ASSERT_TRUE(Shell(Tool() + " reg dev set 'HKLM\\SOFTWARE\\Orvane\\KRT\\ENV' KRT_PGM_PAGES REG_SZ 32"));
  std::ofstream(Path("dev/fs/krt.fs/krt.sdb"), std::ios::trunc) << "damaged";
  ASSERT_TRUE(Shell(Tool() + " create dev"));
  EXPECT_EQ(EnvValue("KRT_PGM_PAGES"), "32");
  EXPECT_EQ(Read(Path("dev/fs/krt.fs/krt.sdb")), Read(qnztest::OutDir() + "/engine/krt.sdb"));
}

TEST_F(DeviceInstall, AFailedGetLeavesNoHostFileAndAnExistingOneAsItWas) {
  ASSERT_TRUE(Shell(Tool() + " create dev"));
  EXPECT_FALSE(Shell(Tool() + " fs dev get '\\none.txt' got.txt"));
  EXPECT_FALSE(Shell("ls got.txt*"));
  std::ofstream(Path("kept.txt")) << "kept";
  EXPECT_FALSE(Shell(Tool() + " fs dev get '\\none.txt' kept.txt"));
  EXPECT_EQ(Read(Path("kept.txt")), "kept");
  EXPECT_FALSE(Shell("ls kept.txt.*"));
  ASSERT_TRUE(Shell(Tool() + " fs dev get '\\krt.fs\\krt.sdb' kept.txt"));
  EXPECT_EQ(Read(Path("kept.txt")), Read(Path("dev/fs/krt.fs/krt.sdb")));
  Shell(Tool() + " stop dev");
}

// 20 MiB of text with the test file at its very end, gzipped and zipped: one decoded entry
// over twice what the engine's built-in paging memory (about 8.9 MB) holds.
TEST_F(DeviceInstall, AnEntryFarPastTheBuiltInPagingMemoryIsScannedOnBothKindsOfDevice) {
  {
    std::ofstream out(Path("big.txt"), std::ios::binary);
    std::string line;
    for (int i = 0; line.size() < 4000; ++i) line += "line " + std::to_string(i * 7919 % 10007) + " of plain text, ";
    line += "\n";
    for (size_t n = 0; n < 20u * 1024 * 1024; n += line.size()) out << line;
    out << kTestFile << "\n";
  }
  ASSERT_TRUE(Shell("gzip -1 -k big.txt && zip -q -1 big.zip big.txt && rm big.txt"));
  ASSERT_TRUE(Shell(Tool() + " create dev"));
  // One kind on each kind of device keeps the test short under the sanitizers.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* file;
  } runs[] = {
      {"scratch device", {"big.txt.gz"}, "big.txt.gz"},
      {"device made by create", {"--device", Path("dev"), "big.zip"}, "big.zip"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    const ToolRun r = qnztest::RunQnzScanArgs(root_, run.args);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(qnztest::ReportsIn(r.output, run.file, kReport)) << r.output;
    EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos) << r.output;
  }
}

}  // namespace
