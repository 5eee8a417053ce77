// qnzscan's report: one line per file and detection name, anti-spam verdicts counted apart
// from detections, failures and items not scanned whole under errors.
#include "scan_report.h"

#include <algorithm>

#include "base/zd_context.h"
#include "krt_constants.h"

namespace {

// Item 5 of the anti-spam classifier's result: a verdict on mail text, not malware.
const int32_t kSpamValue5 = 2;
// Engine error codes run from class 1 to class 4.
const uint32_t kEngineCodeLowest = 0x1000000u;
const uint32_t kEngineCodeEnd = 0x5000000u;

const struct {
  uint32_t code;
  const char* reason;
} kReasons[] = {
    {ZD_E_DECODER_BOUND, "nesting, entry or size limit reached"},
    {ZD_E_VM_BASE + (uint32_t)-KRT_VM_ERR_STEP_BUDGET, "step budget used up"},
    {ZD_E_PAGING, "out of memory"},
    {ZD_E_NO_MEMORY, "out of memory"},
    {ZD_E_FILE_READ, "read error"},
    {ZD_E_REMOTE_IO, "read error"},
    {ZD_E_RESULTS_BOUND, "too many detections"},
    {ZD_E_NO_SIGNATURES, "no signatures loaded"},
    {ZD_E_NO_INDEX, "no signatures loaded"},
    {ZD_E_OBJECT_GREW, "the file changed while it was scanned"},
    {ZD_E_SCAN_ABANDONED, "scan abandoned"},
    {ZD_E_FILE_OPEN, "cannot open the file"},
};

}  // namespace

std::string IncompleteReason(int32_t code) {
  for (const auto& r : kReasons)
    if (r.code == (uint32_t)code) return r.reason;
  char text[32];
  snprintf(text, sizeof text, "engine error 0x%08X", (unsigned)code);
  return text;
}

void ScanReport::AddResult(size_t target, const std::string& host, const char* innerName, const char* record,
                           const char* detection, int32_t value5) {
  File& f = At(target);
  f.host = host;
  if (value5 == kSpamValue5) {
    f.spam = true;
    return;
  }
  File::Detection d{innerName ? innerName : "", detection ? detection : "", record ? record : ""};
  // One line per place and detection name, whichever records named it there.
  for (const File::Detection& e : f.detections)
    if (e.inner == d.inner && e.detection == d.detection) return;
  f.detections.push_back(std::move(d));
}

std::string FailureLine(const std::string& host, int32_t code) {
  std::string line = host + ": the engine could not scan it";
  // Engine codes carry their class (1..4) in the top byte; the client's own codes do not.
  const uint32_t c = (uint32_t)code;
  if (c >= kEngineCodeLowest && c < kEngineCodeEnd) line += ": " + IncompleteReason(code);
  return line;
}

void ScanReport::AddFailure(size_t target, const std::string& host, int32_t code) {
  At(target).problems.push_back(FailureLine(host, code));
}

void ScanReport::AddError(size_t target, const std::string& line) { At(target).problems.push_back(line); }

void ScanReport::AddIncomplete(size_t target, const std::string& host, int32_t code, const char* innerName) {
  std::string line = host + ": not fully scanned: " + IncompleteReason(code);
  if (innerName && *innerName) line += std::string(" (") + innerName + ")";
  At(target).problems.push_back(line);
}

void ScanReport::Print(FILE* out, FILE* err) const {
  for (const File& f : files_) {
    for (const File::Detection& d : f.detections)
      fprintf(out, "%s%s%s: %s (%s)\n", f.host.c_str(), d.inner.empty() ? "" : "/", d.inner.c_str(),
              d.detection.c_str(), d.record.c_str());
    if (!f.problems.empty()) fflush(out);  // the lines keep their order in a shared output
    for (const std::string& p : f.problems) fprintf(err, "%s\n", p.c_str());
  }
  fflush(out);
  fflush(err);
}

ScanTotals ScanReport::Totals() const {
  ScanTotals t;
  for (const File& f : files_) {
    t.detections += f.detections.size();
    t.infectedFiles += f.detections.empty() ? 0 : 1;
    t.spam += f.spam ? 1 : 0;
    t.errors += f.problems.size();
  }
  return t;
}
