// A hidden window on the thread that creates it, through which any thread asks that thread
// to run a routine later. The quarantine uses it to purge on the main thread once the
// thread that added an item has finished with it.
#pragma once
#include <atomic>

#include "qnzplat/window.h"

class PurgeWindow {
 public:
  typedef void (*Routine)(void* context);
  PurgeWindow() = default;
  ~PurgeWindow() { Destroy(); }
  PurgeWindow(const PurgeWindow&) = delete;
  PurgeWindow& operator=(const PurgeWindow&) = delete;

  // Creating thread only. false when no window could be made (Post then does nothing).
  bool Create(Routine routine, void* context);
  void Destroy();
  // Any thread: the routine runs once on the creating thread when it next dispatches
  // messages; further posts before then are folded into that run.
  void Post();
  bool created() const { return hwnd_ != nullptr; }

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
  Routine routine_ = nullptr;
  void* context_ = nullptr;
  std::atomic<bool> posted_{false};
};
