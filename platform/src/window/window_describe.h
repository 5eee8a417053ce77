// Deterministic text descriptions of windows for the harness's screen dump and the tests:
// one line a window (common part, then the control's own state), children indented below
// their parent.
#pragma once
#include <stdint.h>

#include <string>

// One window (and with its children when tree is true), at the given indentation. Runs on
// the caller's thread: call it on the window's own thread (WinRunOnOwner).
void WinDescribe(uint32_t hwnd, bool tree, int indent, std::string* out);
// Every top-level window of this process, front-most first, each on its own thread.
void WinDescribeAll(std::string* out);
