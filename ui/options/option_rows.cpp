// The option pages' row tables and their lookups.
#include "ui/options/option_rows.h"

// Translates between the rows of a combo box and the values stored for them. FindOptionRow goes
// from value to row and OptionRowValue back, both by table index, so a table's order must match
// the order in which its box was filled. The monthly interval is a marker that StoredUpdateMinutes
// fits to the month before it is stored.
const OptionRow kActionRows[4] = {{2, 4}, {5, 3}, {3, 2}, {4, 0}};
const OptionRow kScanIntervalRows[4] = {{8, 1440}, {9, 10080}, {10, 20160}, {35, 0}};
const OptionRow kUpdateIntervalRows[5] = {{8, 1440}, {9, 10080}, {10, 20160}, {11, kMonthlyMinutes}, {35, 0}};

int FindOptionRow(const OptionRow* rows, size_t count, int value) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].value == value) return (int)i;
  return -1;
}

int OptionRowValue(const OptionRow* rows, size_t count, int row, int fallback) {
  // The negative test comes first, because a negative row cast to size_t would become a huge
  // number.
  if (row < 0 || (size_t)row >= count) return fallback;
  return rows[row].value;
}

int StoredUpdateMinutes(int minutes, int month) {
  if (minutes != kMonthlyMinutes) return minutes;
  // Days times 1440 minutes: 30 days give 43200 and 28 give 40320. Other months keep the marker's
  // 44640, which is 31 days.
  if (month == 4 || month == 6 || month == 9 || month == 11) return 43200;
  if (month == 2) return 40320;
  return minutes;
}
