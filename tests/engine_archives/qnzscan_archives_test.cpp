// Archives made by the Debian tools, scanned end to end with qnzscan (kvorn on its own
// scratch device): the test string inside is reported against the archive, a near miss of it
// is not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../support/qnzscan_run.h"
#include "archive_util.h"

using namespace archtest;

namespace {

const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

using qnztest::ToolRun;

ToolRun Scan(const std::string& dir, const std::string& file) { return qnztest::RunQnzScan(dir, "'" + file + "'"); }

// Each archive holds payload.com (the test string followed by text, so that deflate shrinks
// it) and a clean neighbour where the kind holds several. check proves the archive is what
// its name says.
const struct Archive {
  const char* file;
  const char* make;
  const char* check;
} kArchives[] = {
    {"stored.zip", "zip -q -0 stored.zip payload.com other.txt", "unzip -v stored.zip | grep -q 'Stored.*payload.com'"},
    {"deflated.zip", "zip -q -9 deflated.zip payload.com other.txt",
     "unzip -v deflated.zip | grep -q 'Defl.*payload.com'"},
    {"payload.com.gz", "gzip -9 -c payload.com > payload.com.gz", "gzip -t payload.com.gz"},
    {"plain.tar", "tar -cf plain.tar payload.com other.txt", "tar -tf plain.tar | grep -qx payload.com"},
    {"packed.tgz", "tar -cf p.tar payload.com other.txt && gzip -c p.tar > packed.tgz",
     "tar -tzf packed.tgz | grep -qx payload.com"},
    // A tar in a gzip in a zip in a tar.
    {"nested.tar",
     "tar -cf in.tar payload.com other.txt && gzip -9 -k in.tar && zip -q -9 mid.zip in.tar.gz && "
     "tar -cf nested.tar mid.zip other.txt",
     "tar -tf nested.tar | grep -qx mid.zip && unzip -l mid.zip | grep -q in.tar.gz"},
    // A deflated zip in a tar in a gzip in a stored zip: no level but the deepest shows the
    // string, so every decoder on the way has to open its level.
    {"deep.zip",
     "zip -q -9 d1.zip payload.com && tar -cf d2.tar d1.zip other.txt && gzip -c d2.tar > d3.tar.gz && "
     "zip -q -0 deep.zip d3.tar.gz",
     "unzip -v d1.zip | grep -q 'Defl.*payload.com' && unzip -v deep.zip | grep -q 'Stored.*d3.tar.gz'"},
};

TEST(QnzScanArchives, TestStringInsideEveryKindIsReportedAndANearMissIsNot) {
  std::string nearMiss = TestString();
  nearMiss[nearMiss.size() / 2] ^= 0x01;
  const struct Payload {
    const char* what;
    std::string bytes;
    int exitCode;
    bool reported;
  } payloads[] = {
      {"test string", TestString(), 1, true},
      {"near miss", nearMiss, 0, false},
  };
  for (const Payload& p : payloads) {
    const std::string dir = Scratch("qnzscan");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/tmp'").c_str()), 0);
    WriteFile(dir + "/payload.com", p.bytes + "\n" + Text(3000, 3));
    WriteFile(dir + "/other.txt", Text(5000, 7));
    for (const Archive& a : kArchives) {
      SCOPED_TRACE(std::string(p.what) + " in " + a.file);
      ASSERT_TRUE(Shell(dir, a.make));
      ASSERT_TRUE(Shell(dir, a.check));
      const ToolRun r = Scan(dir, a.file);
      SCOPED_TRACE(r.output);
      EXPECT_EQ(r.exitCode, p.exitCode);
      EXPECT_EQ(qnztest::ReportsIn(r.output, a.file, kReport), p.reported);
      // Every object holding the string counts (a tar and its entry), so only none is exact.
      EXPECT_EQ(r.output.find("detections: 0\n") != std::string::npos, !p.reported);
      EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos);
    }
    system(("rm -rf '" + dir + "'").c_str());
  }
}

}  // namespace
