// Window management shared inside the window layer and with the shell: activation and
// z-order, the work area and full-screen windows, running a call on a window's thread,
// and the hooks the dialog manager and the standard controls fill in.
#pragma once
#include <stdint.h>

#include <vector>

#include "qnzplat/window.h"
#include "window/window_local.h"

// The screen rectangle minus the top navigation bar and the bottom menu bar.
RECT WinWorkArea();
// Makes a top-level window follow the work area (now and whenever the screen turns).
BOOL WinSetFullScreen(HWND hwnd);
// Resizes the calling thread's full-screen windows to the work area (WM_SIZE to each).
void WinFitFullScreen();
// Brings a top-level window to the front and makes it the active and foreground window,
// with WM_ACTIVATE to the window losing and the one gaining activation (caller's thread).
void WinActivate(uint32_t hwnd, bool toTop);
// Whether the window is on the screen's list: itself and every parent shown (minimized is
// set for a minimised top-level window above it).
bool WinIsShown(uint32_t hwnd, bool* minimized);
// Top-level windows owned by hwnd (this process), front-most last.
std::vector<uint32_t> WinOwnedBy(uint32_t hwnd);
// Top-level windows of the device in stacking order, front-most first.
std::vector<uint32_t> WinStacking();

// Runs fn(arg) on the thread that owns hwnd (at once when that is the caller) and answers
// its result; 0 when the window is gone. Same process only.
typedef LRESULT (*WinThreadCall)(void* arg);
LRESULT WinRunOnOwner(HWND hwnd, WinThreadCall fn, void* arg);
// Reserved message that carries such a call; never reaches a window procedure.
constexpr UINT kWinMsgThreadCall = 0x03F0;
// Delivers one message to a window of this thread, handling the platform's own messages.
LRESULT WinDeliver(uint32_t hwnd, UINT msg, WPARAM w, LPARAM l);

// A modal loop (message box, popup menu, common dialog) begins on the calling thread:
// WM_CANCELMODE goes to the thread's active window and to owner's top-level window (when
// another), so they drop what a press had started (the wait cursor, a drag).
void WinModalBegin(HWND owner);

// Registers the dialog class and the standard controls once per process.
void WinEnsureStandardClasses();
// Dialog windows' DWL_* slots: answers whether index is one; reads into *get and writes
// *set when given.
bool WinDialogLong(WinLocalWindow* w, int index, LONG_PTR* get, const LONG_PTR* set);
