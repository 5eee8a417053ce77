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

PLAT_END_DECLS
