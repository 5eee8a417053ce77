// Menu routines the framework's menu bars use: whether a handle is a live menu, how many
// items it has, and the command id of an item by position.
#pragma once
#include "qnzplat/shell.h"

// True unless the shell answers "invalid menu handle" for item 0 (an empty menu is valid).
bool MenuIsValid(HMENU menu);
// Items by position until a request fails; -1 (last error ERROR_INVALID_HANDLE) for an
// invalid menu.
int MenuGetItemCount(HMENU menu);
// The command id of the item at pos; -1 when there is none or it opens a submenu.
int MenuGetItemId(HMENU menu, int pos);
