// The main window's taskbar icon and its popup menu.
#include "ui/main/tray_notify_icon.h"

#include "qnzplat/kernel.h"
#include "qnzplat/resource.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/main/main_limits.h"

namespace {

// What the menu thread needs, copied: the icon may be removed while the menu is open.
struct PopupRequest {
  HMENU popup;
  HWND owner;
};

}  // namespace

// The exact size is asked for first; a null result falls back to LoadIconW, which takes the same
// id without a size.
HICON LoadSmallIconById(UINT id) {
  HINSTANCE library = gModule.GetResourceInstance();
  HICON icon = (HICON)LoadImageW(library, MAKEINTRESOURCEW(id), IMAGE_ICON, kSmallIconSize, kSmallIconSize, 0);
  return icon ? icon : LoadIconW(library, MAKEINTRESOURCEW(id));
}

CTrayNotifyIcon::~CTrayNotifyIcon() { Remove(); }

bool CTrayNotifyIcon::Add(HWND owner, UINT id, const WCHAR* tip, HICON icon, UINT callbackMessage) {
  // This must run before data_ is overwritten: deleting an earlier icon needs the window and id it
  // was added with, and the earlier menu would otherwise leak.
  Remove();
  owner_ = owner;
  menu_ = LoadMenuW(gModule.GetResourceInstance(), MAKEINTRESOURCEW(id));
  // The submenu belongs to menu_, so destroying menu_ destroys it too. Remove therefore destroys
  // one handle and clears both.
  popup_ = menu_ ? GetSubMenu(menu_, 0) : nullptr;
  data_ = NOTIFYICONDATAW{};
  // The platform checks the record's size against its own.
  data_.cbSize = sizeof(NOTIFYICONDATAW);
  data_.hWnd = owner;
  data_.uID = id;
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data_.uCallbackMessage = callbackMessage;
  // Only the handle is stored. Neither Remove nor the destructor destroys the icon, so its
  // lifetime stays with the caller.
  data_.hIcon = icon;
  WStrCopyN(data_.szTip, tip ? tip : u"", sizeof data_.szTip / sizeof data_.szTip[0]);
  added_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
  return added_;
}

void CTrayNotifyIcon::Remove() {
  if (added_) {
    data_.uFlags = 0;
    Shell_NotifyIconW(NIM_DELETE, &data_);
    added_ = false;
  }
  if (menu_) DestroyMenu(menu_);
  menu_ = nullptr;
  popup_ = nullptr;
}

LRESULT CTrayNotifyIcon::OnNotify(WPARAM wParam, LPARAM lParam) {
  // In a taskbar callback, wParam carries the icon's id and lParam the mouse message.
  if (wParam != data_.uID) return 0;
  if (lParam == WM_LBUTTONDOWN) {
    if (!popup_) return 1;
    // The request lives on the heap because this method returns before the thread has finished.
    // The thread deletes it, or the branch below does when no thread could be started.
    PopupRequest* request = new PopupRequest{popup_, owner_};
    HANDLE thread = CreateThread(nullptr, 0, MenuThreadProc, request, 0, nullptr);
    if (thread) {
      // Closing the handle does not stop the thread; it only gives up a reference nobody waits on.
      CloseHandle(thread);
    } else {
      delete request;
    }
  } else if (lParam == WM_LBUTTONDBLCLK && defaultCommand_) {
    SendMessageW(owner_, WM_COMMAND, defaultCommand_, 0);
  }
  return 1;
}

DWORD CTrayNotifyIcon::MenuThreadProc(LPVOID param) {
  // The request is copied to the stack and freed at once, so nothing is left to clean up after the
  // menu closes.
  PopupRequest request = *(PopupRequest*)param;
  delete (PopupRequest*)param;
  int x = GetSystemMetrics(SM_CXSCREEN) - kTrayPopupRightInset;
  int y = GetSystemMetrics(SM_CYSCREEN);
  // The point is the menu's bottom right corner, so the menu opens up and to the left. Without a
  // return-command flag, the choice is posted to the owner as WM_COMMAND.
  TrackPopupMenuEx(request.popup, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, x, y, request.owner, nullptr);
  PostMessageW(request.owner, WM_NULL, 0, 0);
  return 0;
}
