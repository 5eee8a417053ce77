// Combo box, check box and date line helpers of the option pages.
#include "ui/options/page_controls.h"

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "ui/app/my_module.h"
#include "update/update_manager.h"
#include "util/app_text.h"
#include "util/app_time.h"

// Wraps the dialog messages that fill and read the option controls, and builds the two update date
// lines. A combo row is known by its index alone, so filling, selecting and reading back all rely
// on the same table order. RefreshUpdateDateLines asks the update manager for each time and leaves
// the wording to FormatDateLine, which takes a null time to mean that there is none.
void FillComboRows(HWND dialog, int id, const OptionRow* rows, size_t count) {
  // Emptying first keeps a second fill from adding the rows twice; it also drops the selection, so
  // select after filling.
  SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < count; ++i) {
    WCHAR text[kRowTextChars] = {};
    gModule.LoadResourceString(rows[i].textId, text, kRowTextChars);
    // The index matches the table only if the box does not sort its entries.
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, (LPARAM)text);
  }
}

void SelectComboRow(HWND dialog, int id, int row) { SendDlgItemMessageW(dialog, id, CB_SETCURSEL, (WPARAM)row, 0); }

int SelectedComboRow(HWND dialog, int id) { return (int)SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0); }

// A box in the indeterminate state counts as not checked.
bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void SetChecked(HWND dialog, int id, bool checked) { CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED); }

void FormatDateLine(const CmnTimeRecord* time, int withId, int withoutId, WCHAR* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  WCHAR format[kRowTextChars] = {};
  if (time) {
    WCHAR when[kDateLineChars] = {};
    // A time that cannot be formatted falls through to the text for no time.
    if (FormatDateTime(time, when, kDateLineChars, 0, 0) >= 0) {
      gModule.LoadResourceString(withId, format, kRowTextChars);
      FormatStrings(out, size, format, {when});
      return;
    }
  }
  gModule.LoadResourceString(withoutId, format, kRowTextChars);
  FormatStrings(out, size, u"- %s", {format});
}

void RefreshUpdateDateLines(HWND dialog, UpdateManager* updates) {
  CmnTimeRecord time{};
  WCHAR line[kDateLineChars];
  const bool checked = updates && updates->GetLastCheckTime(&time);
  FormatDateLine(checked ? &time : nullptr, 64, 66, line, kDateLineChars);
  ::SetDlgItemTextW(dialog, 1021, line);
  // The record is reused and may still hold the check time. Passing null when this call fails
  // keeps that older value out of the second line.
  const bool updated = updates && updates->GetLastUpdateTime(&time);
  FormatDateLine(updated ? &time : nullptr, 65, 67, line, kDateLineChars);
  ::SetDlgItemTextW(dialog, 1022, line);
}
