// The yes/no prompt before a scheduled scan or update: a short thread shows the message box
// and sends the answer to the scheduler window.
#pragma once
#include "qnzplat/window.h"

// 0 started, 5 no memory, 6 no thread.
int ShowPromptAsync(HWND window, int kind);
