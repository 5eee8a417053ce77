// qnzscan's report: a file and detection name once, anti-spam verdicts apart, items not
// scanned whole as errors with their reason and inner name.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "base/zd_context.h"
#include "scan_report.h"

namespace {

std::string Read(FILE* f) {
  rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

TEST(ScanReport, OneLinePerFileAndDetectionSpamApartIncompleteAsErrors) {
  ScanReport r;
  r.Begin(3);
  // An archive whose own bytes and entry both hold the test file.
  r.AddResult(0, "a.zip", "Test.File.Standard", "Test-File.Standard", 0);
  r.AddResult(0, "a.zip", "Test.File.Standard", "Test-File.Standard", 0);
  r.AddResult(0, "a.zip", "Other.Record", "Other-Detection", 1);
  r.AddResult(1, "mail.txt", "SPAM", "99 (SPAM)", 2);
  r.AddIncomplete(2, "big.tar", (int32_t)ZD_E_DECODER_BOUND, "big.tar/x/e.com");
  r.AddIncomplete(2, "big.tar", 0x7FFF0001, "");
  r.AddError(3, "gone.txt: the engine could not scan it");
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  ASSERT_TRUE(out && err);
  r.Print(out, err);
  EXPECT_EQ(Read(out),
            "a.zip: Test-File.Standard (Test.File.Standard)\n"
            "a.zip: Other-Detection (Other.Record)\n");
  EXPECT_EQ(Read(err),
            "big.tar: not fully scanned: nesting, entry or size limit reached (big.tar/x/e.com)\n"
            "big.tar: not fully scanned: engine error 0x7FFF0001\n"
            "gone.txt: the engine could not scan it\n");
  const ScanTotals t = r.Totals();
  EXPECT_EQ(t.detections, 2u);
  EXPECT_EQ(t.infectedFiles, 1u);
  EXPECT_EQ(t.spam, 1u);
  EXPECT_EQ(t.errors, 3u);
}

TEST(ScanReport, ReasonsOfTheEngineCodes) {
  EXPECT_EQ(IncompleteReason((int32_t)ZD_E_PAGING), "out of memory");
  EXPECT_EQ(IncompleteReason((int32_t)0x0400001E), "step budget used up");
  EXPECT_EQ(IncompleteReason((int32_t)ZD_E_FILE_READ), "read error");
  EXPECT_EQ(IncompleteReason((int32_t)0x0200FFFF), "engine error 0x0200FFFF");
}

}  // namespace
