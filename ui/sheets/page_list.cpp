// The manage pages' list columns and the size list's swapped arrow keys.
#include "ui/sheets/page_list.h"

#include "ui/app/my_module.h"

// Fills a list view's columns from parallel tables and reverses the left and right keys of one
// list. The display order is sent last because it must name columns that already exist.
void SetUpListColumns(HWND list, int count, const int* widths, const int* headerTextIds, const int* order) {
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (int i = 0; i < count; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = widths[i];
    column.pszText = (LPWSTR)gModule.GetResourceString((UINT)headerTextIds[i]);
    column.iSubItem = i;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, (WPARAM)i, (LPARAM)&column);
  }
  ::SendMessageW(list, LVM_SETCOLUMNORDERARRAY, (WPARAM)count, (LPARAM)order);
}

bool SwapSizeListArrows(const MSG* msg, HWND sizeList) {
  // SendMessageW below hands the opposite key straight to the list's window procedure, so it skips
  // the message loop and is not swapped back.
  if (msg->message != WM_KEYDOWN || msg->hwnd != sizeList || (msg->wParam != VK_RIGHT && msg->wParam != VK_LEFT))
    return false;
  ::SendMessageW(sizeList, WM_KEYDOWN, msg->wParam == VK_RIGHT ? VK_LEFT : VK_RIGHT, msg->lParam);
  return true;
}
