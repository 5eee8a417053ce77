// Folder watches: whether any program (on the device or on the host) may have changed some
// entries of one device folder, told by the entries' own host stamps, taken beneath the
// volume's folder without a call through the file-system manager.
#include "qnzplat/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fs/fs_limits.h"
#include "fs/fs_resolve.h"
#include "fs/fs_text.h"
#include "sys/device_internal.h"

namespace {

// What tells one entry apart from its earlier self: a rename over it changes the inode, a
// write the size or the times, an attribute change the change time (which no program can
// set back).
struct EntryStamp {
  bool present = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t mtimeSec = 0, mtimeNsec = 0;
  int64_t ctimeSec = 0, ctimeNsec = 0;
  bool operator==(const EntryStamp& o) const {
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size && mode == o.mode &&
           mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
  }
};

}  // namespace

struct PlatFolderWatch {
  qnzfs::UniqueFd root;                // the root volume's host folder (path only)
  std::vector<std::u16string> parts;   // the folder's names beneath it
  std::vector<std::u16string> names;   // the entries of interest
  bool folderSeen = false;             // the folder resolved at the last look
  std::vector<EntryStamp> seen;        // per name, at the last look
};

namespace {

// Splits a device folder path into its names; false for "." or ".." or a wildcard.
bool SplitFolder(const std::u16string& path, std::vector<std::u16string>* parts) {
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find_first_of(u"\\/", i);
    if (end == std::u16string::npos) end = path.size();
    std::u16string part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    if (part == u"." || part == u".." || qnzfs::HasWildcard(part)) return false;
    parts->push_back(part);
  }
  return true;
}

// True when the first name is a storage card's mount folder: cards have host folders of
// their own, which this watch does not follow.
bool OnCard(const std::u16string& first) {
  const std::string cards = PlatSettingString(qnzfs::kSettingCards, "");
  size_t pos = 0;
  while (pos <= cards.size()) {
    size_t end = cards.find(';', pos);
    if (end == std::string::npos) end = cards.size();
    std::string item = cards.substr(pos, end - pos);
    pos = end + 1;
    item = item.substr(0, item.find('='));
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty() && qnzfs::NameEquals(qnzfs::ToUtf16(item), first)) return true;
  }
  return false;
}

// Looks at the folder as its path names it now (never through a link) and stamps each
// entry of interest, found as lookups find it (another case included). False when the
// folder cannot be resolved.
bool Look(const PlatFolderWatch* w, std::vector<EntryStamp>* out) {
  out->assign(w->names.size(), EntryStamp{});
  qnzfs::UniqueFd folder(qnzfs::OpenFolderBeneath(w->root.Get(), w->parts, w->parts.size()));
  if (folder.Get() < 0) return false;
  for (size_t i = 0; i < w->names.size(); ++i) {
    struct stat st;
    if (qnzfs::LookupAt(folder.Get(), w->names[i], &st).empty()) continue;
    EntryStamp& e = (*out)[i];
    e.present = true;
    e.dev = uint64_t(st.st_dev);
    e.ino = uint64_t(st.st_ino);
    e.size = int64_t(st.st_size);
    e.mode = uint32_t(st.st_mode);
    e.mtimeSec = int64_t(st.st_mtim.tv_sec);
    e.mtimeNsec = int64_t(st.st_mtim.tv_nsec);
    e.ctimeSec = int64_t(st.st_ctim.tv_sec);
    e.ctimeNsec = int64_t(st.st_ctim.tv_nsec);
  }
  return true;
}

}  // namespace

PlatFolderWatch* PlatFolderWatchOpen(LPCWSTR folder, LPCWSTR const* names, size_t count) {
  if (!folder || !names || count == 0 || count > qnzfs::kMaxWatchNames) return nullptr;
  const std::string dir = PlatDeviceDirString();
  if (dir.empty()) return nullptr;
  size_t len = 0;
  while (folder[len] && len <= qnzfs::kMaxPathUnits) ++len;
  std::vector<std::u16string> parts;
  if (len > qnzfs::kMaxPathUnits || !SplitFolder(std::u16string(folder, len), &parts)) return nullptr;
  if (!parts.empty() && OnCard(parts[0])) return nullptr;
  auto* w = new (std::nothrow) PlatFolderWatch;
  if (!w) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    size_t n = 0;
    while (names[i] && names[i][n] && n <= qnzfs::kMaxPathUnits) ++n;
    std::u16string name = names[i] ? std::u16string(names[i], n) : std::u16string();
    std::vector<std::u16string> one;
    // A single name of an entry, nothing that would reach past the folder.
    if (n == 0 || n > qnzfs::kMaxPathUnits || !SplitFolder(name, &one) || one.size() != 1 || one[0] != name) {
      delete w;
      return nullptr;
    }
    w->names.push_back(std::move(name));
  }
  w->parts = std::move(parts);
  w->root.Reset(qnzfs::OpenVolumeRoot(dir + "/fs"));
  if (w->root.Get() < 0 || !Look(w, &w->seen)) {
    delete w;
    return nullptr;
  }
  w->folderSeen = true;
  return w;
}

int PlatFolderWatchChanged(PlatFolderWatch* w) {
  if (!w) return 1;
  std::vector<EntryStamp> now;
  const bool folder = Look(w, &now);
  // No folder to look at is a change every time: nothing is known of its entries.
  const bool changed = !folder || !w->folderSeen || now != w->seen;
  w->folderSeen = folder;
  w->seen.swap(now);
  return changed ? 1 : 0;
}

void PlatFolderWatchClose(PlatFolderWatch* w) { delete w; }
