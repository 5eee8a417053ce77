// The scan progress dialog's texts and figures.
#include "ui/scan/progress_text.h"

#include "qnzplat/wstr.h"

using namespace scanprogress;

// Composes the texts and numbers the scan progress dialog shows, from values alone.
// ComposeProgressText builds the text from the top down and returns early in the states that show
// less, passing each label through LabelTakes before it serves as a format. ScanFigures is the one
// piece with memory: Take decides whether a reading is worth showing, and what it keeps feeds the
// elapsed time, the percentage and the path.
void FormatElapsed(uint32_t elapsedMs, WCHAR out[kElapsedUnits]) {
  // Adding 500 rounds to the nearest second, 1499 ms to 1 and 1500 ms to 2; in 64 bits the sum
  // cannot wrap.
  const uint32_t seconds = (uint32_t)(((uint64_t)elapsedMs + 500) / 1000);
  WStrFormat(out, kElapsedUnits, u"%02u:%02u:%02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

bool LabelTakes(const WCHAR* label, char conversion) {
  if (!label) return false;
  int found = 0;
  for (const WCHAR* p = label; *p; ++p) {
    if (*p != u'%') continue;
    if (p[1] == u'%') {
      ++p;
      continue;
    }
    // A width or a lone final % fails here as well: "%5d" and "50%" are refused, while "100%% of
    // %d" passes for 'd'.
    if (p[1] != (WCHAR)conversion) return false;
    ++found;
    ++p;
  }
  return found == 1;
}

namespace {

// Appends one line: the label with its value when it takes one, else the label as it is.
void AppendNumberLine(WCHAR* out, size_t units, const WCHAR* label, int value) {
  WCHAR line[kLabelUnits + 16];
  if (LabelTakes(label, 'd'))
    WStrFormat(line, sizeof line / sizeof line[0], label, value);
  else
    WStrCopyN(line, label ? label : u"", sizeof line / sizeof line[0]);
  WStrCat(out, units, u"\n");
  WStrCat(out, units, line);
}

void AppendTextLine(WCHAR* out, size_t units, const WCHAR* label, const WCHAR* value) {
  WCHAR line[kPatternUnits];
  if (LabelTakes(label, 's'))
    WStrFormat(line, sizeof line / sizeof line[0], label, value ? value : u"");
  else
    WStrCopyN(line, label ? label : u"", sizeof line / sizeof line[0]);
  WStrCat(out, units, line);
}

}  // namespace

void ComposeProgressText(WCHAR* out, size_t units, const ProgressLabels& labels, const ProgressValues& values) {
  if (!out || units == 0) return;
  WStrCopyN(out, values.title ? values.title : u"", units);
  // Both counts read the same in every state: files scanned, threats found (in the ready
  // state both are still 0).
  AppendNumberLine(out, units, labels.files, values.files);
  AppendNumberLine(out, units, labels.rows, values.rows);
  if (values.state == kReady) return;
  WStrCat(out, units, u"\n");
  AppendTextLine(out, units, labels.elapsed, values.elapsed);
  if (values.state == kStarting) return;
  WStrCat(out, units, u"\n\n");
  if (values.state == kFinished)
    WStrCat(out, units, values.last ? values.last : u"");
  else
    AppendTextLine(out, units, labels.path, values.last);
}

int FinalTextId(int endCode, int rows, int actionable) {
  if (endCode > 1) return kTextEndCodeBase + endCode;
  if (rows == 0) return kTextNoThreats;
  return actionable == 0 ? kTextAllHandled : kTextThreatsWait;
}

int ProgressPercent(uint64_t scanned, uint64_t inUse) {
  if (inUse == 0) inUse = 1;
  const double percent = (double)scanned / (double)inUse * 100.0;
  if (!(percent > 0)) return 0;
  // 150 of 400 bytes gives 37.5, cut to 37; more bytes scanned than in use stays at 100.
  if (percent >= 100) return 100;
  return (int)percent;
}

void ScanFigures::Reset() {
  path[0] = 0;
  files = 0;
  folders = 0;
  bytes = 0;
  elapsed = 0;
}

bool ScanFigures::Take(const ScanProgress& progress, uint32_t now) {
  // An unchanged count refreshes only after the interval; elapsed is both the time shown and the
  // time of the last refresh.
  if (progress.files == files && (uint32_t)(now - elapsed) <= kSameCountRefreshMs) return false;
  if (progress.files > files) {
    files = progress.files;
    bytes = progress.bytes;
  }
  folders = progress.folders;
  elapsed = now;
  WStrCopyN(path, progress.path, kPathUnits);
  return true;
}
