// The registry calls over the device's hive file: every call takes the hive's lock
// (shared to read, exclusive to write), reloads the file when another process replaced
// it, and a write replaces the whole file by rename, so a crash never leaves it torn.
#include "qnzplat/registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "sys/device_internal.h"
#include "kernel/handles.h"
#include "registry/hive.h"
#include "registry/registry_batch.h"
#include "platform_limits.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"

#define ERROR_KEY_DELETED 1018

namespace {

struct KeyObject {
  PlatHandleObject base;
  std::u16string path;  // full path as opened
};

struct Cache {
  std::string dir;
  PlatFileStamp stamp;  // the hive file the cache was loaded from
  Hive hive;
  bool memoryOnly = false;  // no device: a hive of this process alone
};

std::mutex g_lock;  // one registry call at a time within the process
Cache* g_cache = new Cache();

// Writes made through the platform, counted in the first word of the writers' lock file:
// bumped under its lock, read through a shared mapping, so a reader can tell without a
// look at the hive that nothing was written.
constexpr off_t kCounterBytes = sizeof(uint32_t);
struct ChangeCounter {
  std::mutex lock;
  std::string dir;
  const uint32_t* word = nullptr;
};
ChangeCounter* g_counter = new ChangeCounter();

void BumpChangeCounter(int lockFd) {
  struct stat st;
  if (fstat(lockFd, &st) != 0 || (st.st_size < kCounterBytes && ftruncate(lockFd, kCounterBytes) != 0)) return;
  uint32_t n = 0;
  if (pread(lockFd, &n, sizeof n, 0) != (ssize_t)sizeof n) n = 0;
  ++n;
  if (pwrite(lockFd, &n, sizeof n, 0) != (ssize_t)sizeof n) return;
}

const char16_t* RootName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (key == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (key == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
  return nullptr;
}

// Base path of key (a root or an opened key); false when key is not valid.
bool BasePath(HKEY key, std::u16string* path) {
  if (const char16_t* r = RootName(key)) {
    *path = r;
    return true;
  }
  PlatHandleObject* o = PlatHandleAcquire(key, kHandleRegKey);
  if (!o) return false;
  *path = ((KeyObject*)o)->path;
  PlatHandleRelease(o);
  return true;
}

// Joins base and a sub-key text, dropping empty components; false when too long.
bool Join(const std::u16string& base, LPCWSTR sub, std::u16string* out) {
  *out = base;
  if (sub) {
    std::u16string part;
    for (const WCHAR* p = sub;; ++p) {
      if (*p == u'\\' || *p == 0) {
        if (!part.empty()) {
          if (part.size() > kRegMaxNameUnits) return false;
          *out += u'\\';
          *out += part;
        }
        part.clear();
        if (!*p) break;
      } else {
        part += *p;
      }
    }
  }
  return out->size() <= kRegMaxKeyPathUnits;
}

bool IsRoot(const std::u16string& path) { return path.find(u'\\') == std::u16string::npos; }

uint64_t NowFileTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ((uint64_t)ts.tv_sec + 11644473600ull) * 10000000ull + (uint64_t)ts.tv_nsec / 100;
}

// Holds the hive lock for one call and keeps the cache current.
class HiveLock {
 public:
  explicit HiveLock(bool write) : guard_(g_lock) {
    std::string dir = PlatDeviceDirString();
    if (dir.empty()) {
      if (!g_cache->memoryOnly) {
        g_cache->hive.clear();
        g_cache->memoryOnly = true;
        g_cache->dir.clear();
      }
      ok_ = true;
      return;
    }
    if (g_cache->memoryOnly || g_cache->dir != dir) {
      g_cache->memoryOnly = false;
      g_cache->dir = dir;
      g_cache->stamp.Forget();
      g_cache->hive.clear();
    }
    // Readers take no file lock: writers replace the hive by rename, so any hive file a
    // reader opens is a whole one. Writers serialise on the lock file.
    if (write) {
      fd_ = open((dir + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd_ < 0) return;
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    ok_ = Refresh();
  }
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);  // drops the lock
  }
  bool ok() const { return ok_; }
  Hive& hive() { return g_cache->hive; }
  // Writes the hive back (exclusive lock only); answers an error code.
  LONG Commit() {
    if (g_cache->memoryOnly) return ERROR_SUCCESS;
    std::string path = g_cache->dir + "/registry.hive";
    RemoveDeadTemps();
    if (PlatWriteFileAtomic(path, HiveSerialize(g_cache->hive)) != 0) {
      g_cache->stamp.Forget();  // reload next time: the file kept its old contents
      return ERROR_WRITE_FAULT;
    }
    Remember(path);
    // After the new hive is in place: a reader that sees the new count reads the new hive.
    BumpChangeCounter(fd_);
    return ERROR_SUCCESS;
  }

