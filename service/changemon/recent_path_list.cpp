// The recent-path list: a growable array of stamped entries, zero-filled when free.
#include "changemon/recent_path_list.h"

#include <new>

namespace {

// Keeps stamped paths in a growable array in which an entry keeps its index for as long as it
// lives. Add fills the lowest free slot, Find compares without regard to ASCII case, and RemoveAt
// frees the slot and may shrink the array. Slots above highest_ are free, so searches end there.
WCHAR Lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? (WCHAR)(c - u'A' + u'a') : c; }

// A result equal to max means no terminator was found in that range; Add refuses such a path.
int64_t Length(const WCHAR* s, int64_t max) {
  int64_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

bool SameUnits(const WCHAR* a, const WCHAR* b, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A name the store gives a restore's temporary file, directly inside folder.
bool IsRestoreTemp(const WCHAR* folder, const WCHAR* path) {
  const int64_t fl = Length(folder, kRecentPathUnits);
  const int64_t pl = Length(path, kRecentPathUnits);
  if (pl <= fl || !SameUnits(folder, path, fl) || path[fl] != u'\\') return false;
  const WCHAR* name = path + fl + 1;
  const int64_t nl = pl - fl - 1;
  const int64_t prefix = Length(kRestoreTempPrefix, 8), suffix = Length(kRestoreTempSuffix, 8);
  // The shortest name is "QR.TMP", 2 + 4 = 6 units; anything shorter would let prefix and suffix
  // overlap.
  if (nl < prefix + suffix) return false;
  for (int64_t i = 0; i < nl; ++i)
    if (name[i] == u'\\') return false;
  return SameUnits(name, kRestoreTempPrefix, prefix) && SameUnits(name + nl - suffix, kRestoreTempSuffix, suffix);
}

bool Matches(const RecentPathList::Entry& e, const WCHAR* path) {
  if (e.kind == RecentPathList::kRestoreTemp) return IsRestoreTemp(e.path, path);
  const int64_t el = Length(e.path, kRecentPathUnits);
  return Length(path, kRecentPathUnits) == el && SameUnits(e.path, path, el);
}

}  // namespace

RecentPathList::~RecentPathList() { delete[] entries_; }

bool RecentPathList::Resize(int n) {
  // The parentheses zero the entries, which marks them free. When the allocation fails the old
  // array stays in use.
  Entry* grown = new (std::nothrow) Entry[n]();
  if (!grown) return false;
  for (int i = 0; i <= highest_ && i < n; ++i) grown[i] = entries_[i];
  delete[] entries_;
  entries_ = grown;
  capacity_ = n;
  return true;
}

// Duplicates are not looked for: a path added twice has two entries and is still found after one
// removal.
int RecentPathList::Add(const WCHAR* path, Kind kind, int64_t nowMs) {
  if (!path) return -1;
  const int64_t len = Length(path, kRecentPathUnits);
  // A temporary-name entry for the root folder has an empty folder; an exact one needs a path.
  if (len >= kRecentPathUnits || (kind == kExact && len == 0)) return -1;
  if (!entries_ && !Resize(kRecentListStartCapacity)) return -1;
  int slot = -1;
  for (int i = 0; i < capacity_ && slot < 0; ++i)
    if (!Used(i)) slot = i;
  if (slot < 0) {
    if (capacity_ + kRecentListGrowth > kRecentListMaxEntries || !Resize(capacity_ + kRecentListGrowth)) return -1;
    // No free slot means highest_ was the last index, so with 4 full entries the new one goes to
    // index 4 of 8.
    slot = highest_ + 1;
  }
  Entry& e = entries_[slot];
  for (int64_t i = 0; i < len; ++i) e.path[i] = path[i];
  e.path[len] = 0;
  e.used = 1;
  e.kind = kind;
  e.timeMs = nowMs;
  if (slot > highest_) highest_ = slot;
  ++count_;
  return slot;
}

int RecentPathList::Find(const WCHAR* path) const {
  if (!path) return -1;
  for (int i = 0; i <= highest_; ++i)
    if (Used(i) && Matches(entries_[i], path)) return i;
  return -1;
}

int RecentPathList::RemoveAt(int index) {
  if (index < 0 || index > highest_ || !Used(index)) return -1;
  entries_[index] = Entry{};
  --count_;
  if (index == highest_)
    while (highest_ >= 0 && !Used(highest_)) --highest_;
  // Halving keeps every used entry: they all lie below the new capacity.
  if (capacity_ / 2 >= kRecentListStartCapacity && highest_ < capacity_ / 2) Resize(capacity_ / 2);
  return 0;
}

void RecentPathList::Expire(int64_t nowMs) {
  for (int i = highest_; i >= 0; --i)
    if (Used(i) && (entries_[i].timeMs > nowMs || nowMs - entries_[i].timeMs > kRecentPathLifetimeMs)) RemoveAt(i);
}
