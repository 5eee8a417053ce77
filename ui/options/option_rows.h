// The rows the option pages offer in their combo boxes: the text id shown and the value
// stored, and the lookups between a stored value and a row.
#pragma once
#include <stddef.h>

struct OptionRow {
  int textId;
  int value;
};

// Action on detection (combo box 1004): clean, quarantine, delete, ask later.
extern const OptionRow kActionRows[4];
// Periodic scan interval in minutes (combo box 1005); 0 turns the periodic scan off.
extern const OptionRow kScanIntervalRows[4];
// Periodic update interval in minutes (combo box 1020); the monthly row is adjusted when
// stored, 0 stops the time-driven update.
extern const OptionRow kUpdateIntervalRows[5];

constexpr int kMonthlyMinutes = 44640;

// The first row whose value equals value, or -1.
int FindOptionRow(const OptionRow* rows, size_t count, int value);
// The value of row, or fallback when row is outside the table.
int OptionRowValue(const OptionRow* rows, size_t count, int row, int fallback);
// The minutes stored for a chosen interval: the monthly row becomes the length of the
// current month (1-12): 30 days in April, June, September, November, 28 in February.
int StoredUpdateMinutes(int minutes, int month);