 private:
  // Under the exclusive lock no writer is between its temp file and the rename: any temp
  // file still there belongs to a writer that died mid-write.
  void RemoveDeadTemps() {
    DIR* d = opendir(g_cache->dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d))
      if (!strncmp(e->d_name, "registry.hive.tmp.", 18)) unlink((g_cache->dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  void Remember(const std::string& path) { g_cache->stamp.Take(open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
  bool Refresh() {
    std::string path = g_cache->dir + "/registry.hive";
    if (g_cache->stamp.SamePath(path) == 1) return true;  // one stat when nothing changed
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      g_cache->hive.clear();  // no hive yet: empty
      g_cache->stamp.Forget();
      return errno == ENOENT;
    }
    if (g_cache->stamp.Same(fd)) {
      close(fd);
      return true;
    }
    std::string data;
    Hive fresh;
    if (PlatReadFd(fd, &data, kRegMaxHiveBytes) != 0 || !HiveParse((const uint8_t*)data.data(), data.size(), &fresh)) {
      close(fd);
      return false;  // a foreign or damaged hive is never overwritten by a guess
    }
    g_cache->hive.swap(fresh);
    g_cache->stamp.Take(fd);
    return true;
  }

  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
  bool ok_ = false;
};

HiveKey* FindKey(Hive& hive, const std::u16string& path) {
  auto it = hive.find(HiveFold(path));
  return it == hive.end() ? nullptr : &it->second;
}

// Roots always exist; they are made on first use.
HiveKey* FindOrRoot(Hive& hive, const std::u16string& path) {
  HiveKey* k = FindKey(hive, path);
  if (k || !IsRoot(path)) return k;
  HiveKey root;
  root.path = path;
  return &hive.emplace(HiveFold(path), root).first->second;
}

HiveValue* FindValue(HiveKey* key, LPCWSTR name) {
  std::u16string want = HiveFold(name ? std::u16string(name) : std::u16string());
  for (HiveValue& v : key->values)
    if (HiveFold(v.name) == want) return &v;
  return nullptr;
}

std::vector<const HiveKey*> Children(const Hive& hive, const std::u16string& path) {
  std::vector<const HiveKey*> out;
  std::u16string prefix = HiveFold(path) + u'\\';
  for (auto it = hive.lower_bound(prefix); it != hive.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.find(u'\\', prefix.size()) == std::u16string::npos) out.push_back(&it->second);
  }
  return out;
}

std::u16string LastPart(const std::u16string& path) {
  size_t cut = path.rfind(u'\\');
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

void CloseKey(PlatHandleObject* self) { delete (KeyObject*)self; }

PlatHandleObject* DupKey(PlatHandleObject* self) {
  KeyObject* k = new KeyObject(*(KeyObject*)self);
  return &k->base;
}

LONG MakeKeyHandle(const std::u16string& path, PHKEY result) {
  KeyObject* k = new KeyObject();
  k->base.kind = kHandleRegKey;
  k->base.close = CloseKey;
  k->base.duplicate = DupKey;
  k->path = path;
  HANDLE h = PlatHandleAlloc(&k->base);
  if (!h) {
    delete k;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *result = h;
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into name/nameSize (units); ERROR_MORE_DATA when short.
LONG PutName(const std::u16string& s, LPWSTR name, LPDWORD nameSize) {
  if (!nameSize) return ERROR_INVALID_PARAMETER;
  if (!name || *nameSize < s.size() + 1) {
    *nameSize = (DWORD)s.size() + 1;
    return ERROR_MORE_DATA;
  }
  memcpy(name, s.data(), s.size() * sizeof(WCHAR));
  name[s.size()] = 0;
  *nameSize = (DWORD)s.size();
  return ERROR_SUCCESS;
}

LONG PutData(const HiveValue& v, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (type) *type = v.type;
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = (DWORD)v.data.size();
  if (!data) {
    *dataSize = need;
    return ERROR_SUCCESS;
  }
  if (*dataSize < need) {
    *dataSize = need;
    return ERROR_MORE_DATA;
  }
  memcpy(data, v.data.data(), need);
  *dataSize = need;
  return ERROR_SUCCESS;
}

// Makes every key missing between base and path (base exists); true when one was made.
bool AddMissingKeys(Hive& hive, const std::u16string& base, const std::u16string& path) {
  bool created = false;
  for (size_t pos = base.size(); pos < path.size();) {
    size_t next = path.find(u'\\', pos + 1);
    if (next == std::u16string::npos) next = path.size();
    std::u16string part = path.substr(0, next);
    if (!FindKey(hive, part)) {
      HiveKey k;
      k.path = part;
      k.lastWrite = NowFileTime();
      hive.emplace(HiveFold(part), k);
      created = true;
    }
    pos = next;
  }
  return created;
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
  std::u16string base, path;
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!BasePath(key, &base)) return ERROR_INVALID_HANDLE;
  if (!Join(base, subKey, &path)) return ERROR_INVALID_PARAMETER;
  HiveLock lock(true);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  Hive& hive = lock.hive();
  if (!FindOrRoot(hive, base)) return ERROR_KEY_DELETED;
  const bool created = AddMissingKeys(hive, base, path);
  if (created) {
    LONG rc = lock.Commit();
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  // The handle names the key with the case it was stored under.
  return MakeKeyHandle(FindKey(hive, path)->path, result);
}

LONG PlatRegSetTexts(const PlatRegText* items, size_t count) {
  if (!items && count) return ERROR_INVALID_PARAMETER;
  const std::u16string base = RootName(HKEY_LOCAL_MACHINE);
  std::vector<std::u16string> paths(count);
  for (size_t i = 0; i < count; ++i) {
    const PlatRegText& t = items[i];
    if (!Join(base, t.key, &paths[i]) || (t.name && WStrLen(t.name) > kRegMaxNameUnits) ||
        (t.name && !t.value) || (t.value && (WStrLen(t.value) + 1) * sizeof(WCHAR) > kRegMaxValueBytes))
      return ERROR_INVALID_PARAMETER;
  }
  HiveLock lock(true);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  // Changes go to a copy, so a batch the file does not take leaves the cache as the file is.
  Hive hive = lock.hive();
  bool changed = false;
  if (!FindOrRoot(hive, base)) return ERROR_KEY_DELETED;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string& path = paths[i];
    if (AddMissingKeys(hive, base, path)) changed = true;
    if (!items[i].name) continue;
    HiveKey* k = FindKey(hive, path);
    HiveValue* v = FindValue(k, items[i].name);
    if (v && items[i].keepExisting) continue;
    if (!v) {
      k->values.emplace_back();
      v = &k->values.back();
      v->name = items[i].name;
    }
    v->type = REG_SZ;
    v->data.assign((const char*)items[i].value, (WStrLen(items[i].value) + 1) * sizeof(WCHAR));
    k->lastWrite = NowFileTime();
    changed = true;
  }
  if (!changed) return ERROR_SUCCESS;
  lock.hive().swap(hive);
  return lock.Commit();
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  std::u16string base, path;
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!BasePath(key, &base)) return ERROR_INVALID_HANDLE;
  if (!Join(base, subKey, &path)) return ERROR_INVALID_PARAMETER;
  HiveLock lock(false);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  HiveKey* k = FindOrRoot(lock.hive(), path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  return MakeKeyHandle(k->path, result);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  std::u16string path;
  if (!BasePath(key, &path)) return ERROR_INVALID_HANDLE;
  HiveLock lock(false);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  HiveKey* k = FindOrRoot(lock.hive(), path);
  if (!k) return ERROR_KEY_DELETED;
  HiveValue* v = FindValue(k, valueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return PutData(*v, type, data, dataSize);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  std::u16string path;
  if (!BasePath(key, &path)) return ERROR_INVALID_HANDLE;
  if ((!data && dataSize) || dataSize > kRegMaxValueBytes) return ERROR_INVALID_PARAMETER;
  if (valueName && WStrLen(valueName) > kRegMaxNameUnits) return ERROR_INVALID_PARAMETER;
  HiveLock lock(true);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  HiveKey* k = FindOrRoot(lock.hive(), path);
  if (!k) return ERROR_KEY_DELETED;
  HiveValue* v = FindValue(k, valueName);
  if (!v) {
    k->values.emplace_back();
    v = &k->values.back();
    v->name = valueName ? valueName : u"";
  }
  v->type = type;
  v->data.assign((const char*)data, dataSize);
  k->lastWrite = NowFileTime();
  return lock.Commit();
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::u16string path;
  if (!BasePath(key, &path)) return ERROR_INVALID_HANDLE;
  HiveLock lock(true);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  HiveKey* k = FindOrRoot(lock.hive(), path);
  if (!k) return ERROR_KEY_DELETED;
  HiveValue* v = FindValue(k, valueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  k->values.erase(k->values.begin() + (v - k->values.data()));
  k->lastWrite = NowFileTime();
  return lock.Commit();
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  std::u16string base, path;
  if (!BasePath(key, &base)) return ERROR_INVALID_HANDLE;
  if (!subKey || !subKey[0] || !Join(base, subKey, &path) || path == base) return ERROR_INVALID_PARAMETER;
  HiveLock lock(true);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  Hive& hive = lock.hive();
  if (!FindKey(hive, path)) return ERROR_FILE_NOT_FOUND;
  if (!Children(hive, path).empty()) return ERROR_ACCESS_DENIED;  // sub-keys go first
  hive.erase(HiveFold(path));
  return lock.Commit();
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass, LPDWORD classSize,
                   PFILETIME lastWrite) {
  std::u16string path;
  if (!BasePath(key, &path)) return ERROR_INVALID_HANDLE;
  HiveLock lock(false);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  if (!FindOrRoot(lock.hive(), path)) return ERROR_KEY_DELETED;
  std::vector<const HiveKey*> kids = Children(lock.hive(), path);
  if (index >= kids.size()) return ERROR_NO_MORE_ITEMS;
  const HiveKey* k = kids[index];
  LONG rc = PutName(LastPart(k->path), name, nameSize);
  if (rc != ERROR_SUCCESS) return rc;
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  if (lastWrite) {
    lastWrite->dwLowDateTime = (DWORD)(k->lastWrite & 0xFFFFFFFFu);
    lastWrite->dwHighDateTime = (DWORD)(k->lastWrite >> 32);
  }
  return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize) {
  std::u16string path;
  if (!BasePath(key, &path)) return ERROR_INVALID_HANDLE;
  HiveLock lock(false);
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  HiveKey* k = FindOrRoot(lock.hive(), path);
  if (!k) return ERROR_KEY_DELETED;
  if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const HiveValue& v = k->values[index];
  LONG rc = PutName(v.name, name, nameSize);
  if (rc != ERROR_SUCCESS) return rc;
  return PutData(v, type, data, dataSize);
}

LONG RegFlushKey(HKEY key) {
  std::u16string path;
  if (!BasePath(key, &path)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;  // every write is already on disk
}

LONG RegCloseKey(HKEY key) {
  if (RootName(key)) return ERROR_SUCCESS;
  return PlatHandleClose(key, kHandleRegKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int PlatRegistryChangeCount(uint32_t* count) {
  if (!count) return -1;
  const std::string dir = PlatDeviceDirString();
  if (dir.empty()) return -1;
  std::lock_guard<std::mutex> g(g_counter->lock);
  if (g_counter->dir != dir) {
    if (g_counter->word) munmap((void*)g_counter->word, (size_t)kCounterBytes);
    g_counter->word = nullptr;
    g_counter->dir = dir;
    int fd = open((dir + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat st;
      void* mem = MAP_FAILED;
      if (fstat(fd, &st) == 0 && (st.st_size >= kCounterBytes || ftruncate(fd, kCounterBytes) == 0))
        mem = mmap(nullptr, (size_t)kCounterBytes, PROT_READ, MAP_SHARED, fd, 0);
      close(fd);
      if (mem != MAP_FAILED) g_counter->word = (const uint32_t*)mem;
    }
  }
  if (!g_counter->word) {
    g_counter->dir.clear();  // try again next time
    return -1;
  }
  *count = __atomic_load_n(g_counter->word, __ATOMIC_ACQUIRE);
  return 0;
}
