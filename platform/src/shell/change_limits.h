// Limits of the file-change notifications and of the host-folder watch behind them.
#pragma once
#include <cstddef>

namespace qnzshell {

// Registrations one process may hold at once.
constexpr size_t kMaxChangeRegistrations = 32;
// Folders watched for one device (the device tree and every card); deeper or further folders
// are not reported.
constexpr size_t kMaxWatchedFolders = 4096;
constexpr int kMaxWatchDepth = 32;
// How long the second half of a rename is waited for once a read ended after the first half.
constexpr int kRenamePairWaitMs = 20;
// inotify read buffer (whole events only; one event is at most header + NAME_MAX + 1).
constexpr size_t kWatchBufferBytes = 64 * 1024;

}  // namespace qnzshell
