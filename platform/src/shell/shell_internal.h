// What the shell shows to the harness: the menu bars of a window and which one is visible,
// the taskbar icons, and the per-window shell records (full-screen flags, top-bar OK,
// activation, input panel); and the taps the harness delivers through them.
#pragma once
#include <string>
#include <vector>

#include "qnzplat/shell.h"
#include "shell/menu_internal.h"

// Private messages of the shell's own windows (never sent to product windows).
#define SHELL_MSG_TAP (WM_USER + 0x3A0)  // to a menu bar: wParam the button index

// Lines for the menu bars whose parent is the window, each indented by indent spaces.
std::string ShellDescribeBars(HWND parent, int indent);
// The visible bar of a top-level window: its most recently shown live bar; null when none.
HWND ShellVisibleBar(HWND parent);
// Every window that has a bar of this process (for the dump of windows the table lacks).
std::vector<HWND> ShellBarParents();
// The soft keys of a bar as shown: text (a separator is empty) and whether it can be tapped.
std::vector<std::pair<std::u16string, bool>> ShellBarKeys(HWND bar);
// Posts the tap of button index to the bar; 0 or -1.
int ShellTapBar(HWND bar, int index);

// Lines for the taskbar icons of this process.
std::string ShellDescribeTray(int indent);
// Whether the icon is there, and its callback message.
bool ShellTrayCallback(HWND hwnd, UINT id, UINT* message);

// The shell records of a window ("fullscreen done-button sip=off"), empty when none.
std::string ShellDescribeWindow(HWND hwnd);
// Whether the window shows the top-bar OK.
bool ShellDoneShown(HWND hwnd);
// Line for the input panel and the activations handled.
std::string ShellDescribeGlobal();

// Loads a menu or menubar entry of a resource library: the menu and, for a menubar entry,
// its buttons (popup items of the menu hold the buttons' submenus). False with the last error
// set when the library has no such entry.
struct ShellBarButton {
  int id = 0;
  std::u16string text;
  BYTE state = TBSTATE_ENABLED;
  BYTE style = TBSTYLE_BUTTON;
  int image = 0;
  HMENU popup = nullptr;
};
bool ShellLoadMenuBarResource(HINSTANCE inst, UINT id, HMENU* menu, std::vector<ShellBarButton>* buttons);
