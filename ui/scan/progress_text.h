// The scan progress dialog's texts and figures: the elapsed time, the information text of
// each state, the final text of a finished scan, the progress percentage, and the figures
// read from the running scan. No window is touched here.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "qnzplat/types.h"
#include "scan/scan_objects.h"
#include "ui/scan/scan_progress_limits.h"

// "HH:MM:SS" of the elapsed time, rounded to the nearest second.
void FormatElapsed(uint32_t elapsedMs, WCHAR out[scanprogress::kElapsedUnits]);

// True when the text holds exactly one conversion and it is of this letter ('d' or 's');
// "%%" does not count. Labels come from a resource library that may be replaced, so one
// that does not take its value is shown as it stands instead of being formatted.
bool LabelTakes(const WCHAR* label, char conversion);

// The four labels (texts 14, 15, 16 and 17).
struct ProgressLabels {
  const WCHAR* files;    // a count of files ("%d")
  const WCHAR* rows;     // a count of threats ("%d")
  const WCHAR* path;     // the path being scanned ("%s")
  const WCHAR* elapsed;  // the elapsed text ("%s")
};

// What one state shows: a title line, the two counts, the elapsed text (states 1 to 4), and
// the last line (the path in states 2 and 3, the final text in state 4).
struct ProgressValues {
  int state;
  const WCHAR* title;
  int files;
  int rows;
  const WCHAR* elapsed;
  const WCHAR* last;
};

// The information text of a state: the title, then one line per label that the state
// shows, a blank line and the last line in states 2 to 4. Cut to fit; always terminated.
void ComposeProgressText(WCHAR* out, size_t units, const ProgressLabels& labels, const ProgressValues& values);

// Text id of a finished scan's last line: 400 + end code for a failure (above 1), else by
// the rows: none 120, none actionable 121, some actionable 122.
int FinalTextId(int endCode, int rows, int actionable);

// Bytes scanned against the bytes in use (0 counts as 1), as a whole percentage 0 to 100.
int ProgressPercent(uint64_t scanned, uint64_t inUse);

// The figures of the running scan as last shown.
struct ScanFigures {
  WCHAR path[scanprogress::kPathUnits];
  int files;
  int folders;
  uint64_t bytes;
  uint32_t elapsed;  // ms from the start to the last refresh

  void Reset();
  // Takes a progress reading made `now` ms after the start; true when the display must be
  // refreshed: at once when the file count changed, else at most once a second. A smaller
  // file count (the scan moved from the message stores to the files) keeps the count and
  // bytes shown.
  bool Take(const ScanProgress& progress, uint32_t now);
};
