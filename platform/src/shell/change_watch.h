// The host-folder watch behind the file-change notifications: inotify over the device's
// file tree and its storage-card folders, turned into device-path events, and card
// insertions and removals read from the device setting.
#pragma once
#include <cstdint>
#include <string>

#include "qnzplat/types.h"

namespace qnzshell {

struct ChangeEvent {
  LONG id = 0;             // one SHCNE_ value
  std::u16string item1;    // device path
  std::u16string item2;    // new name of a rename, else empty
  DWORD attributes = 0;
  uint64_t modified = 0;   // file time of the last write, 0 when unknown
  uint64_t size = 0;
};

using ChangeSink = void (*)(const ChangeEvent& event);

// Starts watching deviceDir; the watches are in place when it returns, so every later change
// is reported. The sink is called on the watch thread. -1 when inotify cannot be had.
int ChangeWatchStart(const std::string& deviceDir, ChangeSink sink);
// Ends the watch thread and waits for it. Not to be called from the sink.
void ChangeWatchStop();
// The device folder being watched, empty when none.
std::string ChangeWatchDevice();

}  // namespace qnzshell
