// Menu routines over the shell's item requests.
#include "ui/framework/menu_routines.h"

#include "qnzplat/kernel.h"
#include "ui/framework/framework_limits.h"

namespace {
// Looks the item up by position, not command id; a mask of 0 fetches no fields, so the call only
// tests existence.
bool ItemAt(HMENU menu, int pos, UINT mask, MENUITEMINFOW* info) {
  *info = MENUITEMINFOW{};
  info->cbSize = sizeof(MENUITEMINFOW);
  info->fMask = mask;
  return GetMenuItemInfoW(menu, (UINT)pos, TRUE, info) != FALSE;
}
}  // namespace

bool MenuIsValid(HMENU menu) {
  // A stale ERROR_INVALID_MENU_HANDLE left by an earlier call would make an empty menu look
  // invalid.
  SetLastError(0);
  MENUITEMINFOW info;
  if (ItemAt(menu, 0, 0, &info)) return true;
  return GetLastError() != ERROR_INVALID_MENU_HANDLE;
}

int MenuGetItemCount(HMENU menu) {
  if (!MenuIsValid(menu)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  MENUITEMINFOW info;
  int n = 0;
  while (n < kFrameworkMaxMenuItems && ItemAt(menu, n, 0, &info)) ++n;
  // With three items, positions 0 to 2 succeed and 3 fails, giving 3.
  return n;
}

int MenuGetItemId(HMENU menu, int pos) {
  MENUITEMINFOW info;
  if (!ItemAt(menu, pos, MIIM_ID | MIIM_SUBMENU, &info)) return -1;
  if (info.hSubMenu) return -1;
  return (int)info.wID;
}
