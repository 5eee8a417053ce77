// Sizes of the path-scan queue.
#pragma once

// Entries the queue holds; a full queue merges unattended neighbours to make room.
constexpr int kScanQueueSlots = 64;
// Units of a queued path with its terminator; a longer path is refused, never cut.
constexpr int kScanQueuePathUnits = 260;
