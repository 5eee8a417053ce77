// The paths the service is writing itself, kept for a short while so their change
// notifications start no scan. An entry is an exact path, or a folder whose restore
// temporary names it stands for. Main thread only.
#pragma once
#include <stdint.h>

#include "changemon/changemon_limits.h"

class RecentPathList {
 public:
  enum Kind : uint8_t { kExact = 0, kRestoreTemp = 1 };
  struct Entry {
    int64_t timeMs;
    uint8_t used;
    uint8_t kind;
    WCHAR path[kRecentPathUnits];  // a folder for a temporary-name entry (empty: the root)
  };

  RecentPathList() = default;
  ~RecentPathList();
  RecentPathList(const RecentPathList&) = delete;
  RecentPathList& operator=(const RecentPathList&) = delete;

  // The entry's index, or -1 (no memory, a path that does not fit, or an empty one).
  int Add(const WCHAR* path, Kind kind, int64_t nowMs);
  // The index of the first entry that stands for path, or -1.
  int Find(const WCHAR* path) const;
  // 0, or -1 when index holds no entry.
  int RemoveAt(int index);
  // Drops entries older than the lifetime or stamped after now.
  void Expire(int64_t nowMs);

  int capacity() const { return capacity_; }
  int count() const { return count_; }
  int highest() const { return highest_; }
  const Entry* at(int index) const { return index >= 0 && index <= highest_ ? &entries_[index] : nullptr; }

 private:
  bool Used(int i) const { return entries_[i].used != 0; }
  // Capacity for n entries, the used ones kept and the new ones free.
  bool Resize(int n);

  Entry* entries_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int highest_ = -1;
};
