// The taskbar icon of the main window with its popup menu: a tap opens the menu (on a short
// thread of its own), whose command reaches the owner as WM_COMMAND.
#pragma once
#include "qnzplat/shell.h"
#include "qnzplat/window.h"

// A 16 x 16 icon of the resource library, else the library's icon at its default size.
HICON LoadSmallIconById(UINT id);

class CTrayNotifyIcon {
 public:
  CTrayNotifyIcon() = default;
  virtual ~CTrayNotifyIcon();
  CTrayNotifyIcon(const CTrayNotifyIcon&) = delete;
  CTrayNotifyIcon& operator=(const CTrayNotifyIcon&) = delete;

  // Loads the popup (menu resource of the same number as the id, its first submenu) and
  // adds the icon; true when the shell took it.
  bool Add(HWND owner, UINT id, const WCHAR* tip, HICON icon, UINT callbackMessage);
  // Deletes the icon when added, and destroys the popup menu so a later Add does not leak
  // the one it replaces.
  void Remove();
  // The owner's callback message: 0 for another icon's id, else 1. A tap opens the popup; a
  // double tap sends the default command, when one is set.
  virtual LRESULT OnNotify(WPARAM wParam, LPARAM lParam);

  bool added() const { return added_; }
  HMENU popup() const { return popup_; }
  void SetDefaultCommand(UINT command) { defaultCommand_ = command; }

 private:
  static DWORD MenuThreadProc(LPVOID param);

  NOTIFYICONDATAW data_{};
  bool added_ = false;
  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
  HMENU popup_ = nullptr;
  UINT defaultCommand_ = 0;
};
