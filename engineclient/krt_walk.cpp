// Folder walks and file scans: the storage-card filter, the gate, ROM files, the
// clean-name cache around each request, and the detection call-back.
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "krt_session.h"

namespace {

// Walks folders and has each file scanned by name, with filters in front that spare needless
// requests. KrtScanPath takes one record: a file goes on to KrtScanFile, a folder to
// KrtScanDirectory, which calls KrtScanPath again for each entry until the depth runs out.
// KrtLoadCardList has to run before a volume mode from the registry takes effect. The card list
// and mode are shared under gCardLock, and opening and closing the name cache under gCacheLock.
std::mutex gCardLock;
WCHAR* gCards[KRT_CARD_MAX];  // plain storage: valid at any point of load and unload
int gCardCount = 0;
int gScanVolume = KRT_VOLUME_ALL;

std::mutex gCacheLock;
bool gCacheOpen = false;

// Built on first use: the library's load-time open may run before this file's statics.
NameCacheClient& Cache() {
  static NameCacheClient client;
  return client;
}

// The scan object handed to the detection call-back.
struct KrtScanObject {
  // Must stay the first member: ObjGetName casts the ScanObjectOps pointer back to the whole
  // object.
  ScanObjectOps ops;
  WCHAR path[KRT_PATH_UNITS];
};

const WCHAR* ObjGetName(ScanObjectOps* o, int flag) {
  return flag == 0 ? reinterpret_cast<KrtScanObject*>(o)->path : nullptr;
}
int ObjQuery(ScanObjectOps*, int flag) { return flag == 0 ? 1 : 0; }
int ObjReserved(ScanObjectOps*) { return 0; }
void* ObjOpenStream(ScanObjectOps*, int) { return nullptr; }
// Deleting and renaming are refused here; KrtDeleteObject works from the path that GetName gives
// instead.
int ObjDelete(ScanObjectOps*) { return -1; }
int ObjRename(ScanObjectOps*, const WCHAR*) { return -1; }
intptr_t ObjPass(intptr_t v) { return v; }

bool CacheOn() {
  uint32_t v = 0;
  // Read from the registry on each call, so a changed setting counts from the next file on.
  return KrtReadProductDword(KRT_VALUE_ON_ACCESS, &v) && v == KRT_ON_ACCESS_ON;
}

bool HasTerminator(const WCHAR* path) {
  // Records can come straight from a caller, and the string functions would run past a path
  // without a NUL.
  for (size_t i = 0; i < KRT_PATH_UNITS; ++i)
    if (!path[i]) return true;
  return false;
}

// Folder + name (+ a backslash for a folder) into the record; false when it does not fit.
bool JoinEntry(PathRecord* record, const WCHAR* folder, const WIN32_FIND_DATAW& data) {
  const size_t a = WStrLen(folder);
  size_t b = 0;
  while (b < MAX_PATH && data.cFileName[b]) ++b;
  const bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Counts the folder's backslash and the NUL. Folder "\A\" with subfolder "B" needs 3 + 1 + 1 + 1
  // = 6 units. The folder must already end in a backslash, as none is put between.
  if ((uint64_t)a + b + (dir ? 1 : 0) + 1 > KRT_PATH_UNITS) return false;
  memcpy(record->path, folder, a * sizeof(WCHAR));
  memcpy(record->path + a, data.cFileName, b * sizeof(WCHAR));
  size_t n = a + b;
  if (dir) record->path[n++] = u'\\';
  record->path[n] = 0;
  record->attributes = data.dwFileAttributes;
  return true;
}

bool IsDotEntry(const WIN32_FIND_DATAW& d) {
  // Without this a walk would enter the same folder and its parent again. A name such as ".cfg" is
  // not caught.
  return d.cFileName[0] == u'.' && (d.cFileName[1] == 0 || (d.cFileName[1] == u'.' && d.cFileName[2] == 0));
}

// The next entry of the folder; false at the end or when the first search fails.
bool NextEntry(KrtDirEnum* e, PathRecord* record) {
  WIN32_FIND_DATAW data;
  for (;;) {
    if (e->finished) return false;
    if (!e->find) {
      // One unit more than a path, because the star is added to a folder that may already fill its
      // buffer.
      WCHAR pattern[KRT_PATH_UNITS + 1];
      const size_t n = WStrLen(e->folder);
      memcpy(pattern, e->folder, n * sizeof(WCHAR));
      pattern[n] = u'*';
      pattern[n + 1] = 0;
      HANDLE h = FindFirstFileW(pattern, &data);
      if (!h || h == INVALID_HANDLE_VALUE) {
        e->finished = 1;
        return false;
      }
      e->find = h;
    } else if (!FindNextFileW(e->find, &data)) {
      e->finished = 1;
      return false;
    }
    // e->find is set by now, so the next round goes on with FindNextFileW instead of starting
    // over.
    if (IsDotEntry(data)) continue;
    if (JoinEntry(record, e->folder, data)) return true;
    // A name too long for a record is never scanned under a cut name.
  }
}

}  // namespace

