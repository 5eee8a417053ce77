// qnzscan end to end on what the engine could not scan whole or at all: a narrowed byte
// budget, the hostile archives past the bounds, a device without signatures; the report
// lines and the exit code, through kvorn in its own process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/qnzscan_run.h"
#include "hostile_archives.h"
#include "kvorn_fixture.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/registry.h"

namespace {

using qnztest::ToolRun;

class QnzScanHonesty : public qnztest::ScanFolderTest {
 protected:
  QnzScanHonesty() : ScanFolderTest("qnzscan-honesty-") {}

  ToolRun Scan(const std::string& args) { return qnztest::RunQnzScan(root_, args); }

  // A device of the test's own, made as `qnz device create` makes one (engine files only
  // when asked), with engine environment values of its own.
  std::string MakeDevice(bool withEngine, const std::vector<std::pair<std::u16string, std::u16string>>& env) {
    const std::string dir = root_ + "/device";
    const std::string out = qnztest::OutDir();
    EXPECT_EQ(PlatDeviceCreate(dir.c_str(), out.c_str()), 0);
    if (withEngine) {
      EXPECT_EQ(PlatDeviceInstallEngine(dir.c_str(), (out + "/engine").c_str()), 0);
    }
    EXPECT_EQ(PlatAttachDevice(dir.c_str()), 0);
    HKEY key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\KRT\\ENV", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& v : env)
      RegSetValueExW(key, v.first.c_str(), 0, REG_SZ, (const BYTE*)v.second.c_str(),
                     (DWORD)((v.second.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return dir;
  }

  static bool Has(const ToolRun& r, const std::string& text) { return r.output.find(text) != std::string::npos; }
};

// A byte budget narrowed on the device leaves the larger entry unscanned: said, exit 2.
TEST_F(QnzScanHonesty, ANarrowedByteBudgetIsNotFullyScannedAndExitsTwo) {
  const std::string t = TestFileBytes();
  Write("in/small.gz", hostile::Gzip("small.com", t));
  Write("in/large.gz", hostile::Gzip("large.com", std::string(8192, ' ') + t));
  MakeDevice(true, {{u"KRT_DECODER_BYTES", u"4096"}});
  ToolRun r = Scan("--device device in/large.gz");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(r, "in/large.gz: not fully scanned: nesting, entry or size limit reached")) << r.output;
  EXPECT_TRUE(Has(r, "detections: 0\n")) << r.output;
  // Found inside the budget: the line names the entry, and the exit is 1.
  r = Scan("--device device in/small.gz");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r, "in/small.gz/small.com: Test-File.Standard (Test.File.Standard)\n")) << r.output;
}

// Every archive past a bound answers "not fully scanned" (exit 2), never clean; one with
// something found before the bound exits 1 with both lines.
TEST_F(QnzScanHonesty, HostileArchivesPastTheBoundsAreNotFullyScanned) {
  const std::string t = TestFileBytes();
  std::vector<hostile::TarMember> members(120000);
  for (size_t i = 0; i < members.size(); ++i) members[i].name = "f" + std::to_string(i);
  // Packed, so the tar's own bytes do not hold the test file.
  members.back().name = "e.gz";
  members.back().data = hostile::Gzip("e.com", t);
  Write("h/deep33.zip", hostile::NestedZip(33, t));
  Write("h/many.zip", hostile::ManyEntriesZip(120000, "x", t));
  Write("h/many.tar", hostile::Tar(members));
  // 256 directory entries over one deflated 4 MiB entry: under 20 KB, 1 GiB unpacked. The
  // whole budget is used up before the bound shows, so this case takes a few seconds.
  Write("h/overlap.zip", hostile::ManyEntriesZip(256, std::string(4u << 20, '\0'), t));
  for (const char* name : {"deep33.zip", "many.zip", "many.tar", "overlap.zip"}) {
    SCOPED_TRACE(name);
    const ToolRun r = Scan(std::string("h/") + name);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Has(r, std::string("h/") + name + ": not fully scanned: ")) << r.output;
    EXPECT_TRUE(Has(r, "detections: 0\n")) << r.output;
  }
  // The test file beside a zip nested past the bound: found, and the rest said.
  Write("mixed/a.com", t);
  Write("mixed/b.zip", hostile::NestedZip(33, t));
  const ToolRun r = Scan("mixed");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r, "mixed/a.com: Test-File.Standard")) << r.output;
  EXPECT_TRUE(Has(r, "mixed/b.zip: not fully scanned: nesting, entry or size limit reached (l1.zip/")) << r.output;
}

// A device whose index holds no record scans nothing clean: every file is an error with
// the engine's reason, and the exit is 2.
TEST_F(QnzScanHonesty, ADeviceWithoutSignaturesGivesAnErrorPerFile) {
  Write("files/one.txt", "plain text");
  Write("files/two.com", TestFileBytes());
  MakeDevice(false, {});
  const ToolRun r = Scan("--device device files");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(r, "files/one.txt: the engine could not scan it: no signatures loaded\n")) << r.output;
  EXPECT_TRUE(Has(r, "files/two.com: the engine could not scan it: no signatures loaded\n")) << r.output;
  EXPECT_TRUE(Has(r, "errors: 2\n")) << r.output;
}

}  // namespace
