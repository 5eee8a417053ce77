// What stays in the process that owns a window: classes, window procedures, extra words,
// texts, geometry, the parent/child tree, the dialog and control state, and each thread's
// queue state (wake event, quit flag, timers, focus and active window).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "qnzplat/window.h"

// Writes a deterministic one-line description of a control's own state (after the common
// part the window layer writes itself).
typedef void (*WinDescribeFn)(HWND hwnd, std::string* out);

struct WinLocalWindow {
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR style = 0;
  LONG_PTR exStyle = 0;
  std::vector<uint8_t> extra;
  HINSTANCE instance = nullptr;
  UINT classStyle = 0;
  std::u16string className;
  std::u16string text;
  uint32_t parent = 0;  // child windows
  uint32_t owner = 0;   // top-level windows made with a parent handle
  uint32_t thread = 0;
  LONG_PTR id = 0;
  RECT rect{0, 0, 0, 0};  // parent's client coordinates; the screen for top-level windows
  bool destroying = false;
  HANDLE font = nullptr;
  bool redraw = true;
  uint32_t paints = 0;       // times marked for rendering
  bool fullScreen = false;   // follows the work area when the screen turns
  std::vector<uint32_t> children;  // creation order: z-order and tab order
  // Dialog windows.
  bool dialog = false;
  LONG_PTR dlgProc = 0;
  LONG_PTR msgResult = 0;
  LONG_PTR dlgUser = 0;
  int defId = 0;
  uint32_t lastFocus = 0;
  bool ended = false;
  INT_PTR endResult = 0;
  // A control's own state, freed at WM_NCDESTROY through controlFree.
  void* control = nullptr;
  void (*controlFree)(void* state) = nullptr;
  WinDescribeFn describe = nullptr;
  const WCHAR* kind = nullptr;  // the standard control class the state belongs to

  WinLocalWindow() = default;
  WinLocalWindow(const WinLocalWindow&) = delete;
  WinLocalWindow& operator=(const WinLocalWindow&) = delete;
  // A window forgotten without its WM_NCDESTROY (its thread ended) still frees its state.
  ~WinLocalWindow() {
    if (control && controlFree) controlFree(control);
  }
};

// The process-side record of a window, or null. Stable until the window's WM_NCDESTROY; the
// owner thread alone changes it.
WinLocalWindow* WinLocalGet(uint32_t hwnd);
// The procedure of a window of this process, or null.
WNDPROC WinLocalProc(uint32_t hwnd);
// Drops the process-side state of a window.
void WinLocalForget(uint32_t hwnd);
// Windows of this process in creation order (top-level and children).
std::vector<uint32_t> WinLocalAll();

inline uint32_t WinKey(HWND h) { return (uint32_t)(uintptr_t)h; }
inline HWND WinHandle(uint32_t k) { return (HWND)(uintptr_t)k; }

struct WinTimer {
  uint32_t hwnd;
  UINT_PTR id;
  UINT elapse;
  DWORD due;
  TIMERPROC proc;
};

struct WinThreadQueue {
  HANDLE wake = nullptr;  // auto-reset, named after (pid, tid) so other processes can set it
  uint32_t generation = 0;
  bool quit = false;
  int quitCode = 0;
  std::vector<WinTimer> timers;
  uint32_t focus = 0;
  uint32_t active = 0;
  bool shiftDown = false;  // VK_SHIFT as the thread last took it from its queue
  ~WinThreadQueue();
};

// The calling thread's queue (its wake event made on first use).
WinThreadQueue& WinMyQueue();
// Drops the calling thread's timers of a window.
void WinDropTimers(uint32_t hwnd);
// Serves every message sent to the calling thread; answers how many.
int WinServeSent();
// Wakes every thread of this process that has a queue (the manual clock moved).
void WinWakeAllQueues();
// Calls the window's procedure directly (owner thread); 0 when the window is gone.
LRESULT WinCall(uint32_t hwnd, UINT msg, WPARAM w, LPARAM l);
