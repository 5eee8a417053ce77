// The attached device: its folder (QNZ_DEVICE), its configuration file and its logs.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sys/device_internal.h"
#include "platform_limits.h"
#include "qnzplat/device.h"
#include "qnzplat/kernel.h"

namespace {

// Finds the device folder, serves its settings from a cache and writes its files and logs. Lookups
// get the folder from PlatDeviceDirString, where a thread's PlatScopedDevice wins over the
// attached device, and then go to PlatReadSettingAt, which reloads device.conf only when its stamp
// differs. Writers replace the file by rename under a lock file and bump a counter that readers of
// other processes see through a shared mapping. g_lock guards the folder and the cache; it is not
// recursive, so the folder must be fetched before a settings read takes it.
std::mutex g_lock;
std::string* g_dir = nullptr;  // never destroyed: used during exit
bool g_envChecked = false;

// Settings cache keyed by the file's identity and change time, parsed once a load.
struct SettingsCache {
  std::string dir;
  std::string path;  // dir + "/device.conf", kept to skip building it every call
  PlatFileStamp stamp;
  std::unordered_map<std::string, std::string> values;
  // The device's write counter (mapped; null when it cannot be), its value at the last
  // look at the file, when that look was and what it found (1 loaded, -1 no file, 0 none).
  const uint32_t* writes = nullptr;
  uint32_t writesSeen = 0;
  uint64_t checkedMs = 0;
  int checked = 0;
};
SettingsCache* g_cache = nullptr;

// Every write through the platform bumps a counter in the first bytes of the settings lock
// file, so readers of every process learn of it without a look at the file.
std::string CounterPath(const std::string& dir) { return dir + "/device.conf.lock"; }
constexpr off_t kCounterBytes = sizeof(uint32_t);

// Returns a read-only view of the counter, or null, in which case readers fall back to looking at
// the file.
const uint32_t* MapWriteCounter(const std::string& dir) {
  int fd = open(CounterPath(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  void* mem = MAP_FAILED;
  // The file must reach four bytes before it is mapped, since touching a page past the end of a
  // file raises SIGBUS. Growing it without the lock loses no count: if a writer has extended it
  // meanwhile, the size is already the one asked for.
  if (fstat(fd, &st) == 0 && (st.st_size >= kCounterBytes || ftruncate(fd, kCounterBytes) == 0))
    mem = mmap(nullptr, (size_t)kCounterBytes, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return mem == MAP_FAILED ? nullptr : (const uint32_t*)mem;
}

// Called by a writer holding the lock file's lock.
void BumpWriteCounter(int lockFd) {
  struct stat st;
  if (fstat(lockFd, &st) != 0 || (st.st_size < kCounterBytes && ftruncate(lockFd, kCounterBytes) != 0)) return;
  uint32_t n = 0;
  if (pread(lockFd, &n, sizeof n, 0) != (ssize_t)sizeof n) n = 0;
  // Readers compare only for inequality, so wrapping from the largest value to 0 does no harm.
  ++n;
  if (pwrite(lockFd, &n, sizeof n, 0) != (ssize_t)sizeof n) return;
}

// Monotonic, so setting the host's clock does not stretch or shorten the recheck interval.
uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

std::string Trim(const std::string& s) {
  // '\r' is in the set so that files with CRLF line ends give the same values.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Every key of a settings text with its value; the last line of a key wins.
void ParseSettings(const std::string& text, std::unordered_map<std::string, std::string>* out) {
  out->clear();
  PlatForEachLine(text, [out](std::string& line) {
    // Overlong lines are skipped whole, not cut, so no partial value is stored.
    if (line.size() > kSettingLineMax) return;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') return;
    // The first '=' divides the line: "mode = a = b" gives key "mode" and value "a = b".
    size_t eq = t.find('=');
    if (eq == std::string::npos) return;
    (*out)[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  });
}

std::string SettingsPath(const std::string& dir) { return dir + "/device.conf"; }

// Refuses characters that would not survive a read back: '=' would end the key early, '#' could
// turn the line into a comment, a line end would split it and outer blanks would be trimmed.
bool ValidKey(const char* key) {
  if (!key || !*key) return false;
  for (const char* p = key; *p; ++p) {
    if (*p == '=' || *p == '\n' || *p == '\r' || *p == '#' || *p == ' ' || *p == '\t') return false;
  }
  return true;
}

}  // namespace

bool PlatIsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int PlatMakeDirs(const std::string& path) {
  if (path.empty()) return -1;
  std::string cur;
  size_t pos = 0;
  // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. An existing prefix
  // is accepted whatever it is, so the check at the end decides whether the path really is a
  // folder.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    pos = next + 1;
  }
  return PlatIsDir(path) ? 0 : -1;
}

// Reads from the descriptor's current position and leaves closing to the caller. On -1, data may
// hold the part read so far.
int PlatReadFd(int fd, std::string* data, size_t maxBytes) {
  data->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The sign is tested before the cast, as -1 would become a huge size. A file of exactly
    // maxBytes passes, because the next read returns 0.
    if (n < 0 || data->size() + (size_t)n > maxBytes) return -1;
    if (n == 0) return 0;
    data->append(buf, (size_t)n);
  }
}

int PlatReadFile(const std::string& path, std::string* data, size_t maxBytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = PlatReadFd(fd, data, maxBytes);
  close(fd);
  return rc;
}

bool PlatFileStamp::Same(int fd) const {
  struct stat st;
  return fd_ >= 0 && fstat(fd, &st) == 0 && Matches(st);
}

int PlatFileStamp::SamePath(const std::string& path) const {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return fd_ >= 0 && Matches(st) ? 1 : 0;
}

// Inode numbers are unique only within one file system, so the device number is compared as well.
bool PlatFileStamp::Matches(const struct stat& st) const {
  return (unsigned long long)st.st_dev == dev_ && (unsigned long long)st.st_ino == ino_ &&
         (long long)st.st_size == size_ && (long long)st.st_mtim.tv_sec == mtimeSec_ &&
         (long long)st.st_mtim.tv_nsec == mtimeNsec_;
}

// Owns fd from here on, even on failure: if fstat fails, fd is closed and no stamp remains, so the
// next SamePath cannot report "same".
void PlatFileStamp::Take(int fd) {
  Forget();
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  fd_ = fd;
  dev_ = (unsigned long long)st.st_dev;
  ino_ = (unsigned long long)st.st_ino;
  size_ = (long long)st.st_size;
  mtimeSec_ = (long long)st.st_mtim.tv_sec;
  mtimeNsec_ = (long long)st.st_mtim.tv_nsec;
}

// The other fields keep their old values; fd_ at -1 is what makes Same and SamePath ignore them.
void PlatFileStamp::Forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

namespace {
// Device folders of this process that are thrown away after use (see PlatDeviceMarkScratch).
std::mutex g_scratchLock;
std::vector<std::string>* g_scratchDirs = new std::vector<std::string>();

bool InScratchDevice(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_scratchLock);
  // The '/' test keeps a sibling out: "/tmp/dev" covers "/tmp/dev/log" but not "/tmp/device/log".
  // Paths are compared as text, so both sides must be in resolved form.
  for (const std::string& d : *g_scratchDirs)
    if (path.size() > d.size() && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/') return true;
  return false;
}
}  // namespace

void PlatMarkScratchDir(const std::string& dir) {
  std::lock_guard<std::mutex> hold(g_scratchLock);
  g_scratchDirs->push_back(dir);
}

int PlatWriteFileAtomic(const std::string& path, const std::string& data, bool durable) {
  if (durable && InScratchDevice(path)) durable = false;  // nothing of it outlives the run
  // The temp file sits beside the target because rename is atomic only within one file system. The
  // pid keeps processes apart, and the address of data separates calls that hold different
  // strings.
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string((unsigned long)(uintptr_t)&data);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    // A signal before any byte is written is no error. A partial write is handled by moving off
    // forward and writing the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return -1;
    }
    off += (size_t)n;
  }
  if ((durable && fdatasync(fd) != 0) || close(fd) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

namespace {
// Points at the dir_ of this thread's innermost PlatScopedDevice, or is null.
thread_local const std::string* t_override = nullptr;
}

// saved_ is declared before dir_, but what counts is that the outer pointer is kept before it is
// replaced. Scopes thus nest like a stack and must end in reverse order. The pointer goes to the
// object's own copy, so the caller's string may go away.
PlatScopedDevice::PlatScopedDevice(const std::string& dir) : saved_(t_override), dir_(dir) { t_override = &dir_; }
PlatScopedDevice::~PlatScopedDevice() { t_override = saved_; }

std::string PlatDeviceDirString() {
  if (t_override) return *t_override;
  std::lock_guard<std::mutex> g(g_lock);
  // The environment is consulted once, and a failed look is remembered too; after that only
  // PlatAttachDevice can set the device.
  if (!g_dir && !g_envChecked) {
    g_envChecked = true;
    const char* env = getenv("QNZ_DEVICE");
    char real[PATH_MAX];
    if (env && *env && realpath(env, real) && PlatIsDir(std::string(real) + "/fs")) g_dir = new std::string(real);
  }
  return g_dir ? *g_dir : std::string();
}

std::string PlatDevicePath(const char* rel) {
  std::string dir = PlatDeviceDirString();
  if (dir.empty()) return dir;
  return dir + "/" + rel;
}

// The first call is made for its effect of reading the environment. The pointer stays valid after
// a later attach, which retires old strings instead of freeing them.
const char* PlatDeviceDir(void) {
  PlatDeviceDirString();
  std::lock_guard<std::mutex> g(g_lock);
  return g_dir ? g_dir->c_str() : nullptr;
}

int PlatAttachDevice(const char* deviceDir) {
  char real[PATH_MAX];
  // A folder counts as a device only if it holds fs. The resolved path is stored, so two spellings
  // of one folder compare equal. The settings cache needs no reset here, because it checks its own
  // folder on each read.
  if (!deviceDir || !realpath(deviceDir, real) || !PlatIsDir(std::string(real) + "/fs")) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  g_envChecked = true;
  if (g_dir && *g_dir == real) return 0;
  // The old string stays alive (callers may hold its c_str()) and reachable.
  static std::vector<std::string*>* retired = new std::vector<std::string*>();
  if (g_dir) retired->push_back(g_dir);
  g_dir = new std::string(real);
  setenv("QNZ_DEVICE", real, 1);  // children inherit the device
  return 0;
}

namespace {
// Settings batch of the calling thread: once checked, the file is not looked at again
// until the outermost batch ends.
struct SettingsBatchState {
  int depth = 0;
  bool checked = false;
};
thread_local SettingsBatchState t_batch;
}  // namespace

PlatSettingsBatch::PlatSettingsBatch() {
  // Only the outermost batch resets the mark, so a nested one reuses the look already made.
  if (t_batch.depth++ == 0) t_batch.checked = false;
}
PlatSettingsBatch::~PlatSettingsBatch() {
  if (--t_batch.depth == 0) t_batch.checked = false;
}

int PlatReadSettingAt(const std::string& dir, const char* key, std::string* value) {
  if (dir.empty() || !key) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_cache) g_cache = new SettingsCache();
  SettingsCache& c = *g_cache;
  // The cache holds one folder at a time. A change drops the stamp, values and mapping of the old
  // one, and clears the batch mark so that the new folder's file is looked at even in the middle
  // of a batch.
  if (c.dir != dir) {
    c.dir = dir;
    c.path = SettingsPath(dir);
    c.stamp.Forget();
    c.values.clear();
    if (c.writes) munmap((void*)c.writes, (size_t)kCounterBytes);
    c.writes = MapWriteCounter(dir);
    c.checked = 0;
    t_batch.checked = false;
  }
  // At most one stat a batch, and none while no write came through the platform and the
  // last look is recent; otherwise one a call. The loaded file is held open, so an
  // unchanged stamp means the same file.
  const uint64_t now = NowMs();
  // Read before the file is looked at. A write that lands in between then leaves writesSeen behind
  // the counter, and the next lookup outside a checked batch looks again; the other order could
  // miss it.
  const uint32_t writes = c.writes ? __atomic_load_n(c.writes, __ATOMIC_ACQUIRE) : 0;
  int same;
  if (t_batch.depth > 0 && t_batch.checked) {
    same = 1;
  } else if (c.writes && c.checked != 0 && writes == c.writesSeen && now - c.checkedMs < kSettingsRecheckMs) {
    // Absence is remembered as well: -1 here spares a stat for a missing file. An edit made
    // without the counter, such as by a text editor, shows once kSettingsRecheckMs has passed.
    same = c.checked;
  } else {
    same = c.stamp.SamePath(c.path);
    c.writesSeen = writes;
    c.checkedMs = now;
    // Set to 1 even for a changed file, ahead of the reload below; the failure paths there put it
    // back to 0 so that the result is not reused as loaded.
    c.checked = same < 0 ? -1 : 1;
  }
  if (same < 0) return -1;  // no settings file
  t_batch.checked = t_batch.depth > 0;
  if (!same) {
    int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      c.checked = 0;
      return -1;
    }
    std::string text;
    if (PlatReadFd(fd, &text, kDeviceSettingsMaxBytes) != 0) {
      close(fd);
      // Stamp and values go together, so a file that is unreadable or over the limit does not
      // leave old settings being served.
      c.stamp.Forget();
      c.values.clear();
      c.checked = 0;
      return -1;
    }
    // The stamp is taken from the descriptor just read, not from the path, so a rename after the
    // stat cannot pair these values with another file's identity. Ownership of fd passes to the
    // stamp, hence no close here.
    c.stamp.Take(fd);
    ParseSettings(text, &c.values);
  }
  auto it = c.values.find(key);
  if (it == c.values.end()) return -1;
  *value = it->second;
  return 0;
}

int PlatWriteSettingsAt(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& kv) {
  if (dir.empty()) return -1;
  // All pairs are checked before anything is touched, so one bad pair leaves the file as it was. A
  // line end in a value would start a new line of the file.
  for (const auto& p : kv)
    if (!ValidKey(p.first.c_str()) || p.second.find_first_of("\r\n") != std::string::npos) return -1;
  // The lock is on a file of its own because device.conf is replaced by rename: a lock on it would
  // stay with the old inode while the next writer locked the new one.
  std::string lockPath = dir + "/device.conf.lock";
  int lfd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lfd < 0) return -1;
  while (flock(lfd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text, out;
  PlatReadFile(SettingsPath(dir), &text, kDeviceSettingsMaxBytes);  // missing: empty
  std::vector<bool> done(kv.size(), false);
  // Lines of other keys, comments and malformed lines are copied as they are. With "a = 1", "b =
  // 2", "a = 3" and a new value 9 for a, the result is "a = 9", "b = 2"; keys not found are
  // appended below.
  PlatForEachLine(text, [&](std::string& line) {
    std::string t = Trim(line);
    size_t eq = t.find('=');
    if (!t.empty() && t[0] != '#' && eq != std::string::npos) {
      std::string key = Trim(t.substr(0, eq));
      bool drop = false;
      for (size_t i = 0; i < kv.size(); ++i) {
        if (kv[i].first != key) continue;
        if (done[i]) drop = true;  // a later copy of a key just written
        else line = key + " = " + kv[i].second;
        done[i] = true;
      }
      if (drop) return;
    }
    out += line + "\n";
  });
  for (size_t i = 0; i < kv.size(); ++i)
    if (!done[i]) out += kv[i].first + " = " + kv[i].second + "\n";
  int rc = PlatWriteFileAtomic(SettingsPath(dir), out);
  // Comes after the rename, so a reader that sees the new count also finds the new file, and
  // before the close, which releases the lock.
  BumpWriteCounter(lfd);
  t_batch.checked = false;  // this thread reads its own write next
  close(lfd);
  return rc;
}

int PlatWriteSettingAt(const std::string& dir, const char* key, const char* value) {
  if (!key || !value) return -1;
  return PlatWriteSettingsAt(dir, {{key, value}});
}

// Returns the full length even when the copy is cut: "abcdef" with size 4 gives "abc" and 6. A
// null out or size 0 just asks for the length; -1 means not set.
int PlatDeviceSetting(const char* key, char* out, size_t size) {
  if (out && size) out[0] = 0;
  std::string v;
  if (PlatReadSettingAt(PlatDeviceDirString(), key, &v) != 0) return -1;
  if (out && size) {
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.data(), n);
    out[n] = 0;
  }
  return (int)v.size();
}

int PlatSetDeviceSetting(const char* key, const char* value) {
  return PlatWriteSettingAt(PlatDeviceDirString(), key, value);
}

std::string PlatSettingString(const char* key, const char* fallback) {
  std::string v;
  if (PlatReadSettingAt(PlatDeviceDirString(), key, &v) != 0) return fallback ? fallback : "";
  return v;
}

long long PlatSettingInt(const char* key, long long fallback) {
  std::string v = PlatSettingString(key, nullptr);
  // A missing key and an empty value look alike here, and both give the fallback.
  if (v.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Trailing text, as in "5s", or a value
  // out of range gives the fallback.
  long long n = strtoll(v.c_str(), &end, 0);
  if (errno || end == v.c_str() || *end) return fallback;
  return n;
}

void PlatDeviceLog(const char* logName, const char* line) {
  std::string dir = PlatDeviceDirString();
  // Does nothing without a device. The name becomes part of a path, so one with a slash or ".." is
  // refused to keep the file inside log.
  if (dir.empty() || !logName || !line || strchr(logName, '/') || strstr(logName, "..")) return;
  std::string logDir = dir + "/log";
  PlatMakeDirs(logDir);
  int fd = open((logDir + "/" + logName + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string text = std::string(line) + "\n";
  ssize_t n = write(fd, text.data(), text.size());  // one write: lines of several processes never interleave
  (void)n;
  close(fd);
}

bool PlatFindFileNoCase(const std::string& dir, const std::string& name, std::string* path) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    // The first match in readdir order wins if several names differ only in case. The path gets
    // the entry's own spelling, and stays untouched when nothing matches.
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      *path = dir + "/" + e->d_name;
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}
