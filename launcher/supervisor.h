// Keeping kvorn and QNZServer running (kvorn first), or handing over to the updater.
#pragma once
#include "qnzplat/types.h"

// Runs until the stop event is set, the updater was started or a start failed.
void Supervise(HANDLE stopEvent);
// The delay before a restart after a program ran for durationMs (tick-count difference):
// a program that ran longer than the window is restarted at once, one that ended sooner
// when the window since its start is over.
DWORD RestartDelayMs(DWORD durationMs);
