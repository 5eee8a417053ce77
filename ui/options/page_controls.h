// Small control helpers the option pages and the update-now dialog share: combo boxes filled
// from a row table with the resource library's texts, check boxes as flags, and the two
// date lines of the last update check and the last update.
#pragma once
#include <stddef.h>

#include "oqnz_common.h"

#include "qnzplat/window.h"
#include "ui/options/option_rows.h"

class UpdateManager;

// Units of a row text and of a date line, the terminator included.
constexpr int kRowTextChars = 256;
constexpr int kDateLineChars = 128;

// Empties the combo box and adds the rows' texts in table order.
void FillComboRows(HWND dialog, int id, const OptionRow* rows, size_t count);
// Selects row (any value outside the table clears the selection).
void SelectComboRow(HWND dialog, int id, int row);
// The selected row, or -1.
int SelectedComboRow(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);
void SetChecked(HWND dialog, int id, bool checked);

// The text of one date line into out (kDateLineChars): the time formatted into text withId
// when there is one, otherwise "- " followed by text withoutId.
void FormatDateLine(const CmnTimeRecord* time, int withId, int withoutId, WCHAR* out, size_t size);
// Lines 1021 (last check: texts 64 / 66) and 1022 (last update: texts 65 / 67).
void RefreshUpdateDateLines(HWND dialog, UpdateManager* updates);
