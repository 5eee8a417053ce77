// The managers' test helpers.
#include "managers_fixture.h"

#include <ostream>

#include "history/history_iterator.h"

// Turns history records and listener calls into values and short texts that tests compare with
// literals. SetUp opens the log through the base fixture's api_, Entries copies the records out
// through an iterator, and TearDown releases the log before the base class takes down its own
// part.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.category << "," << e.severity << "," << e.code << ",\"" << e.text1 << "\"}";
}

void ManagerDevice::SetUp() {
  ServiceDevice::SetUp();
  api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  log_ = new HistoryLog(&api_);
  log_->Open();
}

void ManagerDevice::TearDown() {
  delete log_;
  log_ = nullptr;
  ServiceDevice::TearDown();
}

std::vector<Entry> ManagerDevice::Entries() {
  std::vector<Entry> out;
  HistoryIterator it;
  // The cap of 2000 ends the loop even on a list that never does, so the test fails instead of
  // hanging.
  for (HistoryRecord* r = it.Begin(log_); r && out.size() < 2000; r = it.Next())
    out.push_back(Entry{r->category, r->severity, r->code, PlatWideToUtf8(r->text1())});
  return out;
}

void TextScanListener::OnScanStarted(AVScan*) { *out_ += std::string("S") + tag_ + " "; }

void TextScanListener::OnScanEnded(AVScan*, int endCode) {
  *out_ += std::string("E") + tag_ + ":" + std::to_string(endCode) + " ";
}

void TextScanListener::OnDetection(AVScan*, const Detection* detection, int actionResult) {
  *out_ += std::string("D") + tag_ + ":" + PlatWideToUtf8(detection->name()) + ":" + std::to_string(actionResult) + " ";
}