NameCacheClient* KrtNameCache(void) { return &Cache(); }

void KrtNameCacheOpen(void) {
  std::lock_guard<std::mutex> hold(gCacheLock);
  // Safe to repeat: once open, later calls do nothing. Without a device folder, or after a failed
  // open, the flag stays false and the next session tries again.
  if (gCacheOpen || !PlatDeviceDir()) return;
  gCacheOpen = Cache().Open(KRT_CACHE_MAPPING_BYTES, KRT_CACHE_BUCKET_ARGUMENT) == 0;
  if (!gCacheOpen) Cache().Close();
}

void KrtNameCacheClose(void) {
  std::lock_guard<std::mutex> hold(gCacheLock);
  Cache().Close();
  gCacheOpen = false;
}

bool KrtReadProductDword(const WCHAR* name, uint32_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KRT_PRODUCT_KEY, 0, 0, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, v = 0, size = sizeof v;
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(key);
  // A value of another type or size counts as missing, and *value is then left untouched for the
  // caller's default.
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof v) return false;
  *value = v;
  return true;
}

bool KrtWriteProductDword(const WCHAR* name, uint32_t value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KRT_PRODUCT_KEY, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return false;
  const DWORD v = value;
  const LONG r = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

int KrtScanVolumeMode(void) {
  std::lock_guard<std::mutex> hold(gCardLock);
  return gScanVolume;
}

bool KrtPathOnCard(const WCHAR* path) {
  std::lock_guard<std::mutex> hold(gCardLock);
  // Prefixes carry a backslash at both ends, so "\Card\" matches "\Card\a.txt" but not
  // "\Card2\a.txt".
  for (int i = 0; i < gCardCount; ++i)
    if (WStrNCmp(path, gCards[i], WStrLen(gCards[i])) == 0) return true;
  return false;
}

void KrtFreeCardList(void) {
  std::lock_guard<std::mutex> hold(gCardLock);
  for (int i = 0; i < gCardCount; ++i) free(gCards[i]);
  gCardCount = 0;
}

extern "C" {

void KrtLoadCardList(void) {
  // Has to come before the lock below: it takes gCardLock itself, and a std::mutex cannot be
  // locked twice by one thread.
  KrtFreeCardList();
  uint32_t mode = KRT_VOLUME_ALL;
  if (!KrtReadProductDword(KRT_VALUE_SCAN_VOLUME, &mode)) mode = KRT_VOLUME_ALL;
  std::lock_guard<std::mutex> hold(gCardLock);
  gScanVolume = (int)mode;
  if (mode == KRT_VOLUME_ALL) return;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFlashCard(&data);
  if (!search || search == INVALID_HANDLE_VALUE) return;
  do {
    size_t n = 0;
    while (n < MAX_PATH && data.cFileName[n]) ++n;
    if (n == 0 || gCardCount >= KRT_CARD_MAX) continue;
    // Two backslashes and the NUL make the extra 3: "Card" takes 7 units as "\Card\".
    auto* prefix = static_cast<WCHAR*>(malloc((n + 3) * sizeof(WCHAR)));
    if (!prefix) continue;
    prefix[0] = u'\\';
    memcpy(prefix + 1, data.cFileName, n * sizeof(WCHAR));
    prefix[n + 1] = u'\\';
    prefix[n + 2] = 0;
    gCards[gCardCount++] = prefix;
  } while (FindNextFlashCard(search, &data));
  FindClose(search);
}

int KrtResetScanVolume(void) {
  {
    // The lock covers only the mode, not the registry write. The mode in memory is reset even if
    // that write fails.
    std::lock_guard<std::mutex> hold(gCardLock);
    gScanVolume = KRT_VOLUME_ALL;
  }
  return KrtWriteProductDword(KRT_VALUE_SCAN_VOLUME, KRT_VOLUME_ALL) ? 1 : 0;
}

int KrtScanFile(KrtSession* s, PathRecord* record, int, int kind) {
  // Waited on for every file, so a walk under way pauses before its next file while the gate is
  // reset.
  KrtWaitScanGate();
  if (!s || !record || !HasTerminator(record->path)) return KRT_RESULT_ERROR;
  if (record->attributes & (FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_ROMMODULE)) return KRT_RESULT_CLEAN;
  const bool cacheOn = CacheOn();
  // Only walk and read-only scans may trust a cached name; an explicit scan always asks the
  // server.
  if (cacheOn && (kind == KRT_KIND_WALK || kind == KRT_KIND_READONLY) && Cache().Contains(record->path))
    return KRT_RESULT_CLEAN;
  KrtResultList list = {0, nullptr, nullptr};
  const int code = KrtRequestScanByName(s, record->path, &list, KRT_SCAN_TYPE_SCAN);
  int r = KRT_RESULT_CLEAN;
  if (code != 0) {
    // A request that failed never counts as clean: nothing is cached, and without a
    // call-back of the caller the answer is an error.
    // The caller reading only the code sees the scan-error code; the engine's reason
    // (when kvorn answered at all) rides beside it.
    const int32_t engineCode = (uint32_t)code == KRT_ERROR_PENDING ? 0 : code;
    KrtScanError fileError = {KRT_SCAN_ERROR_FILE, engineCode, nullptr};
    r = s->onScanError ? s->onScanError(s->scanErrorUser, &fileError.code) : KRT_RESULT_ERROR;
  } else if (list.count > 0) {
    auto* object = static_cast<KrtScanObject*>(calloc(1, sizeof(KrtScanObject)));
    // Out of memory does not hide a detection: the call-back still runs, with a null object.
    if (object) {
      object->ops = ScanObjectOps{ObjGetName, ObjQuery, ObjReserved, ObjOpenStream, ObjDelete, ObjRename, ObjPass};
      memcpy(object->path, record->path, sizeof object->path);
    }
    if (s->onDetection) r = s->onDetection(s->detectionUser, s, object ? &object->ops : nullptr, &list);
    free(object);
    // A name cached as clean earlier must not let a later walk skip this file.
    if (kind == KRT_KIND_EXPLICIT) Cache().Remove(record->path);
  } else if (cacheOn && KrtTransportIncompleteCount(s->transport) == 0) {
    if (kind == KRT_KIND_WALK)
      Cache().Add(record->path);
    else
      Cache().Touch(record->path);
  }
  // A failed request has already been reported above and has no items of its own.
  if (code == 0) r = KrtReportIncomplete(s, r);
  if (list.freeList) list.freeList(&list);
  return r;
}

int KrtScanPath(KrtSession* s, PathRecord* record, int depth, int kind) {
  if (!s || !record || !HasTerminator(record->path)) return KRT_RESULT_ERROR;
  // A folder costs two levels, one here and one in KrtScanDirectory. Started at 3, its entries
  // arrive at 1 and files among them are scanned; a subfolder's entries arrive at -1 and are
  // passed over.
  if (depth <= 0) return KRT_RESULT_CLEAN;
  const int mode = KrtScanVolumeMode();
  if (mode != KRT_VOLUME_ALL) {
    // Folders are filtered too, so in cards-only mode a walk from "\" ends at once; it has to
    // start under a card's prefix.
    const bool onCard = KrtPathOnCard(record->path);
    if ((onCard && mode == KRT_VOLUME_NO_CARDS) || (!onCard && mode == KRT_VOLUME_CARDS_ONLY)) return KRT_RESULT_CLEAN;
  }
  if (!(record->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A link or a pipe, socket or device node is no file to scan: the walk passes it by.
    if (record->attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPECIAL)) return KRT_RESULT_CLEAN;
    if (s->onFile) {
      const int a = s->onFile(s->fileUser, record);
      // A skip becomes clean, so the walk goes on with the next entry.
      if (a == KRT_RESULT_SKIP) return KRT_RESULT_CLEAN;
      if (a != KRT_RESULT_CLEAN) return a;
    }
    return KrtScanFile(s, record, depth, kind);
  }
  KrtDirEnum* e = static_cast<KrtDirEnum*>(malloc(sizeof(KrtDirEnum)));
  if (!e) return KRT_RESULT_ERROR;
  if (KrtDirEnumOpen(e, record->path) != 0) {
    free(e);
    return KRT_RESULT_ERROR;
  }
  int r;
  // Only an abort stops the folder; any other answer of the call-back, a skip included, still
  // walks it.
  if (s->onFolder && s->onFolder(s->folderUser, record) == KRT_RESULT_ABORT)
    r = KRT_RESULT_ABORT;
  else
    r = KrtScanDirectory(s, e, depth - 1);
  KrtDirEnumClose(e);
  free(e);
  return r;
}

int KrtScanDirectory(KrtSession* s, KrtDirEnum* e, int depth) {
  if (!s || !e) return KRT_RESULT_ERROR;
  // One record serves all entries of this folder, while each nested folder allocates its own.
  auto* record = static_cast<PathRecord*>(malloc(sizeof(PathRecord)));
  if (!record) return KRT_RESULT_ERROR;
  int r = KRT_RESULT_CLEAN;
  while (NextEntry(e, record)) {
    r = KrtScanPath(s, record, depth - 1, KRT_KIND_WALK);
    // An abort or error ends this folder and, passed up through KrtScanPath, each folder above it.
    if (r == KRT_RESULT_ABORT || r == KRT_RESULT_ERROR) break;
  }
  free(record);
  return r;
}

}  // extern "C"
