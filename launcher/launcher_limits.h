// Bounds and timings of the launcher.
#pragma once
#include "qnzplat/types.h"

// A resident program that ran at most this long is started again this long after its start.
constexpr DWORD kRestartWindowMs = 10000;
// A file operation is tried this often, with this sleep after each failed try.
constexpr int kFileOpTries = 5;
constexpr DWORD kFileOpRetrySleepMs = 2000;
// Pending file operations IA0 .. IA(kPendingOpCount - 1).
constexpr int kPendingOpCount = 100;
// Largest IA value read (an operation, a separator and a path of 259 units in 8-bit text).
constexpr DWORD kPendingOpMaxBytes = 4 + 259 * 3 + 1;
// The protection service gets this long to end after its close request before it is ended.
constexpr DWORD kServerCloseWaitMs = 10000;
// After a failed wait on the resident programs, this pause before looking again.
constexpr DWORD kWaitFailedPauseMs = 1000;
// Text values of the product key: at most this many units (the terminating zero included).
constexpr DWORD kProductStringUnits = 260;
// Paths the launcher builds and starts: at most MAX_PATH units with the terminating zero.
constexpr size_t kLaunchPathUnits = MAX_PATH;
// The failure notification: caption and HTML bounds, how long it is shown and kept.
constexpr int kNotifyTitleUnits = 64;
constexpr int kNotifyHtmlUnits = 512;
constexpr DWORD kNotifyDurationSec = 20;
constexpr DWORD kNotifyKeepMs = 30000;
constexpr DWORD kNotifyId = 4711;
// Exit code of a resident program the launcher ends.
constexpr UINT kEndedExitCode = 0xBAADF00Du;
