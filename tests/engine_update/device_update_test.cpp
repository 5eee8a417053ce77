// `qnzdevice update DIR SERVERDIR` as people run it: a device made by `qnzdevice create`,
// a server folder built with krtpkg, the update through a real updserver and kvorn, and the
// new record found by qnzscan afterwards; a tampered package changes no engine file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kvorn_fixture.h"
#include "openssl_cli.h"
#include "qnzplat/devtool.h"
#include "../support/free_port.h"
#include "../support/run_program.h"

namespace {

// Drives the command-line tools as child processes and judges them by exit code and captured
// output. The fixture creates a device in a directory of its own; Publish then builds the delta,
// the signed package and the signed catalog, in that order because each needs the result before
// it. Update runs the verb against that folder, and ScanMarker shows from outside whether the new
// record is active. The port is chosen before publishing because the catalog's download address
// contains it.
struct Outcome {
  int exitCode = -1;
  std::string output;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeviceUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture don't share a device or server
    // folder. The directory is removed first in case an earlier run left one behind.
    root_ = updtest::TempDir() + "/devupdate-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(system(("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "/www/orv' '" + root_ + "/www/files'").c_str()), 0);
    ASSERT_EQ(Tool("qnzdevice", {"create", Dev()}).exitCode, 0);
    port_ = qnztest::FreePort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // The device's processes are stopped before their directory is deleted from under them.
    PlatDeviceStopAll(Dev().c_str());
    system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string Dev() const { return root_ + "/dev"; }
  std::string Www() const { return root_ + "/www"; }

  Outcome Tool(const std::string& name, const std::vector<std::string>& args) {
    const std::string log = root_ + "/tool.log";
    Outcome o;
    o.exitCode = qnztest::RunProgram(qnztest::OutDir() + "/" + name, args, log, log);
    // The log is read straight after the run because the next Tool call uses the same path.
    o.output = ReadFile(log);
    return o;
  }

  // The server folder: the catalog for the default device at orv/ppc, and one package
  // whose delta adds a record that finds "devupdmark".
  void Publish() {
    std::ofstream(root_ + "/rec.txt") << MarkerRecord(0x300, "7", "DevUpd.Rec", "devupdmark", "DevUpd.Detection");
    const std::string key = updtest::DevKeyText();
    ASSERT_EQ(Tool("krtpkg", {"delta", "--out", root_ + "/d.dru", "--add", root_ + "/rec.txt"}).exitCode, 0);
    const Outcome pkg = Tool("krtpkg", {"package", "--key", key, "--out", Www() + "/files/p.pkg", "--part", "dru",
                                        "9", root_ + "/d.dru"});
    ASSERT_EQ(pkg.exitCode, 0) << pkg.output;
    // The size is taken from the finished package, since the catalog has to announce the length
    // that is really downloaded.
    packageSize_ = ReadFile(Www() + "/files/p.pkg").size();
    std::ofstream(root_ + "/cat.ini") << "[full]\nFilePath=http://127.0.0.1:" << port_
                                      << "/files/\nFileNames=p.pkg\nTotalSize=" << packageSize_ << "\n";
    const Outcome cat = Tool("krtpkg", {"catalog", "--key", key, "--out", Www() + "/orv/ppc", root_ + "/cat.ini"});
    ASSERT_EQ(cat.exitCode, 0) << cat.output;
  }
  Outcome Update() { return Tool("qnzdevice", {"update", Dev(), Www(), "--port", std::to_string(port_)}); }
  Outcome ScanMarker() {
    // The scan's exit code is the answer: 0 when nothing is found, 1 when the marker is detected.
    std::ofstream(root_ + "/obj.bin") << "xx devupdmark xx";
    return Tool("qnzscan", {"--device", Dev(), root_ + "/obj.bin"});
  }
  // The engine files an update replaces (krt.cfg changes anyway: the verb sets UpdateURL).
  std::vector<size_t> EngineFiles() {
    std::vector<size_t> h;
    // The fixed file order lets two results be compared as whole vectors, before and after an
    // update.
    for (const char* f : {"krt.sdb", "krt.xlm", "krt.asd"}) h.push_back(std::hash<std::string>()(ReadFile(Dev() + "/fs/krt.fs/" + f)));
    return h;
  }

  std::string root_;
  int port_ = -1;
  size_t packageSize_ = 0;
};

TEST_F(DeviceUpdate, InstallsTheNewRecordWhichThenDetects) {
  Publish();
  // Without this check a marker that was already known would make the later detection meaningless.
  EXPECT_EQ(ScanMarker().exitCode, 0) << "not known before the update";
  const Outcome r = Update();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("update succeeded"), std::string::npos) << r.output;
  // Both numbers are the package size, so the output must report the complete download and not
  // just some progress.
  const std::string last = "received " + std::to_string(packageSize_) + " of " + std::to_string(packageSize_) + " bytes";
  EXPECT_NE(r.output.find(last), std::string::npos) << r.output;
  const Outcome scan = ScanMarker();
  EXPECT_EQ(scan.exitCode, 1) << scan.output;
  EXPECT_NE(scan.output.find("obj.bin: DevUpd.Detection (DevUpd.Rec)"), std::string::npos) << scan.output;
}

TEST_F(DeviceUpdate, TamperedPackageFailsAndLeavesTheEngineFiles) {
  Publish();
  std::string pkg = ReadFile(Www() + "/files/p.pkg");
  // Flipping one bit keeps the length, so the catalog's TotalSize still matches and only the
  // changed content can make the update fail.
  pkg[10] ^= 1;
  std::ofstream(Www() + "/files/p.pkg", std::ios::binary | std::ios::trunc) << pkg;
  const std::vector<size_t> before = EngineFiles();
  const Outcome r = Update();
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("update failed: engine error 0x"), std::string::npos) << r.output;
  EXPECT_EQ(EngineFiles(), before);
  // Exit 0 means the marker is still unknown, so the refused package's record didn't become active
  // either.
  EXPECT_EQ(ScanMarker().exitCode, 0);
}

TEST_F(DeviceUpdate, WrongCommandLinesExitTwo) {
  // The cases cover missing directories, an option without its value, a port above 65535, a
  // surplus argument and folders that don't exist. They expect 2, which keeps usage errors apart
  // from the 1 of a failed update.
  const std::vector<std::vector<std::string>> cases = {
      {"update"}, {"update", Dev()}, {"update", Dev(), Www(), "--port"}, {"update", Dev(), Www(), "--port", "70000"},
      {"update", Dev(), Www(), "extra"}, {"update", Dev(), root_ + "/none"}, {"update", root_ + "/nodev", Www()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size() > 1 ? c.back() : c[0]);
    EXPECT_EQ(Tool("qnzdevice", c).exitCode, 2);
  }
}

}  // namespace
