// qnzscan's report: one line per file and detection name, anti-spam verdicts counted apart
// from detections, failures and items not scanned whole under errors.
#include "scan_report.h"

#include <algorithm>

#include "base/zd_context.h"
#include "krt_constants.h"

namespace {

// Item 5 of the anti-spam classifier's result: a verdict on mail text, not malware.
const int32_t kSpamValue5 = 2;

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
};

}  // namespace

std::string IncompleteReason(int32_t code) {
  for (const auto& r : kReasons)
    if (r.code == (uint32_t)code) return r.reason;
  char text[32];
  snprintf(text, sizeof text, "engine error 0x%08X", (unsigned)code);
  return text;
}

void ScanReport::AddResult(size_t target, const std::string& host, const char* record, const char* detection,
                           int32_t value5) {
  File& f = At(target);
  f.host = host;
  if (value5 == kSpamValue5) {
    f.spam = true;
    return;
  }
  const std::pair<std::string, std::string> d(detection ? detection : "", record ? record : "");
  // An archive whose own bytes hold what one of its entries holds names it once.
  if (std::find(f.detections.begin(), f.detections.end(), d) == f.detections.end()) f.detections.push_back(d);
}

void ScanReport::AddError(size_t target, const std::string& line) { At(target).problems.push_back(line); }

void ScanReport::AddIncomplete(size_t target, const std::string& host, int32_t code, const char* innerName) {
  std::string line = host + ": not fully scanned: " + IncompleteReason(code);
  if (innerName && *innerName) line += std::string(" (") + innerName + ")";
  At(target).problems.push_back(line);
}

void ScanReport::Print(FILE* out, FILE* err) const {
  for (const File& f : files_) {
    for (const auto& d : f.detections) fprintf(out, "%s: %s (%s)\n", f.host.c_str(), d.first.c_str(), d.second.c_str());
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
