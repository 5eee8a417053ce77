// OQNZFSD's entry points: every call forwarded to the next layer, with on-access scans
// before opens for reading or execution, after closes of files open for writing and
// before moves; the volume hooks; the event server's exports.
#include <string.h>

#include <mutex>
#include <new>

#include "event_server.h"
#include "fsfilter_limits.h"
#include "include/oqnzfsd.h"
#include "onaccess_scan.h"
#include "volume_context.h"

namespace fsf {
namespace {

// The library's set-up, made at its first use (the module model has no attach call-out).
bool LibraryReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    GlobalLockInit();
    ready = EventServerCreate() == 0;
  });
  return ready;
}

// On when fOnAccessEnable is missing or 2. The value read is kept while the registry's
// change count stands still, so a change takes effect at the next open without a registry
// read at every one; a hive replaced other than through the registry calls is looked at
// again after kSettingRecheckMs.
bool OnAccessOn() {
  static std::mutex lock;
  static bool known = false, on = true;
  static uint32_t seenCount = 0;
  static DWORD readAt = 0;
  uint32_t count = 0;
  const bool counted = PlatRegistryChangeCount(&count) == 0;
  const DWORD now = GetTickCount();
  {
    std::lock_guard<std::mutex> l(lock);
    if (known && counted && count == seenCount && now - readAt < kSettingRecheckMs) return on;
  }
  DWORD v = 0;
  const bool value = !ReadProductDword(FSF_VALUE_ON_ACCESS, &v) || v == kOnAccessOn;
  std::lock_guard<std::mutex> l(lock);
  known = counted;
  on = value;
  seenCount = count;
  readAt = now;
  return value;
}

bool OnAccessActive() { return EventServerIsActive() && OnAccessOn(); }

PLAT_PROCESS_IDENTITY Caller() {
  PLAT_PROCESS_IDENTITY who{};
  FSDMGR_GetCallerIdentity(&who);
  return who;
}

// Never scanned on their behalf: the excluded processes and, whoever is listed, the
// engine server (its own reads of a file would wait for itself).
bool NotScannedFor(const PLAT_PROCESS_IDENTITY& who) { return IsEngineServerProcess(who) || IsExcludedProcess(who); }

VolumeContext* V(PVOLUME v) { return reinterpret_cast<VolumeContext*>(v); }
FsdFileHandle* F(PFILE f) { return reinterpret_cast<FsdFileHandle*>(f); }
FsdSearchHandle* S(PSEARCH s) { return reinterpret_cast<FsdSearchHandle*>(s); }

void CopyPath(WCHAR* out, const WCHAR* path) {
  out[0] = 0;
  if (path) WStrCopyN(out, path, kPathUnits);
  out[kPathUnits - 1] = 0;
}

// Rename-time scan of the source: refused (false) only for an infected file. The engine
// server's own renames are never scanned.
bool RenameAllowed(VolumeContext* v, LPCWSTR source) {
  if (!source || KnownClean(v, source) || !OnAccessActive() || IsEngineServerProcess(Caller())) return true;
  const DWORD attributes = v->next.GetFileAttributesW(v->next.volume, source);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  return ScanFileOnAccess(v, 0, source) != 0;
}

// A change lands after the call below returns: a scan that read the old content while the
// call ran stores nothing (the generation moved), and one that stored already is forgotten.
void ForgetAfter(VolumeContext* v, LPCWSTR path) {
  const DWORD err = GetLastError();
  v->cache.Invalidate(path);
  SetLastError(err);
}

// A moved folder changes what every path below either name holds: nothing is kept then.
void ForgetMoved(VolumeContext* v, LPCWSTR from, LPCWSTR to) {
  const DWORD err = GetLastError();
  const DWORD attributes = from ? v->next.GetFileAttributesW(v->next.volume, from) : INVALID_FILE_ATTRIBUTES;
  const DWORD target = to ? v->next.GetFileAttributesW(v->next.volume, to) : INVALID_FILE_ATTRIBUTES;
  const bool folder = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) ||
                      (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY));
  if (folder || !from || !to) {
    v->cache.Clear();
  } else {
    v->cache.Invalidate(from);
    v->cache.Invalidate(to);
  }
  SetLastError(err);
}

