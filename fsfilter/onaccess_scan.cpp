// The on-access scan: global lock, prefix, verdict cache, engine call and refusal events.
#include "onaccess_scan.h"

#include <string.h>

#include "event_server.h"
#include "file_stream.h"
#include "fsfilter_limits.h"

namespace fsf {
namespace {

// Set while this thread is inside a scan: file calls the engine makes from this thread
// pass straight through instead of scanning again under the same lock.
thread_local bool tInsideScan = false;

struct DetectionState {
  int found;
  WCHAR name[kDetectionUnits];
};

int OnDetection(void* user, QnvSession* session, const WCHAR*, const WCHAR* text) {
  auto* state = static_cast<DetectionState*>(user);
  if (!state) return KRT_RESULT_ABORT;
  // A spam rating of the file's text is no reason to refuse the file.
  if (session && QnvListHoldsOnlySpamVerdicts(session->currentList)) return KRT_RESULT_CLEAN;
  state->found = 1;
  state->name[0] = 0;
  if (text) WStrCopyN(state->name, text, kDetectionUnits);
  return KRT_RESULT_ABORT;  // the first detection decides
}

// The file as the engine sees it: the full name; deletes and renames go below the filter.
struct FsdFileObject {
  ScanObjectOps ops;
  VolumeContext* volume;
  const WCHAR* relative;
  WCHAR full[kFullNameUnits];
};

FsdFileObject* Obj(ScanObjectOps* o) { return reinterpret_cast<FsdFileObject*>(o); }
const WCHAR* ObjGetName(ScanObjectOps* o, int flag) { return flag == 0 && o ? Obj(o)->full : nullptr; }
int ObjQuery(ScanObjectOps*, int flag) { return flag == 0 ? 1 : 0; }
int ObjReserved(ScanObjectOps*) { return 0; }
// The file calls below go to the next layer by the volume-relative path: that is the name
// the layer knows the file by (the full name begins with the volume's prefix).
void* ObjOpenStream(ScanObjectOps* o, int mode) {
  return o ? FsdFileStreamOpen(Obj(o)->volume, Obj(o)->relative, mode) : nullptr;
}
int ObjDelete(ScanObjectOps* o) {
  if (!o) return -1;
  VolumeContext* v = Obj(o)->volume;
  const BOOL ok = v->next.DeleteFileW(v->next.volume, Obj(o)->relative);
  v->cache.Invalidate(Obj(o)->relative);
  return ok ? 0 : -1;
}
int ObjRename(ScanObjectOps* o, const WCHAR* newName) {
  if (!o || !newName) return -1;
  VolumeContext* v = Obj(o)->volume;
  const BOOL ok = v->next.MoveFileW(v->next.volume, Obj(o)->relative, newName);
  v->cache.Invalidate(Obj(o)->relative);
  v->cache.Invalidate(newName);
  return ok ? 0 : -1;
}
intptr_t ObjPass(intptr_t value) { return value; }

bool BuildFullName(const VolumeContext* v, const WCHAR* path, WCHAR* out) {
  const size_t prefix = WStrLen(v->prefix);
  const size_t rest = WStrLen(path);
  // A name cut to fit would name another file: such a file is not scanned at all.
  if ((uint64_t)prefix + rest + 1 > kEnginePathUnits) return false;
  memcpy(out, v->prefix, prefix * sizeof(WCHAR));
  memcpy(out + prefix, path, rest * sizeof(WCHAR));
  out[prefix + rest] = 0;
  return true;
}

class ScanLock {
 public:
  ScanLock() { GlobalLockEnter(); }
  ~ScanLock() { GlobalLockLeave(); }
};

class InsideScan {
 public:
  InsideScan() { tInsideScan = true; }
  ~InsideScan() { tInsideScan = false; }
};

// Runs the engine on the file; -4 when it could not be asked.
int RunEngine(VolumeContext* v, FsdFileObject* object, DetectionState* state) {
  if (UnloadRequested()) return KRT_RESULT_ERROR;  // no load while the libraries are replaced
  if (v->loader && !v->loader->Ensure() && !v->loader->Ensure()) {
    v->loader->Unload();
    return KRT_RESULT_ERROR;
  }
  if (!v->loader) v->loader = EngineLoader::Create(&v->cache);
  if (!v->loader) return KRT_RESULT_ERROR;
  EngineLoader* e = v->loader;
  e->setDetection()(e->session(), OnDetection, state);
  // Always the engine's explicit kind, never its read-only one: the clean-name cache that
  // kind consults is keyed by spelling and hears of no write made while the filter was not
  // active, of no other spelling and of no moved folder, so it can call changed content
  // clean. The filter's own verdict cache answers repeated opens instead.
  const int r = e->runScanObject()(e->session(), &object->ops, kScanDepth, 0);
  e->setDetection()(e->session(), nullptr, nullptr);
  // A request that failed may have left the engine's channel dead (its server ended): the
  // next scan starts from a fresh session.
  if (r == KRT_RESULT_ERROR && !state->found) e->Unload();
  return r;
}

}  // namespace

void ResolveVolumePrefix(VolumeContext* v) {
  v->prefix[0] = 0;
  FSD_VOLUME_INFO info{};
  info.cbSize = sizeof info;
  if (FSDMGR_GetVolumeInfo(v->volume, &info) && info.szMountFolder[0] == u'\\') {
    info.szMountFolder[kPrefixUnits - 1] = 0;
    WStrCopyN(v->prefix, info.szMountFolder, kPrefixUnits);
    return;
  }
  HMODULE mgr = LoadLibraryW(u"fsdmgr.dll");
  if (!mgr) return;
  typedef BOOL (*DiskIoControlFn)(HDSK, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  auto fn = reinterpret_cast<DiskIoControlFn>(GetProcAddressW(mgr, u"FSDMGR_DiskIoControl"));
  const DWORD codes[2] = {FSD_IOCTL_DISK_GET_NAME, FSD_IOCTL_DISK_GET_NAME_OLD};
  for (int c = 0; fn && c < 2 && !v->prefix[0]; ++c) {
    for (int asInput = 0; asInput < 2 && !v->prefix[0]; ++asInput) {
      WCHAR name[kPrefixUnits] = {0};
      const DWORD bytes = (kPrefixUnits - 1) * sizeof(WCHAR);
      DWORD got = 0;
      const BOOL ok = asInput ? fn(v->volume, codes[c], name + 1, bytes, name + 1, bytes, &got, nullptr)
                              : fn(v->volume, codes[c], nullptr, 0, name + 1, bytes, &got, nullptr);
      name[kPrefixUnits - 1] = 0;  // the disk may fill every unit after the backslash
      if (ok && name[1]) {
        name[0] = u'\\';
        WStrCopyN(v->prefix, name, kPrefixUnits);
      }
    }
  }
  FreeLibrary(mgr);
}

bool KnownClean(VolumeContext* v, const WCHAR* path) {
  if (!v || !path) return false;
  v->cache.SyncEpoch(VerdictEpoch());
  return v->cache.Lookup(path) != 0;
}

int ScanFileOnAccess(VolumeContext* v, uint32_t process, const WCHAR* path) {
  if (!v || !path || tInsideScan) return 1;
  // A path found clean since its last change answers before anything is asked below.
  if (KnownClean(v, path)) return 1;
  const DWORD attributes = v->next.GetFileAttributesW(v->next.volume, path);
  if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) return 1;
  // A folder is never scanned here: the engine would walk its whole tree inside the call.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 1;
  ScanLock lock;
  InsideScan inside;
  if (!v->prefixResolved) {
    ResolveVolumePrefix(v);
    v->prefixResolved = true;
  }
  // The root has no prefix; it takes its table entry as "\" so the entry never looks free.
  if (v->tableSlot < 0) v->tableSlot = VolumeTableRegisterShared(v->prefix[0] ? v->prefix : FSD_ROOT_VOLUME_NAME);
  // Another scan may have found it clean while this one waited for the lock. (Verdicts of
  // an engine that was released went with it: the loader clears the cache at every unload.)
  if (KnownClean(v, path)) return 1;
  const uint32_t generation = v->cache.Generation();
  FsdFileObject object{{ObjGetName, ObjQuery, ObjReserved, ObjOpenStream, ObjDelete, ObjRename, ObjPass}, v, path, {0}};
  if (!BuildFullName(v, path, object.full)) return 1;
  DetectionState state{};
  int verdict = 1;
  int r = KRT_RESULT_ERROR;
  try {
    r = RunEngine(v, &object, &state);
  } catch (...) {
    PostStatusEvent(ON_ACCESS_STATUS_EXCEPTION, kExceptionCode);
    r = KRT_RESULT_ERROR;
  }
  if (state.found) {
    PostDetectionEvent(object.full, process);
    verdict = 0;
  }
  if (r != KRT_RESULT_ERROR && verdict == 1) v->cache.Store(path, generation);
  return verdict;
}

}  // namespace fsf
