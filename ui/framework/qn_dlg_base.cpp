// The window-independent steps of QNDlgBase: the screen's shape, the shell's menu bars and
// their buttons and items.
#include "ui/framework/qn_dlg_base.h"

#include "qnzplat/sysinfo.h"
#include "ui/framework/framework_limits.h"
#include "ui/framework/menu_routines.h"

signed char QnScreenOrientation() {
  int w = GetSystemMetrics(SM_CXSCREEN);
  int h = GetSystemMetrics(SM_CYSCREEN);
  if (w < h) return 1;
  if (h < w) return -1;
  return 0;
}

UINT QnTemplateForOrientation(signed char orientation, UINT square, UINT portrait, UINT landscape) {
  if (orientation > 0) return portrait;
  if (orientation < 0) return landscape;
  return square;
}

namespace {
bool ShellIsOld() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  if (!GetVersionExW(&v)) return false;
  return v.dwMajorVersion <= kFrameworkOldShellMajor;
}

TBBUTTON Separator() {
  TBBUTTON b{};
  b.iBitmap = 0;
  b.idCommand = 0;
  b.fsState = TBSTATE_ENABLED;
  b.fsStyle = TBSTYLE_SEP;
  return b;
}
}  // namespace

HWND QnCreateMenuBar(HWND owner, UINT key, DWORD flags) {
  SHMENUBARINFO info{};
  info.cbSize = sizeof(info);  // the shell checks the record's size against its own
  info.hwndParent = owner;
  info.dwFlags = flags | SHCMBF_HIDESIPBUTTON;
  info.nToolBarId = key;
  info.hInstRes = ClassLibResourceInstance();
  SetLastError(0);
  if (!SHCreateMenuBar(&info) || !info.hwndMB) return nullptr;
  HWND bar = info.hwndMB;
  if (!ShellIsOld()) return bar;
  // Shells of major version 4 and older space a bar's buttons themselves differently: the
  // bar gets separators, or loses its first button when it starts with the left-key command.
  HMENU menu = (HMENU)SendMessageW(bar, SHCMBM_GETMENU, 0, 0);
  int count = MenuGetItemCount(menu);
  int first = MenuGetItemId(menu, 0);
  if (count <= 1 && flags) return bar;
  if (first != kFrameworkOldShellFirstCommand) {
    TBBUTTON sep = Separator();
    SendMessageW(bar, TB_INSERTBUTTONW, 1, (LPARAM)&sep);
    sep = Separator();
    SendMessageW(bar, TB_ADDBUTTONSW, 1, (LPARAM)&sep);
  } else {
    SendMessageW(bar, TB_DELETEBUTTON, 0, 0);
  }
  return bar;
}

void QnSetMenuBarButtonText(HWND bar, int command, LPCWSTR text) {
  TBBUTTONINFOW tbi{};
  tbi.cbSize = sizeof(tbi);
  tbi.dwMask = TBIF_TEXT;
  tbi.pszText = (LPWSTR)text;
  SendMessageW(bar, TB_SETBUTTONINFOW, (WPARAM)command, (LPARAM)&tbi);
}

void QnEnableMenuBarButton(HWND bar, int command, BOOL enable) {
  TBBUTTONINFOW tbi{};
  tbi.cbSize = sizeof(tbi);
  tbi.dwMask = TBIF_STATE;
  tbi.fsState = enable ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE;
  SendMessageW(bar, TB_SETBUTTONINFOW, (WPARAM)command, (LPARAM)&tbi);
}

void QnEnableMenuBarItem(HWND bar, int command, UINT item, BOOL enable) {
  HMENU sub = (HMENU)SendMessageW(bar, SHCMBM_GETSUBMENU, 0, (LPARAM)command);
  if (sub) EnableMenuItem(sub, item, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}