// --- volume-level entry points ---

PVOLUME HookVolume(HVOL volume, const FSD_NEXT_LAYER* next) {
  if (!next || !LibraryReady()) return 0;
  auto* v = new (std::nothrow) VolumeContext;
  if (!v) return 0;
  v->volume = volume;
  memcpy(&v->next, next, sizeof(FSD_NEXT_LAYER));
  return reinterpret_cast<PVOLUME>(v);
}

BOOL UnhookVolume(PVOLUME volume) {
  VolumeContext* v = V(volume);
  if (!v) return TRUE;
  VolumeTableUnregisterShared(v->tableSlot);
  EngineLoader::Destroy(v->loader);
  delete v;
  return TRUE;
}

HANDLE CreateFileW_(PVOLUME volume, HANDLE proc, LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                    DWORD disposition, DWORD flags, HANDLE templateFile) {
  VolumeContext* v = V(volume);
  const PLAT_PROCESS_IDENTITY who = Caller();
  // A path known clean is let through whatever the setting and the caller: every answer
  // would be allow, and asking costs more than the open itself.
  const bool scanned = (access & kAccessScanned) && disposition != CREATE_NEW && disposition != CREATE_ALWAYS &&
                       disposition != TRUNCATE_EXISTING && !KnownClean(v, path) && OnAccessActive() &&
                       !NotScannedFor(who);
  if (scanned && !ScanFileOnAccess(v, (uint32_t)(ULONG_PTR)proc, path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = v->next.CreateFileW(v->next.volume, proc, path, access, share, sa, disposition, flags, templateFile);
  if (h == INVALID_HANDLE_VALUE) return h;
  const DWORD err = GetLastError();
  // An open that truncates changes the content without a write.
  if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) v->cache.Invalidate(path);
  auto* f = new (std::nothrow) FsdFileHandle;
  if (!f) {
    v->next.CloseFile(reinterpret_cast<PFILE>(h));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  f->next = reinterpret_cast<PFILE>(h);
  CopyPath(f->path, path);
  f->access = access;
  f->process = who;
  f->volume = v;
  SetLastError(err);
  return reinterpret_cast<HANDLE>(f);
}

BOOL CloseFile(PFILE file) {
  FsdFileHandle* f = F(file);
  VolumeContext* v = f->volume;
  const BOOL ok = v->next.CloseFile(f->next);
  if (!ok) return ok;
  const DWORD err = GetLastError();
  // Content written through the handle is scanned afresh: never the clean-name shortcut.
  if ((f->access & kAccessWriting) && OnAccessActive() && !NotScannedFor(f->process) &&
      !IsEngineServerProcess(Caller()))
    ScanFileOnAccess(v, f->process.pid, f->path);
  delete f;
  SetLastError(err);
  return ok;
}

BOOL CreateDirectoryW_(PVOLUME volume, LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
  return V(volume)->next.CreateDirectoryW(V(volume)->next.volume, path, sa);
}

BOOL MoveFileW_(PVOLUME volume, LPCWSTR from, LPCWSTR to) {
  VolumeContext* v = V(volume);
  if (!RenameAllowed(v, from)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ForgetMoved(v, from, to);
  const BOOL ok = v->next.MoveFileW(v->next.volume, from, to);
  const DWORD err = GetLastError();
  ForgetMoved(v, from, to);
  SetLastError(err);
  return ok;
}

BOOL DeleteAndRenameFileW_(PVOLUME volume, LPCWSTR destination, LPCWSTR source) {
  VolumeContext* v = V(volume);
  if (!RenameAllowed(v, source)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ForgetMoved(v, source, destination);
  const BOOL ok = v->next.DeleteAndRenameFileW(v->next.volume, destination, source);
  const DWORD err = GetLastError();
  ForgetMoved(v, source, destination);
  SetLastError(err);
  return ok;
}

BOOL DeleteFileW_(PVOLUME volume, LPCWSTR path) {
  VolumeContext* v = V(volume);
  v->cache.Invalidate(path);
  const BOOL ok = v->next.DeleteFileW(v->next.volume, path);
  ForgetAfter(v, path);
  return ok;
}

BOOL DeviceIoControl_(PFILE file, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                      LPOVERLAPPED o) {
  return F(file)->volume->next.DeviceIoControl(F(file)->next, code, in, inSize, out, outSize, returned, o);
}

HANDLE FindFirstFileW_(PVOLUME volume, HANDLE proc, LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  VolumeContext* v = V(volume);
  HANDLE h = v->next.FindFirstFileW(v->next.volume, proc, pattern, data);
  if (h == INVALID_HANDLE_VALUE) return h;
  const DWORD err = GetLastError();
  auto* s = new (std::nothrow) FsdSearchHandle{reinterpret_cast<PSEARCH>(h), v};
  if (!s) {
    v->next.FindClose(reinterpret_cast<PSEARCH>(h));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(err);
  return reinterpret_cast<HANDLE>(s);
}

BOOL FindNextFileW_(PSEARCH search, LPWIN32_FIND_DATAW data) {
  return S(search)->volume->next.FindNextFileW(S(search)->next, data);
}

BOOL FindClose_(PSEARCH search) {
  FsdSearchHandle* s = S(search);
  const BOOL ok = s->volume->next.FindClose(s->next);
  if (ok) delete s;
  return ok;
}

BOOL FlushFileBuffers_(PFILE file) { return F(file)->volume->next.FlushFileBuffers(F(file)->next); }

BOOL GetDiskFreeSpaceW_(PVOLUME volume, LPCWSTR path, PULARGE_INTEGER a, PULARGE_INTEGER b, PULARGE_INTEGER c) {
  return V(volume)->next.GetDiskFreeSpaceW(V(volume)->next.volume, path, a, b, c);
}

DWORD GetFileAttributesW_(PVOLUME volume, LPCWSTR path) {
  return V(volume)->next.GetFileAttributesW(V(volume)->next.volume, path);
}

BOOL GetFileInformationByHandle_(PFILE file, LPBY_HANDLE_FILE_INFORMATION info) {
  return F(file)->volume->next.GetFileInformationByHandle(F(file)->next, info);
}

DWORD GetFileSize_(PFILE file, LPDWORD high) { return F(file)->volume->next.GetFileSize(F(file)->next, high); }

BOOL GetFileTime_(PFILE file, LPFILETIME c, LPFILETIME a, LPFILETIME w) {
  return F(file)->volume->next.GetFileTime(F(file)->next, c, a, w);
}

void Notify_(PVOLUME volume, DWORD flags) { V(volume)->next.Notify(V(volume)->next.volume, flags); }

BOOL ReadFile_(PFILE file, LPVOID buffer, DWORD n, LPDWORD read, LPOVERLAPPED o) {
  return F(file)->volume->next.ReadFile(F(file)->next, buffer, n, read, o);
}

BOOL ReadFileWithSeek_(PFILE file, LPVOID buffer, DWORD n, LPDWORD read, LPOVERLAPPED o, DWORD lo, DWORD hi) {
  return F(file)->volume->next.ReadFileWithSeek(F(file)->next, buffer, n, read, o, lo, hi);
}

BOOL RegisterFileSystemFunction_(PVOLUME volume, SHELLFILECHANGEFUNC_t fn) {
  return V(volume)->next.RegisterFileSystemFunction(V(volume)->next.volume, fn);
}

BOOL RemoveDirectoryW_(PVOLUME volume, LPCWSTR path) {
  return V(volume)->next.RemoveDirectoryW(V(volume)->next.volume, path);
}

BOOL SetEndOfFile_(PFILE file) {
  F(file)->volume->cache.Invalidate(F(file)->path);
  const BOOL ok = F(file)->volume->next.SetEndOfFile(F(file)->next);
  ForgetAfter(F(file)->volume, F(file)->path);
  return ok;
}

BOOL SetFileAttributesW_(PVOLUME volume, LPCWSTR path, DWORD attributes) {
  return V(volume)->next.SetFileAttributesW(V(volume)->next.volume, path, attributes);
}

DWORD SetFilePointer_(PFILE file, LONG distance, PLONG high, DWORD method) {
  return F(file)->volume->next.SetFilePointer(F(file)->next, distance, high, method);
}

BOOL SetFileTime_(PFILE file, const FILETIME* c, const FILETIME* a, const FILETIME* w) {
  return F(file)->volume->next.SetFileTime(F(file)->next, c, a, w);
}

BOOL WriteFile_(PFILE file, LPCVOID buffer, DWORD n, LPDWORD written, LPOVERLAPPED o) {
  F(file)->volume->cache.Invalidate(F(file)->path);
  const BOOL ok = F(file)->volume->next.WriteFile(F(file)->next, buffer, n, written, o);
  ForgetAfter(F(file)->volume, F(file)->path);
  return ok;
}

BOOL WriteFileWithSeek_(PFILE file, LPCVOID buffer, DWORD n, LPDWORD written, LPOVERLAPPED o, DWORD lo, DWORD hi) {
  F(file)->volume->cache.Invalidate(F(file)->path);
  const BOOL ok = F(file)->volume->next.WriteFileWithSeek(F(file)->next, buffer, n, written, o, lo, hi);
  ForgetAfter(F(file)->volume, F(file)->path);
  return ok;
}

// --- event server exports ---

FSHookEventServer* FSHGetServerInstance() { return LibraryReady() ? GetServerInstance() : nullptr; }
void FSHReleaseServerInstance(FSHookEventServer* server) { ReleaseServerInstance(server); }
void FSHBumpVerdictEpoch() {
  if (LibraryReady()) BumpVerdictEpoch();
}

}  // namespace
}  // namespace fsf

namespace {

#define EXPORT(ordinal, name, fn) {ordinal, name, reinterpret_cast<FARPROC>(&fsf::fn)}
// By name; the ordinals count the original names in alphabetical order, and the epoch
// export comes after them so that none of those moves.
const PLAT_EXPORT kExports[] = {
    EXPORT(1, "CloseFile", CloseFile),
    EXPORT(2, "CreateDirectoryW", CreateDirectoryW_),
    EXPORT(3, "CreateFileW", CreateFileW_),
    EXPORT(4, "DeleteAndRenameFileW", DeleteAndRenameFileW_),
    EXPORT(5, "DeleteFileW", DeleteFileW_),
    EXPORT(6, "DeviceIoControl", DeviceIoControl_),
    EXPORT(7, "FSHGetServerInstance", FSHGetServerInstance),
    EXPORT(8, "FSHReleaseServerInstance", FSHReleaseServerInstance),
    EXPORT(9, "FindClose", FindClose_),
    EXPORT(10, "FindFirstFileW", FindFirstFileW_),
    EXPORT(11, "FindNextFileW", FindNextFileW_),
    EXPORT(12, "FlushFileBuffers", FlushFileBuffers_),
    EXPORT(13, "GetDiskFreeSpaceW", GetDiskFreeSpaceW_),
    EXPORT(14, "GetFileAttributesW", GetFileAttributesW_),
    EXPORT(15, "GetFileInformationByHandle", GetFileInformationByHandle_),
    EXPORT(16, "GetFileSize", GetFileSize_),
    EXPORT(17, "GetFileTime", GetFileTime_),
    EXPORT(18, "HookVolume", HookVolume),
    EXPORT(19, "MoveFileW", MoveFileW_),
    EXPORT(20, "Notify", Notify_),
    EXPORT(21, "ReadFile", ReadFile_),
    EXPORT(22, "ReadFileWithSeek", ReadFileWithSeek_),
    EXPORT(23, "RegisterFileSystemFunction", RegisterFileSystemFunction_),
    EXPORT(24, "RemoveDirectoryW", RemoveDirectoryW_),
    EXPORT(25, "SetEndOfFile", SetEndOfFile_),
    EXPORT(26, "SetFileAttributesW", SetFileAttributesW_),
    EXPORT(27, "SetFilePointer", SetFilePointer_),
    EXPORT(28, "SetFileTime", SetFileTime_),
    EXPORT(29, "UnhookVolume", UnhookVolume),
    EXPORT(30, "WriteFile", WriteFile_),
    EXPORT(31, "WriteFileWithSeek", WriteFileWithSeek_),
    EXPORT(32, "FSHBumpVerdictEpoch", FSHBumpVerdictEpoch),
};
#undef EXPORT

}  // namespace

PLAT_DEFINE_EXPORT_TABLE(kExports);
