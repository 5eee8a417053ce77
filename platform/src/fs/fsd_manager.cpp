// The device's file-system manager: the volume table (the root and the storage cards),
// filter registration and hooks, and the dispatch of every file request through them.
#include "fs/fsd_manager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sys/device_internal.h"
#include "fs/fs_base.h"
#include "fs/fs_limits.h"
#include "fs/fs_hostops.h"
#include "fs/fs_text.h"
#include "qnzplat/fsd.h"
#include "qnzplat/kernel.h"

namespace qnzfs {

namespace {

// Serves file requests by routing each path to a volume, the root or a card, and calling that
// volume's filter where it exports the function, else its base layer. ManagerExecute brings the
// volume table up, picks up changed card settings on outermost calls and selects a handler by
// operation code. Handlers look things up under one manager lock but call the layers without it,
// so a counted hold keeps the volume mounted meanwhile and Unmount waits for the count to reach
// zero. Open files and searches sit in tables by id with their owning process, whose end closes
// them.
struct Volume {
  HVOL id = 0;
  std::u16string mount;  // "" for the root, "\Storage Card" for a card
  std::u16string name;   // "Storage Card"
  std::string hostDir;
  BaseVolume* baseVolume = nullptr;
  FSD_NEXT_LAYER base{};  // the next layer below the filter
  FSD_NEXT_LAYER filt{};  // the filter's exports (null slots go straight to base)
  HMODULE module = nullptr;
  std::u16string filterName;
  PFN_FSD_UnhookVolume unhook = nullptr;
  int inflight = 0;  // guarded by the manager lock
};

struct MFile {
  // Shared ownership keeps the Volume record in memory but does not keep it mounted; the inflight
  // count does that.
  std::shared_ptr<Volume> vol;
  PFILE top = 0;
  PLAT_PROCESS_IDENTITY owner{};
  DWORD access = 0;
  std::u16string path;
};

struct MSearch {
  std::shared_ptr<Volume> vol;
  PSEARCH top = 0;  // 0 when the layer below found nothing
  PLAT_PROCESS_IDENTITY owner{};
  std::vector<WIN32_FIND_DATAW> extra;  // card folders of a root search, after the layer's
  std::vector<std::u16string> hide;     // layer entries shadowed by a card
};

struct Manager {
  // Guards the tables, the id counters and the inflight counts. It is not recursive, and the
  // FSDMGR entry points take it too, so a layer must not be called and a VolumeHold must not be
  // dropped while it is held.
  std::mutex lock;
  // Signalled when a volume's inflight count falls to zero, which is what Unmount waits for.
  std::condition_variable quiet;
  bool ready = false;
  std::string deviceDir;
  std::string cardsText;
  std::vector<std::shared_ptr<Volume>> volumes;  // [0] the root
  std::map<uint64_t, std::shared_ptr<MFile>> files;
  std::map<uint64_t, std::shared_ptr<MSearch>> searches;
  // Files and searches draw from the same counter, so an id names one or the other. Counting
  // starts at 1, which leaves 0 in a reply to mean that no entry was made.
  uint64_t nextId = 1;
  HVOL nextVolume = 1;
  // Mount folder of every volume from before its hook to after its unhook ("" the root).
  std::map<HVOL, std::u16string> mounts;
};

Manager& M() {
  static Manager* m = new Manager();  // never destroyed: calls may run during exit
  return *m;
}

// The process on whose behalf this thread works, set through CallerScope. With no scope active,
// the caller is this process itself.
thread_local PLAT_PROCESS_IDENTITY t_caller{};
thread_local bool t_hasCaller = false;
// Nesting of ManagerExecute on this thread: 1 is a request from outside, more means that code
// running inside a request issued another one. Steps that would wait for the outer request check
// it first.
thread_local int t_depth = 0;

// HookFilter stores the function found for name i in pointer i of FSD_NEXT_LAYER, so this order
// must follow the structure's fields. The size assertion below proves the number of names, not
// their order.
const char16_t* const kSlotNames[] = {
    u"CloseFile", u"CreateDirectoryW", u"CreateFileW", u"DeleteAndRenameFileW", u"DeleteFileW",
    u"DeviceIoControl", u"FindClose", u"FindFirstFileW", u"FindNextFileW", u"FlushFileBuffers",
    u"GetDiskFreeSpaceW", u"GetFileAttributesW", u"GetFileInformationByHandle", u"GetFileSize",
    u"GetFileTime", u"MoveFileW", u"Notify", u"ReadFile", u"ReadFileWithSeek", u"RegisterFileSystemFunction",
    u"RemoveDirectoryW", u"SetEndOfFile", u"SetFileAttributesW", u"SetFilePointer", u"SetFileTime",
    u"WriteFile", u"WriteFileWithSeek"};
constexpr size_t kSlotCount = sizeof(kSlotNames) / sizeof(kSlotNames[0]);
static_assert(sizeof(FSD_NEXT_LAYER) == sizeof(PVOLUME) + kSlotCount * sizeof(void*), "one name per slot");
static_assert(kMountFolderUnits + 1 == sizeof(FSD_VOLUME_INFO::szMountFolder) / sizeof(WCHAR), "mount folder field");

// Volume-level and handle calls: the filter's export when it has one, else the layer below.
#define VCALL(v, slot, ...) \
  ((v)->filt.slot ? (v)->filt.slot((v)->filt.volume, __VA_ARGS__) : (v)->base.slot((v)->base.volume, __VA_ARGS__))
// Both macros expand v more than once, so pass an expression without side effects. Handle calls
// carry no volume argument; the file or search handle comes first.
#define HCALL(v, slot, ...) ((v)->filt.slot ? (v)->filt.slot(__VA_ARGS__) : (v)->base.slot(__VA_ARGS__))

PLAT_PROCESS_IDENTITY Caller() { return t_hasCaller ? t_caller : SelfIdentity(); }
// The layers' open and search calls take the calling process as a HANDLE; here that is the pid
// itself widened to a handle, not an opened object.
HANDLE CallerHandle() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(Caller().pid)); }
// Process ids are reused, so the start time is compared too; otherwise a new process could be
// taken for the owner of an ended one's files.
bool SameProcess(const PLAT_PROCESS_IDENTITY& a, const PLAT_PROCESS_IDENTITY& b) {
  return a.pid == b.pid && a.startTime == b.startTime;
}

// Blanks around an item are trimmed and empty items dropped: "a; ;b" split at ';' gives "a" and
// "b". The last item needs no separator, because the end of the string closes it and moves pos
// past the size.
std::vector<std::string> SplitList(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(sep, pos);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(pos, end - pos);
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    pos = end + 1;
  }
  return out;
}

// The ROM trees of the root volume, from the device setting.
std::vector<std::u16string> RomPaths() {
  std::vector<std::u16string> rom;
  for (const std::string& p : SplitList(PlatSettingString(kSettingRomPaths, ""), ';')) rom.push_back(ToUtf16(p));
  return rom;
}

