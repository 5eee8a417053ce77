// The host-folder watch behind the file-change notifications. Every change a device program
// makes lands in the device's host folders, as do changes made from the host, so one
// inotify watch over the device tree and each card folder sees both without counting a
// change twice. Card insertions and removals are the changes of the device setting.
#include "shell/change_watch.h"

#include <dirent.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fs/fs_limits.h"
#include "platform_limits.h"
#include "qnzplat/changenotify.h"
#include "qnzplat/files.h"
#include "qnzplat/wstr.h"
#include "shell/card_list.h"
#include "shell/change_limits.h"
#include "sys/device_internal.h"

namespace qnzshell {
namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                 IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr uint32_t kConfMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;
constexpr const char* kConfName = "device.conf";
constexpr uint64_t kEpochDiffSeconds = 11644473600ull;

struct Card {
  std::u16string mount;  // "\Storage Card"
  std::string host;
};

struct Folder {
  std::u16string dev;   // device path; empty for the root of the device tree
  std::u16string card;  // mount folder of the card it lies on, empty on the device tree
  std::string host;
  int depth = 0;
};

struct Pending {  // first half of a rename
  bool used = false;
  uint32_t cookie = 0;
  std::u16string card;
  std::u16string dev;
  std::string host;
  bool isDir = false;
};

struct Watch {
  std::mutex lock;  // start and stop
  std::thread thread;
  int fd = -1, wake = -1, confWd = -1;
  std::string deviceDir;
  ChangeSink sink = nullptr;
  // Touched by the starting thread until the watch thread runs, then by that thread only.
  std::vector<Card> cards;
  std::unordered_map<int, Folder> folders;
  Pending pending;
};

Watch& W() {
  static Watch* w = new Watch();  // never torn down: the thread may outlive static destruction
  return *w;
}

bool SameName(const std::u16string& a, const std::u16string& b) { return WStrICmp(a.c_str(), b.c_str()) == 0; }

bool Under(const std::u16string& path, const std::u16string& folder) {
  if (path.size() < folder.size() || WStrNICmp(path.c_str(), folder.c_str(), folder.size()) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == u'\\';
}

// The cards of the device setting, read from the file itself: the settings cache may not
// have heard yet of a write whose rename was just seen.
std::vector<Card> ReadCards(const std::string& dir) {
  std::string text;
  PlatReadFile(dir + "/" + kConfName, &text, kDeviceSettingsMaxBytes);
  std::vector<Card> cards;
  for (const CardEntry& c : ParseCardList(CardSettingOf(text))) {
    std::string host = c.host.empty() ? dir + "/cards/" + PlatWideToUtf8(c.mount.substr(1)) : c.host;
    if (!PlatIsDir(host)) PlatMakeDirs(host);  // as the file-system manager makes it
    cards.push_back({c.mount, host});
  }
  return cards;
}

// A top-level folder of the device tree that a card of the same name hides.
bool HiddenByCard(const Watch& w, const std::u16string& dev) {
  for (const Card& c : w.cards)
    if (Under(dev, c.mount)) return true;
  return false;
}

void Emit(Watch& w, LONG id, const std::u16string& item1, const std::u16string& item2, const std::string& host) {
  if (item1.size() > qnzfs::kMaxPathUnits || item2.size() > qnzfs::kMaxPathUnits) return;
  ChangeEvent e;
  e.id = id;
  e.item1 = item1;
  e.item2 = item2;
  struct stat st;
  if (!host.empty() && ::lstat(host.c_str(), &st) == 0) {
    uint32_t stored = 0;
    if (::lgetxattr(host.c_str(), qnzfs::kAttributeXattr, &stored, sizeof stored) != (ssize_t)sizeof stored) stored = 0;
    e.attributes = stored & qnzfs::kStoredAttributeMask;
    if (S_ISDIR(st.st_mode)) e.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(st.st_mode)) e.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (!e.attributes) e.attributes = FILE_ATTRIBUTE_NORMAL;
    if (st.st_mtim.tv_sec >= 0)
      e.modified = ((uint64_t)st.st_mtim.tv_sec + kEpochDiffSeconds) * 10000000ull + (uint64_t)st.st_mtim.tv_nsec / 100;
    e.size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
  } else if (id == SHCNE_RMDIR || id == SHCNE_DRIVEREMOVED) {
    e.attributes = FILE_ATTRIBUTE_DIRECTORY;
  }
  if (w.sink) w.sink(e);
}

// Watches host (device path dev) and the folders below it. With report set, entries found
// are reported as made: they may have come in before the watch did (a tree copied in).
void AddTree(Watch& w, const std::u16string& card, const std::u16string& dev, const std::string& host, int depth,
             bool report) {
  if (depth > kMaxWatchDepth || w.folders.size() >= kMaxWatchedFolders) return;
  int wd = inotify_add_watch(w.fd, host.c_str(), kFolderMask);
  if (wd < 0) return;
  w.folders[wd] = Folder{dev, card, host, depth};
  DIR* d = opendir(host.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, bool>> entries;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat((host + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir || report) entries.emplace_back(n, isDir);
    if (entries.size() >= kMaxWatchedFolders) break;
  }
  closedir(d);
  for (auto& [name, isDir] : entries) {
    std::u16string child = dev + u"\\" + PlatUtf8ToWide(name);
    if (card.empty() && dev.empty() && HiddenByCard(w, child)) continue;
    std::string childHost = host + "/" + name;
    if (report) Emit(w, isDir ? SHCNE_MKDIR : SHCNE_CREATE, child, u"", childHost);
    if (isDir) AddTree(w, card, child, childHost, depth + 1, report);
  }
}

// Stops watching the folders at or below dev on the card mounted at card (on the device
// tree when that is empty).
void DropTree(Watch& w, const std::u16string& card, const std::u16string& dev) {
  for (auto it = w.folders.begin(); it != w.folders.end();) {
    const Folder& f = it->second;
    if (SameName(f.card, card) && !f.dev.empty() && Under(f.dev, dev)) {
      inotify_rm_watch(w.fd, it->first);
      it = w.folders.erase(it);
    } else {
      ++it;
    }
  }
}

// A folder renamed inside the watch keeps its watches under the new name.
void MoveTree(Watch& w, const std::u16string& card, const std::u16string& from, const std::u16string& to,
              const std::string& fromHost, const std::string& toHost) {
  for (auto& [wd, f] : w.folders) {
    if (!SameName(f.card, card) || f.dev.empty() || !Under(f.dev, from) || f.host.rfind(fromHost, 0) != 0) continue;
    f.dev = to + f.dev.substr(from.size());
    f.host = toHost + f.host.substr(fromHost.size());
  }
}

void RefreshCards(Watch& w) {
  std::vector<Card> now = ReadCards(w.deviceDir);
  std::vector<Card> before = w.cards;
  for (const Card& c : before) {
    bool kept = false;
    for (const Card& n : now) kept = kept || (SameName(n.mount, c.mount) && n.host == c.host);
    if (kept) continue;
    DropTree(w, c.mount, c.mount);
    for (size_t i = 0; i < w.cards.size(); ++i)
      if (SameName(w.cards[i].mount, c.mount)) w.cards.erase(w.cards.begin() + (long)i);
    Emit(w, SHCNE_DRIVEREMOVED, c.mount, u"", "");
    // The device tree's own folder of that name shows again.
    std::string shown = w.deviceDir + "/fs/" + PlatWideToUtf8(c.mount.substr(1));
    if (PlatIsDir(shown) && !HiddenByCard(w, c.mount)) AddTree(w, u"", c.mount, shown, 1, false);
  }
  for (const Card& n : now) {
    bool had = false;
    for (const Card& c : w.cards) had = had || SameName(n.mount, c.mount);
    if (had) continue;
    DropTree(w, u"", n.mount);  // a folder of the device tree it hides
    w.cards.push_back(n);
    AddTree(w, n.mount, n.mount, n.host, 0, false);
    Emit(w, SHCNE_DRIVEADD, n.mount, u"", n.host);
  }
}

void FlushPending(Watch& w) {
  if (!w.pending.used) return;
  Pending p = w.pending;
  w.pending = Pending{};
  if (p.isDir) DropTree(w, p.card, p.dev);
  Emit(w, p.isDir ? SHCNE_RMDIR : SHCNE_DELETE, p.dev, u"", "");
}

void Handle(Watch& w, const struct inotify_event* e) {
  if (e->wd == w.confWd) {
    if (e->len && std::string(e->name) == kConfName) RefreshCards(w);
    return;
  }
  if (e->mask & IN_IGNORED) {
    w.folders.erase(e->wd);
    return;
  }
  if (e->mask & IN_Q_OVERFLOW) return;  // changes were lost; the next ones are reported
  auto it = w.folders.find(e->wd);
  if (it == w.folders.end() || e->len == 0) return;  // events of the folder itself
  const Folder f = it->second;
  std::string name = e->name;
  std::u16string dev = f.dev + u"\\" + PlatUtf8ToWide(name);
  std::string host = f.host + "/" + name;
  bool isDir = (e->mask & IN_ISDIR) != 0;
  if (f.card.empty() && f.dev.empty() && HiddenByCard(w, dev)) return;
  if (w.pending.used && !((e->mask & IN_MOVED_TO) && e->cookie == w.pending.cookie)) FlushPending(w);
  if (e->mask & IN_MOVED_FROM) {
    w.pending = Pending{true, e->cookie, f.card, dev, host, isDir};
    return;
  }
  if (e->mask & IN_MOVED_TO) {
    if (w.pending.used) {
      Pending p = w.pending;
      w.pending = Pending{};
      if (isDir && SameName(p.card, f.card)) MoveTree(w, f.card, p.dev, dev, p.host, host);
      Emit(w, isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, p.dev, dev, host);
    } else {
      Emit(w, isDir ? SHCNE_MKDIR : SHCNE_CREATE, dev, u"", host);
      if (isDir) AddTree(w, f.card, dev, host, f.depth + 1, true);
    }
    return;
  }
  if (e->mask & IN_CREATE) {
    Emit(w, isDir ? SHCNE_MKDIR : SHCNE_CREATE, dev, u"", host);
    if (isDir) AddTree(w, f.card, dev, host, f.depth + 1, true);
  } else if (e->mask & IN_DELETE) {
    Emit(w, isDir ? SHCNE_RMDIR : SHCNE_DELETE, dev, u"", "");
  } else if (e->mask & IN_CLOSE_WRITE) {
    Emit(w, SHCNE_UPDATEITEM, dev, u"", host);
  } else if (e->mask & IN_ATTRIB) {
    Emit(w, SHCNE_ATTRIBUTES, dev, u"", host);
  }
}

// Walks one read of whole events; the kernel never splits one.
void HandleBuffer(Watch& w, const char* buf, size_t n) {
  size_t pos = 0;
  while (pos + sizeof(struct inotify_event) <= n) {
    const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buf + pos);
    uint64_t size = (uint64_t)sizeof(struct inotify_event) + e->len;
    if (size > n - pos) break;
    if (e->len && memchr(e->name, 0, e->len) == nullptr) break;  // names end within their length
    Handle(w, e);
    pos += (size_t)size;
  }
}

void Run(Watch* w) {
  std::vector<char> buf(kWatchBufferBytes);
  for (;;) {
    struct pollfd p[2] = {{w->fd, POLLIN, 0}, {w->wake, POLLIN, 0}};
    int timeout = w->pending.used ? kRenamePairWaitMs : -1;
    int r = poll(p, 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) break;
    if (r == 0) {
      FlushPending(*w);  // the other half of the rename is outside the watch
      continue;
    }
    ssize_t n = read(w->fd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    HandleBuffer(*w, buf.data(), (size_t)n);
  }
}

}  // namespace

int ChangeWatchStart(const std::string& deviceDir, ChangeSink sink) {
  Watch& w = W();
  std::lock_guard<std::mutex> g(w.lock);
  if (w.thread.joinable()) return w.deviceDir == deviceDir ? 0 : -1;
  w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  w.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w.fd < 0 || w.wake < 0) {
    if (w.fd >= 0) close(w.fd);
    if (w.wake >= 0) close(w.wake);
    w.fd = w.wake = -1;
    return -1;
  }
  w.deviceDir = deviceDir;
  w.sink = sink;
  w.folders.clear();
  w.pending = Pending{};
  w.confWd = inotify_add_watch(w.fd, deviceDir.c_str(), kConfMask);
  w.cards = ReadCards(deviceDir);
  AddTree(w, u"", u"", deviceDir + "/fs", 0, false);
  for (const Card& c : w.cards) AddTree(w, c.mount, c.mount, c.host, 0, false);
  w.thread = std::thread(Run, &w);
  return 0;
}

void ChangeWatchStop() {
  Watch& w = W();
  std::lock_guard<std::mutex> g(w.lock);
  if (!w.thread.joinable()) return;
  uint64_t one = 1;
  ssize_t n = write(w.wake, &one, sizeof one);
  (void)n;
  w.thread.join();
  close(w.fd);
  close(w.wake);
  w.fd = w.wake = w.confWd = -1;
  w.deviceDir.clear();
  w.folders.clear();
  w.cards.clear();
}

std::string ChangeWatchDevice() {
  Watch& w = W();
  std::lock_guard<std::mutex> g(w.lock);
  return w.deviceDir;
}

}  // namespace qnzshell
