// Folder watches: whether any program (on the device or on the host) may have changed some
// entries of one device folder, answered from the host kernel's notifications with no call
// through the file-system manager.
#include "qnzplat/files.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "fs/fs_resolve.h"
#include "fs/fs_limits.h"
#include "fs/fs_text.h"
#include "sys/device_internal.h"

struct PlatFolderWatch {
  int fd = -1;                          // the notification descriptor (non-blocking)
  int wd = -1;                          // the folder's watch, -1 while there is none
  std::string root;                     // the root volume's host folder
  std::vector<std::u16string> parts;    // the folder's names beneath it
  std::vector<std::u16string> names;    // entries of interest; empty: every entry
};

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
    if (parts->size() >= qnzfs::kMaxPathUnits) return false;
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

// Resolves the folder again beneath the volume (never through a link) and watches what it
// names now.
bool Arm(PlatFolderWatch* w) {
  qnzfs::UniqueFd root(qnzfs::OpenVolumeRoot(w->root));
  if (root.Get() < 0) return false;
  qnzfs::UniqueFd folder(qnzfs::OpenFolderBeneath(root.Get(), w->parts, w->parts.size()));
  if (folder.Get() < 0) return false;
  w->wd = ::inotify_add_watch(w->fd, qnzfs::PathAt(folder.Get(), "").c_str(), kWatchMask);
  return w->wd >= 0;
}

bool Interesting(const PlatFolderWatch* w, const char* name) {
  if (w->names.empty()) return true;
  const std::u16string n = qnzfs::ToUtf16(name);
  for (const std::u16string& want : w->names)
    if (qnzfs::NameEquals(want, n)) return true;
  return false;
}

}  // namespace

PlatFolderWatch* PlatFolderWatchOpen(LPCWSTR folder, LPCWSTR const* names, size_t count) {
  if (!folder || count > qnzfs::kMaxWatchNames) return nullptr;
  const std::string dir = PlatDeviceDirString();
  if (dir.empty()) return nullptr;
  std::vector<std::u16string> parts;
  size_t len = 0;
  while (folder[len] && len <= qnzfs::kMaxPathUnits) ++len;
  if (len > qnzfs::kMaxPathUnits || !SplitFolder(std::u16string(folder, len), &parts)) return nullptr;
  if (!parts.empty() && OnCard(parts[0])) return nullptr;
  auto* w = new (std::nothrow) PlatFolderWatch;
  if (!w) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    size_t n = 0;
    while (names[i] && names[i][n] && n <= qnzfs::kMaxPathUnits) ++n;
    if (!names[i] || n == 0 || n > qnzfs::kMaxPathUnits) {
      delete w;
      return nullptr;
    }
    w->names.emplace_back(names[i], n);
  }
  w->root = dir + "/fs";
  w->parts = std::move(parts);
  w->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w->fd < 0 || !Arm(w)) {
    PlatFolderWatchClose(w);
    return nullptr;
  }
  return w;
}

int PlatFolderWatchChanged(PlatFolderWatch* w) {
  if (!w) return 1;
  bool changed = false;
  alignas(struct inotify_event) char buf[4096];
  // The queued events are taken (an overflow of the kernel's queue is one event of its
  // own); a writer that keeps the queue full is a change anyway.
  int reads = 0;
  for (; reads < qnzfs::kMaxWatchReads; ++reads) {
    const ssize_t n = ::read(w->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      const ssize_t size = ssize_t(sizeof(struct inotify_event)) + ssize_t(e->len);
      if (size > n - at) break;
      at += size;
      if (e->mask & IN_Q_OVERFLOW) {
        changed = true;
      } else if (e->wd != w->wd) {
        continue;  // a watch given up before (the folder it followed moved away)
      } else if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        changed = true;
        if (e->mask & IN_MOVE_SELF) ::inotify_rm_watch(w->fd, w->wd);
        w->wd = -1;
      } else if (e->len == 0 || Interesting(w, e->name)) {
        changed = true;
      }
    }
  }
  if (reads == qnzfs::kMaxWatchReads) changed = true;
  // A lost watch (the folder went away or moved) answers "changed" until the folder the
  // path names can be watched again.
  if (w->wd < 0) {
    Arm(w);
    return 1;
  }
  return changed ? 1 : 0;
}

void PlatFolderWatchClose(PlatFolderWatch* w) {
  if (!w) return;
  if (w->fd >= 0) ::close(w->fd);
  delete w;
}