// Loads the registered filter and hooks it over the base layer. Outside the manager lock:
// HookVolume may call the platform.
void HookFilter(Volume* v) {
  const FsHostOps& ops = HostOps();
  // Stored before anything can fail. The status text can then show a filter that did not load, and
  // OpVolumesChanged, which compares this name, leaves a failed filter alone until its
  // registration changes.
  v->filterName = ops.registeredFilter(v->mount);
  if (v->filterName.empty()) return;
  HMODULE mod = ops.loadLibrary(v->filterName.c_str());
  if (!mod) {
    std::fprintf(stderr, "qnzplat: filter %s for volume %s could not be loaded (error %u)\n",
                 ToUtf8(v->filterName).c_str(), v->mount.empty() ? "\\" : ToUtf8(v->mount).c_str(), GetLastError());
    return;
  }
  auto hook = reinterpret_cast<PFN_FSD_HookVolume>(ops.procAddress(mod, u"HookVolume"));
  auto unhook = reinterpret_cast<PFN_FSD_UnhookVolume>(ops.procAddress(mod, u"UnhookVolume"));
  // Both entry points are required: without UnhookVolume, the context that the hook creates could
  // not be taken down at unmount.
  if (!hook || !unhook) {
    ops.freeLibrary(mod);
    return;
  }
  FSD_NEXT_LAYER filt{};
  // Views the fields after the volume pointer as an array of function pointers, which holds as
  // long as the structure is one pointer followed by nothing but function slots.
  auto** slots = reinterpret_cast<FARPROC*>(reinterpret_cast<char*>(&filt) + sizeof(PVOLUME));
  // A name lookup may find a same-named function of a library the filter links (the
  // platform's own CreateFileW): only functions inside the filter's object count.
  Dl_info own{};
  void* ownBase = ::dladdr(reinterpret_cast<void*>(hook), &own) ? own.dli_fbase : nullptr;
  for (size_t i = 0; i < kSlotCount; ++i) {
    FARPROC p = ops.procAddress(mod, kSlotNames[i]);
    Dl_info at{};
    // A slot that is cleared here sends its calls straight to the base layer.
    if (p && (!::dladdr(reinterpret_cast<void*>(p), &at) || at.dli_fbase != ownBase)) p = nullptr;
    slots[i] = p;
  }
  // The filter receives the address of the base table inside the Volume. The record is allocated
  // once and never moved, so that address stays good while the filter is hooked.
  PVOLUME ctx = hook(v->id, &v->base);
  if (!ctx) {
    ops.freeLibrary(mod);
    return;
  }
  // The exports take effect only after the hook accepted the volume. On each earlier return
  // v->filt is still all null, so the volume works unfiltered.
  filt.volume = ctx;
  v->filt = filt;
  v->module = mod;
  v->unhook = unhook;
}

// Builds a volume completely, filter included, but does not list it. Requests cannot be routed to
// it until the caller puts it into m.volumes.
std::shared_ptr<Volume> MakeVolume(Manager& m, const std::u16string& mount, const std::string& hostDir,
                                   const std::vector<std::u16string>& rom) {
  auto v = std::make_shared<Volume>();
  {
    std::lock_guard<std::mutex> g(m.lock);
    v->id = m.nextVolume++;
    // Entered before the hook runs, because HookVolume may already ask FSDMGR_GetVolumeInfo about
    // this id.
    m.mounts[v->id] = mount;
  }
  v->mount = mount;
  // Drops the leading backslash: "\Storage Card" becomes "Storage Card", the form that Route
  // compares with a path's first component.
  v->name = mount.empty() ? u"" : mount.substr(1);
  v->hostDir = hostDir;
  v->baseVolume = BaseVolumeCreate(hostDir, rom, uint32_t(0x51AE0000u + v->id));
  BaseFillNextLayer(v->baseVolume, &v->base);
  HookFilter(v.get());
  return v;
}

