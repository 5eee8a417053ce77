// Messages and packages scanned end to end with qnzscan (kvorn on its own scratch device):
// the test string inside a mail attachment, an MMS part, a SIS package, a cabinet and a ZIP
// attached to a mail is reported against the object; a near miss of it is not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../engine_archives/archive_util.h"
#include "../support/qnzscan_run.h"
#include "format_builders.h"

using namespace archtest;

namespace {

const char kReport[] = ": Test-File.Standard (Test.File.Standard)\n";

std::string Mail(const std::string& attachmentName, const std::string& bytes) {
  return "From: a@example\r\nTo: b@example\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n--sep\r\nContent-Type: text/plain\r\n\r\n"
         "see the attachment\r\n--sep\r\nContent-Type: application/octet-stream; name=\"" +
         attachmentName + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + fmttest::Base64(bytes) + "--sep--\r\n";
}

TEST(QnzScanFormats, TestStringInsideEveryMessageAndPackageIsReported) {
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
    const std::string dir = Scratch("qnzscan-formats");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/tmp'").c_str()), 0);
    const std::string payload = p.bytes + "\n" + Text(3000, 3);
    WriteFile(dir + "/payload.com", payload);
    WriteFile(dir + "/other.txt", Text(5000, 7));
    ASSERT_TRUE(Shell(dir, "zip -q -9 attached.zip payload.com other.txt && gcab -c -z cabinet.cab other.txt payload.com && "
                           "gzip -9 -c payload.com > payload.com.gz"));
    // Where a container keeps its entry's bytes as they are (an MMS part, a plain SIS file)
    // the entry is a gzip file, so that only the decoder's entry shows the string.
    const std::string gz = ReadFile(dir + "/payload.com.gz");
    using fmttest::SisFile;
    using fmttest::SisRecord;
    SisRecord file;
    file.file = SisFile{"!:\\system\\apps\\p\\payload.com", {payload}, false};
    SisRecord plainFile;
    plainFile.file = SisFile{"!:\\system\\apps\\p\\payload.com.gz", {gz}, false};
    SisRecord clean;
    clean.file = SisFile{"!:\\readme.txt", {Text(800, 9)}, false};
    const struct Object {
      const char* file;
      std::string bytes;  // empty: made by the shell step above
    } objects[] = {
        {"mail.eml", Mail("payload.com", payload)},
        {"zipmail.eml", Mail("attached.zip", ReadFile(dir + "/attached.zip"))},
        {"message.mms",
         fmttest::MmsPdu({fmttest::MmsEntry("\x83", "\x8E" + fmttest::Text("note.txt"), Text(300, 5)),
                          fmttest::MmsEntry("\x80", "\x8E" + fmttest::Text("payload.com.gz"), gz)})},
        {"packed.sis", fmttest::Sis({clean, file}, 1, true, true)},
        {"plain.sis", fmttest::Sis({clean, plainFile}, 1, false, false)},
        {"cabinet.cab", ""},
    };
    for (const Object& o : objects) {
      SCOPED_TRACE(std::string(p.what) + " in " + o.file);
      if (!o.bytes.empty()) WriteFile(dir + "/" + o.file, o.bytes);
      // No object shows the string to a plain scan of its bytes.
      EXPECT_EQ(ReadFile(dir + "/" + o.file).find(p.bytes.substr(0, 16)), std::string::npos);
      const qnztest::ToolRun r = qnztest::RunQnzScan(dir, std::string("'") + o.file + "'");
      SCOPED_TRACE(r.output);
      EXPECT_EQ(r.exitCode, p.exitCode);
      EXPECT_EQ(qnztest::ReportsIn(r.output, o.file, kReport), p.reported);
      EXPECT_EQ(r.output.find("detections: 0\n") != std::string::npos, !p.reported);
      EXPECT_NE(r.output.find("errors: 0\n"), std::string::npos);
    }
    system(("rm -rf '" + dir + "'").c_str());
  }
}

}  // namespace
