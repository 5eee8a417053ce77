// The shared counted wait cursor: every window of the user interface that waits for the
// service turns it on and off through this one pair, so nested waits keep it on until the
// last one ends.
#pragma once
#include "qnzplat/controls.h"

class WaitCursor {
 public:
  // Count up; the first turns the wait cursor on and keeps the cursor it replaced.
  static void Begin();
  // Count down (never below 0); the last one puts the kept cursor back.
  static void End();
  // Count 0 and the kept cursor back at once, however many waits were open.
  static void Reset();
  static int Count();
};
