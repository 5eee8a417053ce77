// What stays in the process that owns a window: classes, window procedures, extra words,
// and each thread's queue state (wake event, quit flag, timers).
#pragma once
#include <stdint.h>

#include <vector>

#include "qnzplat/window.h"

struct WinLocalWindow {
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR style = 0;
  std::vector<uint8_t> extra;
};

// The procedure of a window of this process, or null.
WNDPROC WinLocalProc(uint32_t hwnd);
// Drops the process-side state of a window.
void WinLocalForget(uint32_t hwnd);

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
  ~WinThreadQueue();
};

// The calling thread's queue (its wake event made on first use).
WinThreadQueue& WinMyQueue();
// Drops the calling thread's timers of a window.
void WinDropTimers(uint32_t hwnd);
// Serves every message sent to the calling thread; answers how many.
int WinServeSent();
