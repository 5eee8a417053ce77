// Driving and observing the user interface from tests and the harness, in-process: the
// screen's size, the language, full-screen windows, and (with the dialog manager and the
// controls) clicks, choices, keys and a deterministic description of every window.
#pragma once
#include "types.h"
#include "window.h"

PLAT_BEGIN_DECLS

// Turns the screen (for example 240 x 320, 320 x 240, 240 x 240): the work area follows,
// every full-screen window is resized on its own thread (WM_SIZE) and every top-level
// window gets WM_SETTINGCHANGE with a non-zero wParam. 0 or -1.
PLAT_API int PlatScreenSet(int width, int height);
// Sets the user's language and sends WM_SETTINGCHANGE with wParam 0 to every top-level
// window. 0 or -1.
PLAT_API int PlatUiSetLanguage(LANGID language);
// Makes a top-level window cover the work area now and after each turn of the screen (the
// shell's full-screen dialogs use it).
PLAT_API BOOL PlatWindowSetFullScreen(HWND hwnd);
// Times a window was marked for rendering (text, show state, geometry, invalidation).
PLAT_API DWORD PlatWindowPaintCount(HWND hwnd);

// A user's action on control id of a dialog (id 0: the window itself), run on the window's
// thread with the notifications the action causes. 0, or -1 when there is no such control,
// it is disabled or the action does not apply to it.
// Click: a button (BN_CLICKED; automatic check boxes and radios change first), a link
// (NM_LINKTAP), a static with SS_NOTIFY.
PLAT_API int PlatUiClick(HWND dialog, int id);
// Choose a row: combo box (CBN_SELCHANGE), list box (LBN_SELCHANGE with LBS_NOTIFY), list
// view (a tap: the row alone selected and focused, LVN_ITEMCHANGED, NM_CLICK, then
// LVN_SELECTIONSET; -1 taps below the rows), tab control (a page of a sheet).
PLAT_API int PlatUiChoose(HWND dialog, int id, int row);
// Tap and hold on a list view row: NM_HOLDQUERY, then GN_CONTEXTMENU when answered 0.
PLAT_API int PlatUiHold(HWND dialog, int id, int row);
// A key pressed on the window that has the focus inside hwnd (else hwnd): WM_KEYDOWN and
// WM_KEYUP are posted, so they pass through the program's own loop. vk | PLAT_KEY_SHIFT
// holds Shift round it (VK_SHIFT down and up posted too).
#define PLAT_KEY_SHIFT 0x10000u
PLAT_API int PlatUiKey(HWND hwnd, UINT vk);
// The description of hwnd and its children (null: every window of the process, front-most
// first), one line a window; the format is in docs/ui-platform.md. Answers the full length;
// out gets at most size - 1 bytes and a terminator.
PLAT_API size_t PlatUiDescribe(HWND hwnd, char* out, size_t size);
// "arrow", "wait" or "none": the cursor SetCursor set last.
PLAT_API const char* PlatUiCursorName(void);

PLAT_END_DECLS
