// What the option pages store for a chosen row and what the update-now dialog shows for a
// progress record or a result, without windows.
#include <gtest/gtest.h>

#include <climits>

#include "ui/options/option_rows.h"
#include "ui/update/update_now_texts.h"

namespace {

TEST(OptionRows, MonthlyUpdateIntervalIsTheLengthOfTheCurrentMonth) {
  struct Case {
    int minutes, month, stored;
  } cases[] = {
      {44640, 1, 44640},  {44640, 2, 40320}, {44640, 3, 44640}, {44640, 4, 43200}, {44640, 6, 43200},
      {44640, 9, 43200},  {44640, 11, 43200}, {44640, 12, 44640}, {10080, 2, 10080}, {0, 4, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.stored, StoredUpdateMinutes(c.minutes, c.month)) << c.minutes << "/" << c.month;
  // The adjusted months match no row when the page reads them back.
  EXPECT_EQ(-1, FindOptionRow(kUpdateIntervalRows, 5, 43200));
  EXPECT_EQ(-1, FindOptionRow(kUpdateIntervalRows, 5, 40320));
  EXPECT_EQ(4, FindOptionRow(kUpdateIntervalRows, 5, 0));
  // Report (1) and clean with a copy (5) are no row of the action box.
  EXPECT_EQ(-1, FindOptionRow(kActionRows, 4, 1));
  EXPECT_EQ(-1, FindOptionRow(kActionRows, 4, 5));
  EXPECT_EQ(3, FindOptionRow(kActionRows, 4, 0));
  EXPECT_EQ(7, OptionRowValue(kActionRows, 4, 4, 7)) << "a row outside the table";
}

TEST(UpdateNowTexts, ProgressPositionFollowsTheRecord) {
  struct Case {
    int dialogState;
    UpdateProgress progress;
    int position;
  } cases[] = {
      {kUpdateNowFinished, {1, {0, 0, 0, 0}}, 100},
      {kUpdateNowRunning, {0, {0, 0, 0, 0}}, 0},
      {kUpdateNowRunning, {1, {0, 0, 0, 0}}, 5},
      {kUpdateNowRunning, {2, {0, 0, 0, 0}}, 96},
      {kUpdateNowRunning, {3, {0, 0, 0, 0}}, 10},
      {kUpdateNowRunning, {5, {0, 0, 0, 0}}, 100},
      {kUpdateNowRunning, {4, {4, 1, 200, 100}}, 40},
      {kUpdateNowRunning, {4, {0, 1, 200, 100}}, 10},
      {kUpdateNowRunning, {4, {4, 2, 0, 100}}, 50},
      // Engine counters out of range stay inside the bar and overflow nothing.
      {kUpdateNowRunning, {4, {1, INT_MAX, 1, INT_MAX}}, 100},
      {kUpdateNowRunning, {4, {1, INT_MIN, 1, 0}}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.position, UpdateProgressPosition(c.dialogState, c.progress))
        << c.progress.state << " " << c.progress.info[0] << " " << c.progress.info[1];
}

TEST(UpdateNowTexts, ResultTexts) {
  struct Case {
    int result;
    bool cancelHere, scanOffer;
    int text;
  } cases[] = {
      {0, false, true, 539}, {0, false, false, 540}, {1, true, false, 542}, {1, false, false, 543},
      {2, false, false, 541}, {9, false, false, 408}, {15, false, false, 415}, {16, false, false, 415},
      {25, false, false, 37}, {26, false, false, 38}, {28, false, false, 45}, {29, false, false, 46},
      {30, false, false, 562}, {31, false, false, 563}, {32, false, false, 424}, {33, false, false, 425},
      {3, false, false, 403}, {27, false, false, 427},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, UpdateResultTextId(c.result, c.cancelHere, c.scanOffer)) << c.result;
  const int running[][2] = {{1, 546}, {2, 545}, {3, 547}, {4, 548}, {0, 0}, {5, 0}};
  for (const auto& r : running) EXPECT_EQ(r[1], UpdateRunningTextId(r[0])) << r[0];
  int current = 0, total = 0;
  UpdateFileNumbers(UpdateProgress{4, {3, 0, 0, 0}}, &current, &total);
  EXPECT_EQ(1, current);
  EXPECT_EQ(3, total);
}

}  // namespace
