// The update-now dialog's progress position, result texts and running texts.
#include "ui/update/update_now_texts.h"

#include <stdint.h>

namespace {

struct ResultText {
  int result;
  int textId;
};

// Results whose text is not the result plus 400. 9 and 16 keep their texts as the product
// has always shown them, even where that breaks the rule.
const ResultText kResultTexts[] = {
    {2, 541},  {9, 408},  {16, 415}, {25, 37},  {26, 38},  {28, 45},
    {29, 46},  {30, 562}, {31, 563}, {32, 424}, {33, 425},
};

constexpr int kProgressDownloading = 4;

}  // namespace

int UpdateProgressPosition(int dialogState, const UpdateProgress& progress) {
  if (dialogState == kUpdateNowFinished) return 100;
  switch (progress.state) {
    case 1:
      return 5;
    case 2:
      return 96;
    case 3:
      return 10;
    case 5:
      return 100;
    case kProgressDownloading: {
      // Counters come from the engine: computed in 64 bits and kept inside the bar.
      const int64_t c1 = progress.info[0], c2 = progress.info[1], c3 = progress.info[2], c4 = progress.info[3];
      if (c1 == 0) return 10;
      const int64_t p = c3 == 0 ? 0 : (80 * c4) / c3;
      int64_t pos = 10 + (80 * c2 + p) / c1;
      if (pos < 0) pos = 0;
      if (pos > 100) pos = 100;
      return (int)pos;
    }
    default:
      return 0;
  }
}

int UpdateResultTextId(int result, bool cancelAskedHere, bool scanOffer) {
  if (result == 0) return scanOffer ? 539 : 540;
  if (result == 1) return cancelAskedHere ? 542 : 543;
  for (const ResultText& row : kResultTexts)
    if (row.result == result) return row.textId;
  return result + 400;
}

int UpdateRunningTextId(int progressState) {
  switch (progressState) {
    case 1:
      return 546;
    case 2:
      return 545;
    case 3:
      return 547;
    case kProgressDownloading:
      return 548;
    default:
      return 0;
  }
}

void UpdateFileNumbers(const UpdateProgress& progress, int* current, int* total) {
  // The record counts files from 0; the text counts from 1.
  if (current) *current = progress.info[1] + 1;
  if (total) *total = progress.info[0];
}