// Removes a volume from use: waits until no call is in flight on it, closes the files and
// searches still open on it, then unhooks its filter.
void Unmount(Manager& m, const std::shared_ptr<Volume>& v) {
  std::vector<std::shared_ptr<MFile>> files;
  std::vector<std::shared_ptr<MSearch>> searches;
  {
    std::unique_lock<std::mutex> g(m.lock);
    // Leaving the list comes first, so that Route can no longer pick the volume and add new uses
    // while we wait.
    for (auto it = m.volumes.begin(); it != m.volumes.end(); ++it) {
      if (*it == v) {
        m.volumes.erase(it);
        break;
      }
    }
    // The wait returns with the lock held, and both tables are swept before it is released. A
    // request therefore cannot claim one of these entries between the count reaching zero and its
    // removal.
    m.quiet.wait(g, [&] { return v->inflight == 0; });
    for (auto it = m.files.begin(); it != m.files.end();) {
      if (it->second->vol == v) {
        files.push_back(it->second);
        it = m.files.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = m.searches.begin(); it != m.searches.end();) {
      if (it->second->vol == v) {
        searches.push_back(it->second);
        it = m.searches.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& f : files) {
    // A filter may ask FSDMGR_GetCallerIdentity during the close; it should see the process that
    // opened the file, not the one that caused the unmount.
    CallerScope as(f->owner);
    HCALL(v, CloseFile, f->top);
  }
  for (auto& s : searches) {
    if (s->top) HCALL(v, FindClose, s->top);
  }
  // The order matters: files and searches are closed while the filter is still hooked, the
  // filter's code stays loaded until its unhook returns, and the base layer goes last because the
  // filter was given pointers into it.
  if (v->unhook) v->unhook(v->filt.volume);
  if (v->module) HostOps().freeLibrary(v->module);
  v->filt = FSD_NEXT_LAYER{};
  v->module = nullptr;
  v->unhook = nullptr;
  BaseVolumeDestroy(v->baseVolume);
  v->baseVolume = nullptr;
  std::lock_guard<std::mutex> g(m.lock);
  // The id stays known until now so that the filter could still query its volume while unhooking.
  m.mounts.erase(v->id);
}

bool ValidCardName(const std::u16string& n) {
  // A card name becomes one path component on the device and, by default, a host directory name.
  // Separators, wildcards, colons, control characters and the two dot names would break one or the
  // other.
  if (n.empty() || n.size() > kMaxCardNameUnits) return false;
  for (char16_t c : n) {
    if (c < 32 || c == u'\\' || c == u'/' || c == u'*' || c == u'?' || c == u':') return false;
  }
  return n != u"." && n != u"..";
}

// Mounts and unmounts storage cards after the device setting changed.
void RefreshCards(Manager& m, bool force) {
  std::string text = PlatSettingString(kSettingCards, "");
  std::vector<std::pair<std::u16string, std::string>> wanted;
  {
    std::lock_guard<std::mutex> g(m.lock);
    // Requests call this without force, so an unchanged setting costs one text comparison. A
    // forced call goes on to check the mounted cards against the setting even when the text is the
    // same.
    if (!force && text == m.cardsText) return;
    m.cardsText = text;
  }
  for (const std::string& item : SplitList(text, ';')) {
    // "Card A=/mnt/a" gives the name "Card A" and the directory "/mnt/a", cut at the first '='.
    // Without '=', find answers npos, the whole item is the name and the directory falls back to
    // one below the device's cards folder.
    size_t eq = item.find('=');
    std::u16string name = ToUtf16(item.substr(0, eq));
    std::string dir = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    while (!name.empty() && name.back() == u' ') name.pop_back();
    // A bad item is skipped alone; the remaining items still mount, up to kMaxCards.
    if (!ValidCardName(name) || wanted.size() >= kMaxCards) continue;
    if (dir.empty()) dir = m.deviceDir + "/cards/" + ToUtf8(name);
    if (!PlatIsDir(dir) && PlatMakeDirs(dir) != 0) continue;
    wanted.emplace_back(u"\\" + name, dir);
  }
  std::vector<std::shared_ptr<Volume>> gone;
  {
    std::lock_guard<std::mutex> g(m.lock);
    // Starts at 1 because entry 0 is the root. A card stays only if name and host directory both
    // match, so a card pointed at another directory is unmounted here and mounted anew below.
    for (size_t i = 1; i < m.volumes.size(); ++i) {
      bool keep = false;
      for (auto& w : wanted) keep = keep || (NameEquals(w.first, m.volumes[i]->mount) && w.second == m.volumes[i]->hostDir);
      if (!keep) gone.push_back(m.volumes[i]);
    }
  }
  // Unmount takes the manager lock itself, hence the separate list gathered above.
  for (auto& v : gone) Unmount(m, v);
  for (auto& w : wanted) {
    bool have = false;
    {
      std::lock_guard<std::mutex> g(m.lock);
      // This also settles duplicates in the setting: with "A=/x;A=/y" the second item finds A
      // already mounted and is ignored.
      for (auto& v : m.volumes) have = have || NameEquals(v->mount, w.first);
    }
    if (have) continue;
    auto v = MakeVolume(m, w.first, w.second, {});
    std::lock_guard<std::mutex> g(m.lock);
    m.volumes.push_back(v);
  }
}

// Takes the manager lock itself, so it must be called without it; each caller holds a mutex of its
// own around the call.
void ShutdownLocked(Manager& m) {
  std::vector<std::shared_ptr<Volume>> all;
  {
    std::lock_guard<std::mutex> g(m.lock);
    // Reverse order takes the cards down before the root.
    all.assign(m.volumes.rbegin(), m.volumes.rend());
    // Cleared before unmounting, so a request arriving meanwhile goes to EnsureReady and does not
    // take the shrinking table for a complete one.
    m.ready = false;
  }
  for (auto& v : all) Unmount(m, v);
  std::lock_guard<std::mutex> g(m.lock);
  m.volumes.clear();
  m.cardsText.clear();
}

// Brings the volume table up for the attached device (again after a change of device).
DWORD EnsureReady(Manager& m) {
  std::string dir = PlatDeviceDirString();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  {
    std::lock_guard<std::mutex> g(m.lock);
    // The usual way out once the table stands for the attached device.
    if (m.ready && m.deviceDir == dir) return 0;
  }
  // A nested request can come from a filter being hooked by this very thread, which already owns
  // initLock; locking it again would hang. Such a request is answered with an error instead.
  if (t_depth > 1) return ERROR_PATH_NOT_FOUND;
  static std::mutex initLock;
  std::lock_guard<std::mutex> once(initLock);
  {
    std::lock_guard<std::mutex> g(m.lock);
    // Another thread may have finished the work while this one waited for initLock.
    if (m.ready && m.deviceDir == dir) return 0;
  }
  // Volumes of a previously attached device are closed before the new directory is recorded. On
  // the first start there are none, and this does nothing.
  ShutdownLocked(m);
  {
    std::lock_guard<std::mutex> g(m.lock);
    m.deviceDir = dir;
  }
  auto root = MakeVolume(m, u"", dir + "/fs", RomPaths());
  {
    std::lock_guard<std::mutex> g(m.lock);
    // The root must be entry 0: Route falls back to it, and the card loops start at 1.
    m.volumes.assign(1, root);
    // Set before the cards are mounted, so a card filter that makes file requests from its hook
    // finds a working root.
    m.ready = true;
  }
  RefreshCards(m, true);
  return 0;
}

// A volume held in use for the length of one call: while a hold lives, Unmount waits for
// it. Holds are made only by routing and claiming, which count the use under the lock.
class VolumeHold {
 public:
  VolumeHold() = default;
  ~VolumeHold() { Drop(); }
  // A moved-from shared_ptr is empty, which makes Drop do nothing for the old object. That is what
  // lets holds be moved around while the manager lock is held.
  VolumeHold(VolumeHold&& o) noexcept : m_(o.m_), v_(std::move(o.v_)) { o.m_ = nullptr; }
  VolumeHold& operator=(VolumeHold&& o) noexcept {
    if (this != &o) {
      Drop();
      m_ = o.m_;
      v_ = std::move(o.v_);
      o.m_ = nullptr;
    }
    return *this;
  }
  VolumeHold(const VolumeHold&) = delete;
  VolumeHold& operator=(const VolumeHold&) = delete;
  Volume* operator->() const { return v_.get(); }
  Volume* get() const { return v_.get(); }
  const std::shared_ptr<Volume>& shared() const { return v_; }

  // Under the manager lock: one more use of the volume.
  static VolumeHold TakeLocked(Manager& m, const std::shared_ptr<Volume>& v) {
    VolumeHold h;
    ++v->inflight;
    h.m_ = &m;
    h.v_ = v;
    return h;
  }

 private:
  void Drop() {
    if (!v_) return;
    // Dropping a live hold locks the manager, so a hold must outlive any lock guard in the same
    // scope: declare the hold first and the guard after it.
    std::lock_guard<std::mutex> g(m_->lock);
    if (--v_->inflight == 0) m_->quiet.notify_all();
    v_.reset();
  }
  Manager* m_ = nullptr;
  std::shared_ptr<Volume> v_;
};

// A routed device path: the volume it lies on, held, and the path inside that volume; or
// the error that answers the request.
struct Routed {
  VolumeHold vol;
  std::u16string rel;
  DWORD error = 0;
};

// Picks the volume of a full device path and the path inside it.
Routed Route(Manager& m, const std::u16string& full) {
  // With a card named "Storage Card", "\Storage Card\a.txt" has its first component at 1 to 12, so
  // the card is picked and rel becomes "\a.txt"; "\Storage Card" alone gives "\". A path that
  // names no card goes to the root whole, and "a.txt" gains a leading backslash.
  Routed r;
  if (full.size() > kMaxPathUnits) {
    r.error = ERROR_FILENAME_EXCED_RANGE;
    return r;
  }
  size_t b = full.find_first_not_of(u"\\/");
  std::u16string first;
  size_t end = full.size();
  if (b != std::u16string::npos) {
    end = full.find_first_of(u"\\/", b);
    if (end == std::u16string::npos) end = full.size();
    first = full.substr(b, end - b);
  }
  std::lock_guard<std::mutex> g(m.lock);
  // The table is empty while the device is being shut down or brought up again.
  if (m.volumes.empty()) {
    r.error = ERROR_PATH_NOT_FOUND;
    return r;
  }
  const std::shared_ptr<Volume>* pick = &m.volumes[0];
  if (full.empty() || (full[0] != u'\\' && full[0] != u'/')) r.rel.push_back(u'\\');
  r.rel.append(full);
  for (size_t i = 1; i < m.volumes.size() && !first.empty(); ++i) {
    if (NameEquals(m.volumes[i]->name, first)) {
      pick = &m.volumes[i];
      r.rel.assign(full, end, std::u16string::npos);
      if (r.rel.empty()) r.rel.push_back(u'\\');
      break;
    }
  }
  // Counted under the same lock as the choice, so Unmount cannot finish between picking the volume
  // and using it.
  r.vol = VolumeHold::TakeLocked(m, *pick);
  return r;
}

// Holds for an empty string as well as for a string of separators; OpFindFirst relies on the empty
// case.
bool IsVolumeRoot(const std::u16string& rel) { return rel.find_first_not_of(u"\\/") == std::u16string::npos; }
bool IsCardRoot(const Routed& r) { return !r.vol->mount.empty() && IsVolumeRoot(r.rel); }

template <typename T>
void PutData(FsReply* rp, const T& v) {
  rp->data.assign(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + sizeof v);
}

// An open file or search looked up by id, with its volume held.
template <typename T>
struct Claimed {
  std::shared_ptr<T> entry;
  VolumeHold vol;
};

// Looks up an open file or search and holds its volume; with `take` the entry also leaves
// the table. No entry when the id is unknown.
template <typename T>
Claimed<T> Claim(Manager& m, std::map<uint64_t, std::shared_ptr<T>>& table, uint64_t id, bool take) {
  Claimed<T> c;
  std::lock_guard<std::mutex> g(m.lock);
  auto it = table.find(id);
  if (it == table.end()) return c;
  c.entry = it->second;
  // The lookup and the hold share one locked section. While an entry is in the table its volume is
  // still mounted, so the hold taken here is on a usable volume.
  c.vol = VolumeHold::TakeLocked(m, c.entry->vol);
  if (take) table.erase(it);
  return c;
}

// Under the manager lock: takes out of the table every entry the process owns, each with
// its volume held.
template <typename T>
std::vector<Claimed<T>> TakeOwnedLocked(Manager& m, std::map<uint64_t, std::shared_ptr<T>>& table,
                                        const PLAT_PROCESS_IDENTITY& process) {
  std::vector<Claimed<T>> out;
  for (auto it = table.begin(); it != table.end();) {
    if (SameProcess(it->second->owner, process)) {
      Claimed<T> c;
      c.entry = it->second;
      c.vol = VolumeHold::TakeLocked(m, c.entry->vol);
      out.push_back(std::move(c));
      it = table.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// A layer may fail without setting an error. Passing on 0 would make the failure look like success
// to code that tests the error, so a fallback replaces it.
DWORD LastErrorOr(DWORD fallback) { return GetLastError() ? GetLastError() : fallback; }

// Moves the layer's file pointer to an absolute offset.
BOOL SeekTo(Volume* v, PFILE f, uint64_t at) {
  // Offset 0x180000000 is split into a high half of 1 and a low half of 0x80000000, which is
  // negative as a LONG but keeps its bits.
  LONG high = LONG(at >> 32);
  // The invalid value is also a legitimate low half, as at offset 0x1FFFFFFFF, so the last error
  // decides whether the seek failed. Handlers clear it beforehand for this reason.
  return HCALL(v, SetFilePointer, f, LONG(DWORD(at)), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
         GetLastError() == 0;
}

BOOL WriteAt(Volume* v, PFILE f, const void* data, DWORD n, uint64_t at, DWORD* done) {
  // The positioned call is used when the filter exports it, or when it exports neither kind and
  // the base serves both. A filter with WriteFile alone gets a seek and a plain write; the
  // positioned call would go straight to the base and the filter would not see the data.
  if (v->filt.WriteFileWithSeek || !v->filt.WriteFile)
    return HCALL(v, WriteFileWithSeek, f, data, n, done, nullptr, DWORD(at), DWORD(at >> 32));
  return SeekTo(v, f, at) && HCALL(v, WriteFile, f, data, n, done, nullptr);
}

BOOL ReadAt(Volume* v, PFILE f, void* data, DWORD n, uint64_t at, DWORD* done) {
  // The same choice as in WriteAt, made for the read pair: a filter that handles only ReadFile
  // must still see each read.
  if (v->filt.ReadFileWithSeek || !v->filt.ReadFile)
    return HCALL(v, ReadFileWithSeek, f, data, n, done, nullptr, DWORD(at), DWORD(at >> 32));
  return SeekTo(v, f, at) && HCALL(v, ReadFile, f, data, n, done, nullptr);
}

// Copies one file through the dispatch: open-for-read of the source, create, write and
// close of the destination (so both volumes' filters see their part).
// Both volumes are routed and held by the caller.
DWORD CopyRouted(Volume* sv, const std::u16string& srel, Volume* dv, const std::u16string& drel, DWORD disposition) {
  // Read once for two uses: to refuse directories now and to carry the attributes over to the
  // finished copy.
  DWORD attrs = VCALL(sv, GetFileAttributesW, srel.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  HANDLE s = VCALL(sv, CreateFileW, CallerHandle(), srel.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                   OPEN_EXISTING, 0, nullptr);
  if (s == INVALID_HANDLE_VALUE) return GetLastError();
  PFILE sf = reinterpret_cast<PFILE>(s);
  HANDLE d = VCALL(dv, CreateFileW, CallerHandle(), drel.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  if (d == INVALID_HANDLE_VALUE) {
    // Saved before the source is closed, because that call may change the last error.
    DWORD e = GetLastError();
    HCALL(sv, CloseFile, sf);
    return e;
  }
  PFILE df = reinterpret_cast<PFILE>(d);
  std::vector<uint8_t> buf(kCopyChunkBytes);
  DWORD err = 0;
  // The offset advances by what was read, so short reads are fine, and a read of zero bytes marks
  // the end. A file of two and a half full chunks takes three reads with data and a fourth that
  // ends the loop.
  for (uint64_t at = 0;;) {
    DWORD got = 0, put = 0;
    if (!ReadAt(sv, sf, buf.data(), DWORD(buf.size()), at, &got)) {
      err = GetLastError();
      break;
    }
    if (got == 0) break;
    // A write that succeeds but stores fewer bytes counts as a failure, since the copy would have
    // a gap.
    if (!WriteAt(dv, df, buf.data(), got, at, &put) || put != got) {
      err = LastErrorOr(ERROR_WRITE_FAULT);
      break;
    }
    at += got;
  }
  HCALL(sv, CloseFile, sf);
  // Closing the destination can report a late write failure, so its result counts, but an earlier
  // error is kept because it came first.
  if (!HCALL(dv, CloseFile, df) && !err) err = GetLastError();
  if (!err) {
    // A copy of a ROM file is an ordinary file, so the ROM marks are dropped. When nothing but the
    // normal attribute remains, the call is left out; if the call fails, the copy still counts as
    // done.
    DWORD keep = attrs & ~DWORD(FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_ROMMODULE | FILE_ATTRIBUTE_DIRECTORY);
    if (keep != FILE_ATTRIBUTE_NORMAL && keep) VCALL(dv, SetFileAttributesW, drel.c_str(), keep);
  }
  return err;
}

DWORD CopyThrough(Manager& m, const std::u16string& from, const std::u16string& to, DWORD disposition) {
  Routed s = Route(m, from);
  if (s.error) return s.error;
  Routed d = Route(m, to);
  if (d.error) return d.error;
  return CopyRouted(s.vol.get(), s.rel, d.vol.get(), d.rel, disposition);
}

// A move or a delete-and-rename across volumes: copy through the dispatch, then delete.
DWORD CrossVolumeMove(const Routed& s, const Routed& d, bool replace) {
  Volume* sv = s.vol.get();
  Volume* dv = d.vol.get();
  DWORD attrs = VCALL(sv, GetFileAttributesW, s.rel.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError();
  // Only single files can be carried across by copying, so a directory is refused with the error
  // for different devices.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return kErrorNotSameDevice;
  // Checked before copying, because the source has to be deleted at the end.
  if (attrs & FILE_ATTRIBUTE_INROM) return ERROR_ACCESS_DENIED;
  // The two uses need opposite states: a move wants the destination absent, a replacement wants it
  // present.
  DWORD dattrs = VCALL(dv, GetFileAttributesW, d.rel.c_str());
  if (!replace && dattrs != INVALID_FILE_ATTRIBUTES) return ERROR_ALREADY_EXISTS;
  if (replace && dattrs == INVALID_FILE_ATTRIBUTES) return GetLastError();
  // CREATE_NEW repeats the test for an existing destination at the moment of creation. A file that
  // appeared since the check gives ERROR_FILE_EXISTS, mapped below to the code the check itself
  // answers.
  DWORD err = CopyRouted(sv, s.rel, dv, d.rel, replace ? CREATE_ALWAYS : CREATE_NEW);
  if (err) return err == ERROR_FILE_EXISTS ? DWORD(ERROR_ALREADY_EXISTS) : err;
  if (!VCALL(sv, DeleteFileW, s.rel.c_str())) {
    err = GetLastError();
    // If the source cannot be deleted, a move takes its copy back so that the file does not exist
    // twice. A replacement has already overwritten the old destination, and deleting it would
    // restore nothing.
    if (!replace) VCALL(dv, DeleteFileW, d.rel.c_str());
    return err;
  }
  return 0;
}

// Adds a folder entry for each card whose name matches, and notes the name so that a real root
// folder of that name is not listed a second time.
void CardEntries(Manager& m, const std::u16string& pattern, MSearch* s) {
  std::lock_guard<std::mutex> g(m.lock);
  for (size_t i = 1; i < m.volumes.size(); ++i) {
    const Volume& v = *m.volumes[i];
    if (!WildcardMatch(pattern, v.name)) continue;
    WIN32_FIND_DATAW d;
    // Zeroing supplies the terminator after the copied name and leaves the times at zero when stat
    // fails.
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
    struct stat st {};
    if (::stat(v.hostDir.c_str(), &st) == 0) {
      d.ftLastWriteTime = d.ftCreationTime = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      d.ftLastAccessTime = ToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    }
    // One unit of the name field is kept back for the terminator.
    size_t n = v.name.size() < MAX_PATH - 1 ? v.name.size() : MAX_PATH - 1;
    std::memcpy(d.cFileName, v.name.data(), n * sizeof(WCHAR));
    s->extra.push_back(d);
    s->hide.push_back(v.name);
  }
}

bool Hidden(const MSearch& s, const WIN32_FIND_DATAW& d) {
  if (s.hide.empty()) return false;
  const std::u16string name(d.cFileName);
  for (const auto& h : s.hide)
    if (NameEquals(h, name)) return true;
  return false;
}

// Next entry of a manager search: the layer's entries (without shadowed names), then cards.
BOOL NextEntry(MSearch* s, WIN32_FIND_DATAW* d, bool first, BOOL firstOk) {
  BOOL ok = firstOk;
  while (s->top) {
    if (!first) ok = HCALL(s->vol, FindNextFileW, s->top, d);
    first = false;
    if (!ok) break;
    if (!Hidden(*s, *d)) return TRUE;
  }
  if (!s->extra.empty()) {
    *d = s->extra.front();
    s->extra.erase(s->extra.begin());
    return TRUE;
  }
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

// ---- request handlers: one per operation, each answering in *rp ----

using Handler = void (*)(Manager& m, const FsRequest& rq, FsReply* rp);

void OpOpen(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r = Route(m, rq.str[0]);
  if (r.error) {
    rp->error = r.error;
    return;
  }
  DWORD access = DWORD(rq.arg[0]);
  // Cleared so that BaseLastOpen, asked after the call, cannot name a file from an earlier open.
  BaseResetLastOpen();
  HANDLE h = VCALL(r.vol, CreateFileW, CallerHandle(), r.rel.c_str(), access, DWORD(rq.arg[1]), nullptr,
                   DWORD(rq.arg[2]), DWORD(rq.arg[3]), nullptr);
  // Kept on success too: by the Win32 convention, an open can return a valid handle together with
  // ERROR_ALREADY_EXISTS. A nonzero result is what tells success.
  rp->error = GetLastError();
  if (h == INVALID_HANDLE_VALUE) {
    if (!rp->error) rp->error = ERROR_ACCESS_DENIED;
    return;
  }
  auto f = std::make_shared<MFile>();
  f->vol = r.vol.shared();
  f->top = reinterpret_cast<PFILE>(h);
  f->owner = Caller();
  f->access = access;
  f->path = rq.str[0];
  PFILE b = BaseLastOpen();
  // A direct read descriptor is given only for an open with read access whose base file has the
  // requested path. If a filter redirected the open elsewhere, fd stays -1. The descriptor is a
  // duplicate, so the receiver can close it independently, and a failed duplication also yields
  // -1.
  if ((access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | MAXIMUM_ALLOWED)) && b &&
      NameEquals(BaseFilePath(b), r.rel))
    rp->fd = ::fcntl(BaseFileDescriptor(b), F_DUPFD_CLOEXEC, 0);
  // Declared after r, so it is released before r drops its hold, which needs the same lock.
  std::lock_guard<std::mutex> g(m.lock);
  rp->result = m.nextId++;
  m.files[rp->result] = f;
}

void OpClose(Manager& m, const FsRequest& rq, FsReply* rp) {
  // Taking the entry out at once means that a second close of the same id, even a simultaneous
  // one, finds nothing and the layer's file is not closed twice.
  Claimed<MFile> f = Claim(m, m.files, rq.arg[0], true);
  if (!f.entry) {
    rp->error = ERROR_INVALID_HANDLE;
    return;
  }
  CallerScope as(f.entry->owner);
  if (HCALL(f.vol, CloseFile, f.entry->top)) {
    rp->result = 1;
    return;
  }
  rp->error = GetLastError();
  std::lock_guard<std::mutex> g(m.lock);  // a failed close keeps the file for another try
  // The hold is still alive here, so an unmount waiting for this volume has not swept the table
  // yet and will find the returned entry.
  m.files[rq.arg[0]] = f.entry;
}

// The open file a handle request names; answers ERROR_INVALID_HANDLE when there is none.
bool ClaimFile(Manager& m, const FsRequest& rq, FsReply* rp, Claimed<MFile>* f) {
  *f = Claim(m, m.files, rq.arg[0], false);
  if (f->entry) return true;
  rp->error = ERROR_INVALID_HANDLE;
  return false;
}

// The end of a handle request: TRUE answers `value`, FALSE the layer's error.
void AnswerCall(BOOL ok, uint64_t value, FsReply* rp) {
  if (ok) rp->result = value;
  else rp->error = LastErrorOr(ERROR_GEN_FAILURE);
}

void OpWrite(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  // The layers count in 32 bits; a larger size would be cut down by the cast below.
  if (rq.data.size() > 0xFFFFFFFFu) {
    rp->error = ERROR_INVALID_PARAMETER;
    return;
  }
  DWORD done = 0;
  // Cleared so that an error left from earlier work is not reported if the layer fails without
  // setting one.
  SetLastError(0);
  BOOL ok = WriteAt(f.vol.get(), f.entry->top, rq.data.data(), DWORD(rq.data.size()), rq.arg[1], &done);
  // The count is reported even when the write fails, so a partial write is visible.
  rp->result = done;
  if (!ok) rp->error = LastErrorOr(ERROR_GEN_FAILURE);
}

void OpRead(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  // Checked before the resize, since the count comes from the request and sets how much memory is
  // allocated.
  if (rq.arg[2] > kMaxReadReplyBytes) {
    rp->error = ERROR_INVALID_PARAMETER;
    return;
  }
  rp->data.resize(size_t(rq.arg[2]));
  DWORD done = 0;
  SetLastError(0);
  BOOL ok = ReadAt(f.vol.get(), f.entry->top, rp->data.data(), DWORD(rq.arg[2]), rq.arg[1], &done);
  // Trims the buffer to what was read; a failed read sends no bytes, although the result still
  // tells the layer's count.
  rp->data.resize(ok ? done : 0);
  rp->result = done;
  if (!ok) rp->error = LastErrorOr(ERROR_GEN_FAILURE);
}

void OpSetEnd(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  SetLastError(0);
  // SetEndOfFile cuts or extends at the file pointer, so the seek must succeed first; the && skips
  // the cut otherwise.
  AnswerCall(SeekTo(f.vol.get(), f.entry->top, rq.arg[1]) && HCALL(f.vol, SetEndOfFile, f.entry->top), 1, rp);
}

void OpGetSize(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  SetLastError(0);
  DWORD high = 0;
  DWORD low = HCALL(f.vol, GetFileSize, f.entry->top, &high);
  // A size of 0x1FFFFFFFF has the same low half as the failure value, so the last error tells the
  // two apart.
  BOOL ok = low != INVALID_FILE_SIZE || GetLastError() == 0;
  rp->result = (uint64_t(high) << 32) | low;
  if (!ok) rp->error = LastErrorOr(ERROR_GEN_FAILURE);
}

void OpGetInfo(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  SetLastError(0);
  BY_HANDLE_FILE_INFORMATION info;
  // The structure is sent as raw bytes, so fields the layer leaves alone go out as zero and not as
  // stack contents.
  std::memset(&info, 0, sizeof info);
  BOOL ok = HCALL(f.vol, GetFileInformationByHandle, f.entry->top, &info);
  if (ok) PutData(rp, info);
  AnswerCall(ok, 1, rp);
}

void OpGetTime(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  SetLastError(0);
  // In the order of the GetFileTime arguments: creation, last access, last write. PutData sends
  // the whole array, and OpSetTime expects the same layout.
  FILETIME t[3];
  std::memset(t, 0, sizeof t);
  BOOL ok = HCALL(f.vol, GetFileTime, f.entry->top, &t[0], &t[1], &t[2]);
  if (ok) PutData(rp, t);
  AnswerCall(ok, 1, rp);
}

void OpSetTime(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  FILETIME t[3];
  // The data must hold three times even when the mask selects fewer.
  if (rq.data.size() != sizeof t) {
    rp->error = ERROR_INVALID_PARAMETER;
    return;
  }
  std::memcpy(t, rq.data.data(), sizeof t);
  uint64_t mask = rq.arg[1];
  SetLastError(0);
  // Bit 0 selects creation, bit 1 last access and bit 2 last write. A mask of 5 sets creation and
  // write and passes null for access, which leaves that time unchanged.
  AnswerCall(HCALL(f.vol, SetFileTime, f.entry->top, (mask & 1) ? &t[0] : nullptr, (mask & 2) ? &t[1] : nullptr,
                   (mask & 4) ? &t[2] : nullptr),
             1, rp);
}

void OpFlush(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MFile> f;
  if (!ClaimFile(m, rq, rp, &f)) return;
  SetLastError(0);
  AnswerCall(HCALL(f.vol, FlushFileBuffers, f.entry->top), 1, rp);
}

// Routes a path request; answers the routing error when it routes nowhere.
bool RouteOrAnswer(Manager& m, const std::u16string& full, Routed* r, FsReply* rp) {
  *r = Route(m, full);
  if (!r->error) return true;
  rp->error = r->error;
  return false;
}

void OpDelete(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  // Inside its volume a card's folder is just "\", so the layer could not tell that a mount point
  // is meant. The handlers that would change it answer for it themselves.
  if (IsCardRoot(r)) {
    rp->error = ERROR_ACCESS_DENIED;
    return;
  }
  SetLastError(0);
  AnswerCall(VCALL(r.vol, DeleteFileW, r.rel.c_str()), 1, rp);
}

void OpMkdir(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  if (IsCardRoot(r)) {
    rp->error = ERROR_ALREADY_EXISTS;
    return;
  }
  SetLastError(0);
  AnswerCall(VCALL(r.vol, CreateDirectoryW, r.rel.c_str(), nullptr), 1, rp);
}

void OpRmdir(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  if (IsCardRoot(r)) {
    rp->error = ERROR_ACCESS_DENIED;
    return;
  }
  SetLastError(0);
  AnswerCall(VCALL(r.vol, RemoveDirectoryW, r.rel.c_str()), 1, rp);
}

void OpGetAttr(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  SetLastError(0);
  DWORD a = VCALL(r.vol, GetFileAttributesW, r.rel.c_str());
  bool ok = a != INVALID_FILE_ATTRIBUTES;
  // The same attributes that CardEntries lists, so a card looks alike in a listing and in a direct
  // query.
  if (ok && IsCardRoot(r)) a = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
  rp->result = a;
  if (!ok) rp->error = LastErrorOr(ERROR_GEN_FAILURE);
}

void OpSetAttr(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  if (IsCardRoot(r)) {
    rp->error = ERROR_ACCESS_DENIED;
    return;
  }
  SetLastError(0);
  AnswerCall(VCALL(r.vol, SetFileAttributesW, r.rel.c_str(), DWORD(rq.arg[0])), 1, rp);
}

// "TOTAL/FREE" in bytes, free no more than total; anything else leaves the host's figures.
bool ParseSpace(const std::string& text, uint64_t* total, uint64_t* free) {
  unsigned long long t = 0, f = 0;
  char extra = 0;
  // The extra character catches trailing text: "100/40" converts two values and passes, "100/40x"
  // converts three and fails, and "40/100" fails because free exceeds total. %llu accepts a minus
  // sign and wraps the value, hence the separate tests for one.
  if (std::sscanf(text.c_str(), "%llu/%llu%c", &t, &f, &extra) != 2 || f > t || text[0] == '-' ||
      text.find("/-") != std::string::npos)
    return false;
  *total = t;
  *free = f;
  return true;
}

void OpDiskFree(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  SetLastError(0);
  ULARGE_INTEGER fr, tot, tf;
  fr.QuadPart = tot.QuadPart = tf.QuadPart = 0;
  BOOL ok = VCALL(r.vol, GetDiskFreeSpaceW, r.rel.c_str(), &fr, &tot, &tf);
  uint64_t total = 0, free = 0;
  // The configured figures replace the layer's only after its call succeeded, so a bad path still
  // answers an error. The root and the cards have separate settings.
  if (ok && ParseSpace(PlatSettingString(r.vol->mount.empty() ? kSettingDiskSpace : kSettingCardSpace, ""), &total,
                       &free)) {
    tot.QuadPart = total;
    fr.QuadPart = tf.QuadPart = free;
  }
  rp->result = fr.QuadPart;
  rp->out[0] = tot.QuadPart;
  rp->out[1] = tf.QuadPart;
  if (!ok) rp->error = LastErrorOr(ERROR_GEN_FAILURE);
}

// Move (str0 -> str1) and delete-and-rename (str1 replaces str0).
void MoveOrReplace(Manager& m, const FsRequest& rq, FsReply* rp, bool replace) {
  Routed a, b;
  if (!RouteOrAnswer(m, rq.str[0], &a, rp) || !RouteOrAnswer(m, rq.str[1], &b, rp)) return;
  if (IsCardRoot(a) || IsCardRoot(b)) {
    rp->error = ERROR_ACCESS_DENIED;
    return;
  }
  SetLastError(0);
  // Both paths are held, so comparing the volume pointers is enough to tell whether one layer can
  // do the whole operation.
  if (a.vol.get() == b.vol.get()) {
    BOOL ok = replace ? VCALL(a.vol, DeleteAndRenameFileW, a.rel.c_str(), b.rel.c_str())
                      : VCALL(a.vol, MoveFileW, a.rel.c_str(), b.rel.c_str());
    if (!ok) rp->error = LastErrorOr(ERROR_GEN_FAILURE);
  } else {
    // In a replacement str1 is the source and str0 the destination, so the two change places for
    // CrossVolumeMove.
    rp->error = replace ? CrossVolumeMove(b, a, true) : CrossVolumeMove(a, b, false);
  }
  rp->result = rp->error == 0;
}

void OpMove(Manager& m, const FsRequest& rq, FsReply* rp) { MoveOrReplace(m, rq, rp, false); }
void OpDeleteAndRename(Manager& m, const FsRequest& rq, FsReply* rp) { MoveOrReplace(m, rq, rp, true); }

void OpCopy(Manager& m, const FsRequest& rq, FsReply* rp) {
  // A nonzero argument asks to fail on an existing destination, which CREATE_NEW does; otherwise
  // the destination is overwritten.
  rp->error = CopyThrough(m, rq.str[0], rq.str[1], rq.arg[0] ? CREATE_NEW : CREATE_ALWAYS);
  rp->result = rp->error == 0;
}

// Answers the entries of a search that follow `first` (already in rp->data), up to one
// batch; a search that ended within it is closed here and marked done (out[0] 1), so the
// program needs no further call for it.
bool FillBatch(MSearch* s, Volume* v, FsReply* rp) {
  WIN32_FIND_DATAW d;
  // Measured in bytes already in the reply, so the entry that OpFindFirst stored counts towards
  // the first batch.
  while (rp->data.size() < kSearchBatchEntries * sizeof d) {
    std::memset(&d, 0, sizeof d);
    if (!NextEntry(s, &d, false, FALSE)) {
      if (s->top) HCALL(v, FindClose, s->top);
      // Cleared so that neither a later close nor an unmount closes the layer's search again.
      s->top = 0;
      rp->out[0] = 1;
      return true;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&d);
    rp->data.insert(rp->data.end(), p, p + sizeof d);
  }
  return false;
}

void OpFindFirst(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  auto s = std::make_shared<MSearch>();
  s->vol = r.vol.shared();
  s->owner = Caller();
  size_t cut = r.rel.find_last_of(u"\\/");
  // "\*.*" splits into an empty folder and "*.*", so matching cards are added on the root volume.
  // "\Docs\*" has the folder "\Docs" and gets none.
  std::u16string folder = cut == std::u16string::npos ? u"" : r.rel.substr(0, cut);
  std::u16string last = cut == std::u16string::npos ? r.rel : r.rel.substr(cut + 1);
  // A card's own folder is found as the root's listing shows it.
  const bool cardRoot = IsCardRoot(r);
  if (cardRoot) CardEntries(m, r.vol->name, s.get());
  if (r.vol->mount.empty() && IsVolumeRoot(folder) && !last.empty()) CardEntries(m, last, s.get());
  WIN32_FIND_DATAW d;
  std::memset(&d, 0, sizeof d);
  SetLastError(0);
  // For a card's own folder the layer is not asked, since rel is only "\" there. The search
  // consists of the one entry CardEntries made.
  HANDLE h = cardRoot ? INVALID_HANDLE_VALUE : VCALL(r.vol, FindFirstFileW, CallerHandle(), r.rel.c_str(), &d);
  DWORD err = cardRoot ? DWORD(ERROR_NO_MORE_FILES) : GetLastError();
  // A layer that finds nothing is no failure when a card matched: top stays 0 and the cards alone
  // are listed. Other layer errors end the search even if cards matched.
  if (h != INVALID_HANDLE_VALUE) s->top = reinterpret_cast<PSEARCH>(h);
  else if (s->extra.empty() || (err != ERROR_FILE_NOT_FOUND && err != ERROR_NO_MORE_FILES)) {
    rp->error = err ? err : DWORD(ERROR_FILE_NOT_FOUND);
    return;
  }
  if (!NextEntry(s.get(), &d, true, h != INVALID_HANDLE_VALUE)) {
    if (s->top) HCALL(r.vol, FindClose, s->top);
    rp->error = ERROR_FILE_NOT_FOUND;
    return;
  }
  PutData(rp, d);
  // A search that ended within the first batch is never put in the table; its result stays 0 and
  // there is no id to close.
  if (FillBatch(s.get(), r.vol.get(), rp)) return;
  std::lock_guard<std::mutex> g(m.lock);
  rp->result = m.nextId++;
  m.searches[rp->result] = s;
}

void OpFindNext(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MSearch> s = Claim(m, m.searches, rq.arg[0], false);
  if (!s.entry) {
    rp->error = ERROR_INVALID_HANDLE;
    return;
  }
  bool done = FillBatch(s.entry.get(), s.vol.get(), rp);
  // FillBatch has already closed the layer's search, so only the table entry is left to remove.
  if (done) {
    std::lock_guard<std::mutex> g(m.lock);
    m.searches.erase(rq.arg[0]);
  }
  // Happens when the previous batch was filled by the very last entry: the end had not been
  // noticed then, and this call finds nothing more.
  if (rp->data.empty()) rp->error = ERROR_NO_MORE_FILES;
  else rp->result = 1;
}

void OpFindClose(Manager& m, const FsRequest& rq, FsReply* rp) {
  Claimed<MSearch> s = Claim(m, m.searches, rq.arg[0], true);
  if (!s.entry) {
    rp->error = ERROR_INVALID_HANDLE;
    return;
  }
  // A search made of cards alone, or one whose layer part was already closed, has no handle to
  // close.
  if (s.entry->top) HCALL(s.vol, FindClose, s.entry->top);
  rp->result = 1;
}

uint64_t BlockSizeOf(const std::string& hostDir) {
  struct stat st {};
  return ::stat(hostDir.c_str(), &st) == 0 ? uint64_t(st.st_blksize) : kDefaultBlockBytes;
}

void OpVolumeInfo(Manager& m, const FsRequest& rq, FsReply* rp) {
  Routed r;
  if (!RouteOrAnswer(m, rq.str[0], &r, rp)) return;
  // A volume root needs no lookup; a deeper path must exist before the volume is described.
  if (!IsVolumeRoot(r.rel)) {
    DWORD a = VCALL(r.vol, GetFileAttributesW, r.rel.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      rp->error = GetLastError();
      return;
    }
  }
  const Volume& v = *r.vol.get();
  rp->result = 1;
  rp->out[0] = v.mount.empty() ? 0 : 1;  // removable
  rp->out[1] = BlockSizeOf(v.hostDir);
  // The mount folder goes out without a terminator, its length given by the data size; for the
  // root the data is empty.
  rp->data.assign(reinterpret_cast<const uint8_t*>(v.mount.data()),
                  reinterpret_cast<const uint8_t*>(v.mount.data() + v.mount.size()));
}

void OpCards(Manager& m, const FsRequest&, FsReply* rp) {
  std::lock_guard<std::mutex> g(m.lock);
  for (size_t i = 1; i < m.volumes.size(); ++i) {
    const std::u16string& n = m.volumes[i]->name;
    const auto* p = reinterpret_cast<const uint8_t*>(n.c_str());
    // The extra unit is the terminator that c_str guarantees; it separates the names in the reply.
    rp->data.insert(rp->data.end(), p, p + (n.size() + 1) * sizeof(char16_t));
  }
  rp->result = m.volumes.size() - 1;
}

void OpVolumesChanged(Manager& m, const FsRequest&, FsReply* rp) {
  if (t_depth > 1) {  // from inside an entry point: unmounting would wait for that very call
    rp->error = ERROR_BUSY;
    return;
  }
  RefreshCards(m, true);
  // Volumes whose registered filter changed are mounted again.
  std::vector<std::shared_ptr<Volume>> all;
  {
    std::lock_guard<std::mutex> g(m.lock);
    // A copy is walked because unmounting and mounting change m.volumes during the loop.
    all = m.volumes;
  }
  for (auto& v : all) {
    if (HostOps().registeredFilter(v->mount) == v->filterName) continue;
    bool isRoot = v->mount.empty();
    std::vector<std::u16string> rom;
    if (isRoot) rom = RomPaths();
    // The old filter is unhooked and the base volume destroyed before a new one is built on the
    // same directory. Files and searches open on the volume are closed by this.
    Unmount(m, v);
    auto nv = MakeVolume(m, v->mount, v->hostDir, rom);
    std::lock_guard<std::mutex> g(m.lock);
    // The root returns to the front, where Route expects it; the order of the cards does not
    // matter.
    if (isRoot) m.volumes.insert(m.volumes.begin(), nv);
    else m.volumes.push_back(nv);
  }
  rp->result = 1;
}

void OpStatus(Manager&, const FsRequest&, FsReply* rp) {
  std::string text = ManagerStatusText();
  rp->data.assign(text.begin(), text.end());
  rp->result = 1;
}

struct OpRow {
  uint32_t op;
  Handler run;  // null: not a manager request (the host answers it, or nobody)
};

// One row per operation, in operation order.
constexpr OpRow kHandlers[] = {
    {kOpHello, nullptr},        {kOpOpen, OpOpen},
    {kOpClose, OpClose},        {kOpWrite, OpWrite},
    {kOpSetEnd, OpSetEnd},      {kOpGetSize, OpGetSize},
    {kOpGetInfo, OpGetInfo},    {kOpGetTime, OpGetTime},
    {kOpSetTime, OpSetTime},    {kOpFlush, OpFlush},
    {kOpDelete, OpDelete},      {kOpMove, OpMove},
    {kOpDeleteAndRename, OpDeleteAndRename},
    {kOpCopy, OpCopy},          {kOpMkdir, OpMkdir},
    {kOpRmdir, OpRmdir},        {kOpGetAttr, OpGetAttr},
    {kOpSetAttr, OpSetAttr},    {kOpFindFirst, OpFindFirst},
    {kOpFindNext, OpFindNext},  {kOpFindClose, OpFindClose},
    {kOpDiskFree, OpDiskFree},  {kOpVolumeInfo, OpVolumeInfo},
    {kOpCards, OpCards},        {kOpVolumesChanged, OpVolumesChanged},
    {kOpStatus, OpStatus},      {kOpShutdown, nullptr},
    {kOpPersist, nullptr},      {kOpRead, OpRead},
    {kOpCloseQuiet, OpClose},
};
constexpr size_t kHandlerCount = sizeof kHandlers / sizeof kHandlers[0];

// Checked at compile time, because Execute uses op - kOpHello as the row index: an operation added
// without its row, or in another place, would otherwise run the wrong handler.
constexpr bool RowsInOpOrder() {
  for (size_t i = 0; i < kHandlerCount; ++i)
    if (kHandlers[i].op != kOpHello + i) return false;
  return kHandlerCount == kOpLast - kOpHello;
}
static_assert(RowsInOpOrder(), "one handler row per operation, in order");

void Execute(Manager& m, const FsRequest& rq, FsReply* rp) {
  // The range test comes before the indexing, so an unknown code and an operation with a null row
  // both end in ERROR_INVALID_FUNCTION.
  Handler run = rq.op >= kOpHello && rq.op < kOpLast ? kHandlers[rq.op - kOpHello].run : nullptr;
  if (!run) {
    rp->error = ERROR_INVALID_FUNCTION;
    return;
  }
  DWORD e = EnsureReady(m);
  if (rq.op == kOpStatus) {  // the state is told even when the device is not ready
    run(m, rq, rp);
    return;
  }
  if (e) {
    rp->error = e;
    return;
  }
  // Only an outermost request looks for changed cards. A nested one may run while its outer
  // request holds a volume, and unmounting that volume would wait for itself. kOpVolumesChanged
  // does its own forced refresh.
  if (t_depth == 1 && rq.op != kOpVolumesChanged) RefreshCards(m, false);
  run(m, rq, rp);
}

}  // namespace


// The previous caller is saved together with its flag, so scopes can nest and an inner one gives
// the outer caller back. Scopes must end on the thread that made them.
CallerScope::CallerScope(const PLAT_PROCESS_IDENTITY& caller) : saved_(t_caller), hadSaved_(t_hasCaller) {
  t_caller = caller;
  t_hasCaller = true;
}

CallerScope::~CallerScope() {
  t_caller = saved_;
  t_hasCaller = hadSaved_;
}

PLAT_PROCESS_IDENTITY IdentityOfPid(DWORD pid) {
  PLAT_PROCESS_IDENTITY id{};
  // A process that ended has no start time: it matches no live caller.
  if (!HostOps().processIdentity(pid, &id)) {
    id.pid = pid;
    id.startTime = 0;
  }
  return id;
}

PLAT_PROCESS_IDENTITY SelfIdentity() {
  static std::atomic<DWORD> cachedPid{0};
  static PLAT_PROCESS_IDENTITY cached{};
  DWORD pid = DWORD(::getpid());
  // The cache is keyed by pid, so a child made by fork looks its own identity up instead of using
  // its parent's.
  if (cachedPid.load() == pid) return cached;
  PLAT_PROCESS_IDENTITY id{};
  if (!HostOps().currentIdentity(&id)) id = IdentityOfPid(pid);
  cached = id;
  cachedPid.store(pid);
  return id;
}

void ManagerExecute(const FsRequest& rq, FsReply* rp) {
  ++t_depth;
  // Handlers and layers change the last error freely. The answer travels in rp->error, so the
  // thread's own value is put back afterwards.
  DWORD saved = GetLastError();
  Execute(M(), rq, rp);
  SetLastError(saved);
  --t_depth;
}

void ManagerProcessGone(const PLAT_PROCESS_IDENTITY& process) {
  Manager& m = M();
  std::vector<Claimed<MFile>> files;
  std::vector<Claimed<MSearch>> searches;
  {
    std::lock_guard<std::mutex> g(m.lock);
    // Both tables are emptied of the process's entries in one locked section, with each volume
    // held. The closes then run without the lock, and an unmount waits until they are finished.
    files = TakeOwnedLocked(m, m.files, process);
    searches = TakeOwnedLocked(m, m.searches, process);
  }
  for (auto& f : files) {
    CallerScope as(process);
    // The result is not used: the owner is gone, so nobody could try the close again.
    HCALL(f.vol, CloseFile, f.entry->top);
  }
  for (auto& s : searches) {
    if (s.entry->top) HCALL(s.vol, FindClose, s.entry->top);
  }
}

void ManagerShutdown() {
  // Lets one shutdown run at a time.
  static std::mutex once;
  std::lock_guard<std::mutex> g(once);
  ShutdownLocked(M());
}

std::string ManagerStatusText() {
  Manager& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  std::string out;
  for (const auto& v : m.volumes) {
    out += "volume " + (v->mount.empty() ? std::string("\\") : ToUtf8(v->mount)) + " -> " + v->hostDir;
    // A filter name without a module means that loading or hooking failed and the volume runs on
    // its base layer alone.
    if (!v->filterName.empty()) out += " filter " + ToUtf8(v->filterName) + (v->module ? "" : " (not loaded)");
    out += "\n";
  }
  out += "open files " + std::to_string(m.files.size()) + ", searches " + std::to_string(m.searches.size()) + "\n";
  return out;
}

}  // namespace qnzfs

using namespace qnzfs;

BOOL FSDMGR_GetVolumeInfo(HVOL volume, FSD_VOLUME_INFO* info) {
  if (!info || info->cbSize < sizeof(FSD_VOLUME_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Manager& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // Looks in mounts and not in volumes, so a filter can ask from inside HookVolume, before its
  // volume is listed, and from UnhookVolume, after it has left the list.
  auto it = m.mounts.find(volume);
  if (it == m.mounts.end() || it->second.empty()) {  // the root has no mount folder
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwAttributes = CE_VOLUME_ATTRIBUTE_REMOVABLE;
  info->dwBlockSize = kDefaultBlockBytes;
  // A longer name is cut to kMountFolderUnits, which leaves room for the terminator in the field.
  size_t n = it->second.size() < kMountFolderUnits ? it->second.size() : kMountFolderUnits;
  std::memcpy(info->szMountFolder, it->second.data(), n * sizeof(WCHAR));
  info->szMountFolder[n] = 0;
  SetLastError(0);
  return TRUE;
}

BOOL FSDMGR_GetCallerIdentity(PLAT_PROCESS_IDENTITY* identity) {
  if (!identity) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *identity = Caller();
  return TRUE;
}

BOOL PlatFsDiskIoControl(HDSK disk, DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned,
                         LPOVERLAPPED) {
  // Set first, so each failure below reports zero bytes.
  if (returned) *returned = 0;
  if (code != FSD_IOCTL_DISK_GET_NAME && code != FSD_IOCTL_DISK_GET_NAME_OLD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Manager& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // The disk handle is the same number as the volume id passed to HookVolume, so one map serves
  // both calls.
  auto it = m.mounts.find(disk);
  if (it == m.mounts.end() || it->second.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name = it->second.substr(1);
  // Counts the terminator: "Storage Card" has 12 units, so 13 units or 26 bytes are needed. A
  // smaller buffer is refused and left untouched.
  size_t bytes = (name.size() + 1) * sizeof(WCHAR);
  if (!out || outSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, name.c_str(), bytes);
  if (returned) *returned = DWORD(bytes);
  SetLastError(0);
  return TRUE;
}
