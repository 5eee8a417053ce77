// Limits of the window and message core.
#pragma once
#include <stdint.h>

// Device-wide table (shared by every process of the device).
constexpr uint32_t kWinMaxWindows = 256;
constexpr uint32_t kWinMaxMessages = 1024;  // queued posted and sent messages of all threads
constexpr uint32_t kWinMaxNotifications = 32;
constexpr uint32_t kWinClassUnits = 64;  // terminator included
constexpr uint32_t kWinTitleUnits = 128;
constexpr uint32_t kWinEventNameUnits = 128;
// A thread's queued posted messages.
constexpr uint32_t kWinMaxPostedPerThread = 512;
// How often a sender re-checks that its receiver still exists.
constexpr uint32_t kWinSendCheckMs = 50;
// Extra words of a window class, bytes.
constexpr int kWinMaxExtraBytes = 1024;
// Window handle values: base + serial x 2 (bit 0 clear, never 0, within 32 bits).
constexpr uint32_t kWinHandleBase = 0x10000;
constexpr uint32_t kWinMaxSerial = 0x7FFF0000;
// The screen: portrait 240 x 320 until turned; the work area leaves out the navigation bar
// at the top and the menu bar at the bottom.
constexpr int kWinScreenW = 240;
constexpr int kWinScreenH = 320;
constexpr int kWinTopBarH = 26;
constexpr int kWinMenuBarH = 26;
constexpr int kWinSmallIcon = 16;
constexpr int kWinIcon = 32;
// Children of one window, and the depth of the window tree.
constexpr uint32_t kWinMaxChildren = 512;
constexpr uint32_t kWinMaxDepth = 16;
