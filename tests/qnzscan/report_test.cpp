// qnzscan's report: a file and detection name once, anti-spam verdicts apart, items not
// scanned whole as errors with their reason and inner name.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "base/zd_context.h"
#include "scan_report.h"

namespace {

// Feeds ScanReport hand-made results and compares the text that Print writes, findings to one
// stream and problems to the other, then the totals. Read rewinds the temporary file, as Print
// leaves its position at the end, and closes it, so a stream can be read once. The second test
// checks the wording for single codes.
std::string Read(FILE* f) {
  rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

TEST(ScanReport, OneLinePerPlaceAndDetectionSpamApartIncompleteAsErrors) {
  ScanReport r;
  r.Begin(4);
  // An archive whose own bytes and entry both hold the test file, the entry named twice.
  r.AddResult(0, "a.zip", "", "Test.File.Standard", "Test-File.Standard", 0);
  r.AddResult(0, "a.zip", "e.com", "Test.File.Standard", "Test-File.Standard", 0);
  // Same place and detection name as the line before, so it is dropped and the first record name
  // stays in the printed line.
  r.AddResult(0, "a.zip", "e.com", "Other.Record", "Test-File.Standard", 0);
  r.AddResult(0, "a.zip", "b.tar/x.com", "Other.Record", "Other-Detection", 1);
  // The last argument 2 marks a spam verdict: no line is printed and only the spam total grows.
  r.AddResult(1, "mail.txt", nullptr, "SPAM", "99 (SPAM)", 2);
  r.AddIncomplete(2, "big.tar", (int32_t)ZD_E_DECODER_BOUND, "big.tar/x/e.com");
  // A code without a known text is shown in hex, and an empty inner name leaves out the brackets.
  r.AddIncomplete(2, "big.tar", 0x7FFF0001, "");
  r.AddError(3, "gone.txt: cannot read it");
  r.AddFailure(4, "empty-device.txt", (int32_t)ZD_E_NO_SIGNATURES);
  r.AddFailure(4, "lost.txt", 1);
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  ASSERT_TRUE(out && err);
  r.Print(out, err);
  EXPECT_EQ(Read(out),
            "a.zip: Test-File.Standard (Test.File.Standard)\n"
            "a.zip/e.com: Test-File.Standard (Test.File.Standard)\n"
            "a.zip/b.tar/x.com: Other-Detection (Other.Record)\n");
  EXPECT_EQ(Read(err),
            "big.tar: not fully scanned: nesting, entry or size limit reached (big.tar/x/e.com)\n"
            "big.tar: not fully scanned: engine error 0x7FFF0001\n"
            "gone.txt: cannot read it\n"
            "empty-device.txt: the engine could not scan it: no signatures loaded\n"
            "lost.txt: the engine could not scan it\n");
  const ScanTotals t = r.Totals();
  // Five results, less one repeat and one spam verdict, leave 3, all in a.zip, hence one infected
  // file.
  EXPECT_EQ(t.detections, 3u);
  EXPECT_EQ(t.infectedFiles, 1u);
  EXPECT_EQ(t.spam, 1u);
  // Two incomplete items, one error and two failures.
  EXPECT_EQ(t.errors, 5u);
}

TEST(ScanReport, ReasonsOfTheEngineCodes) {
  EXPECT_EQ(IncompleteReason((int32_t)ZD_E_PAGING), "out of memory");
  EXPECT_EQ(IncompleteReason((int32_t)0x0400001E), "step budget used up");
  EXPECT_EQ(IncompleteReason((int32_t)ZD_E_FILE_READ), "read error");
  EXPECT_EQ(IncompleteReason((int32_t)ZD_E_RESULTS_BOUND), "too many detections");
  EXPECT_EQ(IncompleteReason((int32_t)ZD_E_NO_SIGNATURES), "no signatures loaded");
  EXPECT_EQ(IncompleteReason((int32_t)ZD_E_OBJECT_GREW), "the file changed while it was scanned");
  EXPECT_EQ(IncompleteReason((int32_t)0x0200FFFF), "engine error 0x0200FFFF");
}

}  // namespace
