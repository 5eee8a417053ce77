// The launcher's own string table.
#pragma once
#include "qnzplat/types.h"

enum LauncherTextId {
  kTextCaption = 10,       // caption of prompts, title of the failure notification
  kTextFailureHtml = 11,   // the failure notification's HTML
  kTextAskUninstallReboot = 200,
  kTextAskInstallReboot = 201,
  kTextAskUninstallPrevious = 202,  // in the table; never shown
};

// Copies text id into out (at most units - 1 units, always terminated, as a string load
// does); answers the units copied, 0 when the table has no such text.
int LauncherLoadText(UINT id, WCHAR* out, int units);
