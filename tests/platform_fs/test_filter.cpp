// Small file-system filters for the tests, one source built three ways:
//   fstestlog  - forwards everything and logs every call (with the caller's pid);
//   fstestdeny - the same, and refuses opens and moves of names containing "denied";
//   fstestpass - exports only a few entry points (the rest must go straight below it).
// Lines go to DEVICE/log/fsfilter.log, one write per line so processes never interleave.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qnzplat/platform.h"
#include "qnzplat/fsd.h"

namespace {

// A hooked volume's state. HookVolume creates it and hands its address out as the PVOLUME;
// UnhookVolume deletes it. File and Search objects keep a plain pointer to it, so they must be
// closed before the volume is unhooked.
struct Volume {
  HVOL handle;
  FSD_NEXT_LAYER next;
  std::string mount;
};

// What callers hold as a file handle in the wrapping builds: the address of this object, with the
// lower layer's own handle in next. Entry points must pass next down, because the layer below
// cannot read this wrapper.
struct File {
  PFILE next;
  Volume* vol;
  std::u16string path;
  // Sum of the byte counts that successful writes reported, shown when the file closes. As a DWORD
  // it wraps at 4 GiB.
  DWORD written;
};

// The same wrapping for a directory search: FindFirstFileW_ creates it and a successful FindClose_
// deletes it.
struct Search {
  PSEARCH next;
  Volume* vol;
};

std::string Utf8(const std::u16string& s) { return PlatWideToUtf8(s); }

// Builds the whole line first, then appends it with a single write. A null volume is logged as
// "?". Without a device directory, or when the log cannot be opened, the line is dropped and the
// file call being logged carries on.
void Log(const Volume* v, const char* entry, const std::string& detail) {
  const char* dir = PlatDeviceDir();
  if (!dir) return;
  // Zeroed because the result of the identity call is not checked before who.pid is printed.
  PLAT_PROCESS_IDENTITY who{};
  FSDMGR_GetCallerIdentity(&who);
  std::string line = std::string(FILTER_NAME) + " " + (v ? v->mount : std::string("?")) + " " + entry + " pid=" +
                     std::to_string(who.pid) + " " + detail + "\n";
  ::mkdir((std::string(dir) + "/log").c_str(), 0755);
  // O_APPEND places the write at the current end of the file, so several processes can share the
  // log without tracking an offset. The mkdir result above is ignored since the directory usually
  // exists already.
  int fd = ::open((std::string(dir) + "/log/fsfilter.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

// Looks for the word anywhere in the path and ignores ASCII case, so "\DENIED\a.txt" matches
// through its directory. Without FILTER_DENY the answer is false for every path.
bool Denied(LPCWSTR path) {
#ifdef FILTER_DENY
  std::string p = Utf8(path);
  // tolower is undefined for negative values other than EOF, and UTF-8 bytes above 0x7F are
  // negative where char is signed, hence the cast.
  for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
  return p.find("denied") != std::string::npos;
#else
  (void)path;
  return false;
#endif
}

// Unchecked cast back from the opaque pointer; it is valid only for values that HookVolume
// returned and UnhookVolume has not yet deleted.
Volume* V(PVOLUME v) { return reinterpret_cast<Volume*>(v); }

// Sets up the state that the other volume calls receive as their first argument. The mount name
// has to be filled in before Log, which prints it.
PVOLUME HookVolume(HVOL handle, const FSD_NEXT_LAYER* next) {
  auto* v = new Volume;
  v->handle = handle;
  // The table is copied by value, so later calls do not depend on the caller's structure outliving
  // this one.
  std::memcpy(&v->next, next, sizeof(FSD_NEXT_LAYER));
  FSD_VOLUME_INFO info{};
  info.cbSize = sizeof info;
  // If the volume information cannot be had, the mount is logged as a single backslash.
  v->mount = FSDMGR_GetVolumeInfo(handle, &info) ? Utf8(info.szMountFolder) : std::string("\\");
  // The disk's own name, through the stub module as the product's filter asks it.
  std::string disk = "none";
  // The disk name is optional: a missing module, a missing export or a failed request leaves
  // "none" and the hook still succeeds.
  if (HMODULE mgr = LoadLibraryW(u"fsdmgr.dll")) {
    typedef BOOL (*DiskIoControlFn)(HDSK, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    auto fn = reinterpret_cast<DiskIoControlFn>(GetProcAddressW(mgr, u"FSDMGR_DiskIoControl"));
    WCHAR name[64] = {0};
    DWORD got = 0;
    // The size passed is 128 - 2 = 126 bytes, which keeps the last of the 64 zeroed units out of
    // reach, so the name is terminated even when it fills the buffer.
    if (fn && fn(handle, FSD_IOCTL_DISK_GET_NAME, nullptr, 0, name, sizeof name - sizeof(WCHAR), &got, nullptr))
      disk = Utf8(name);
    FreeLibrary(mgr);
  }
  Log(v, "HookVolume", "disk=" + disk);
  return reinterpret_cast<PVOLUME>(v);
}

BOOL UnhookVolume(PVOLUME vol) {
  // Logged before the delete because Log reads the mount name from the volume.
  Log(V(vol), "UnhookVolume", "");
  delete V(vol);
  return TRUE;
}

// Logs, applies the refusal and the two special names, then opens through the layer below. The log
// line comes first, so refused and timed-out opens are recorded too.
HANDLE CreateFileW_(PVOLUME vol, HANDLE proc, LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                    DWORD disposition, DWORD flags, HANDLE templateFile) {
  Volume* v = V(vol);
  // The longest text fits: 8 + 8 for access, 6 + 10 for disp and 6 + 20 for a 64-bit proc make 58
  // characters, plus the terminator.
  char detail[64];
  std::snprintf(detail, sizeof detail, " access=%08x disp=%u proc=%lu", access, disposition,
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(proc)));
  Log(v, "CreateFileW", Utf8(path) + detail);
  // Refused before the lower layer is called, so a denied CREATE_ALWAYS neither creates nor
  // empties the file.
  if (Denied(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A filter may call the platform from inside an entry point.
  if (Utf8(path).find("reenter") != std::string::npos && Utf8(path).find(".side") == std::string::npos) {
    // This path contains "reenter" as well. The ".side" test above ends the recursion if the
    // nested open comes back through this filter.
    HANDLE side = ::CreateFileW(u"\\reenter.side", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (side != INVALID_HANDLE_VALUE) {
      DWORD n;
      ::WriteFile(side, "side", 4, &n, nullptr);
      ::CloseHandle(side);
    }
  }
  // A filter call that waits for another program's file call: the open of "\block.txt"
  // waits until some other program has made "\unblock".
  if (Utf8(path) == "\\block.txt") {
    // Polls every 10 ms and gives up after 500 sleeps. Only the sleeps are counted, so the real
    // wait can be somewhat longer than 5 seconds.
    int waited = 0;
    while (::GetFileAttributesW(u"\\unblock") == INVALID_FILE_ATTRIBUTES && waited < 5000) {
      Sleep(10);
      waited += 10;
    }
    if (waited >= 5000) {
      SetLastError(ERROR_TIMEOUT);
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE h = v->next.CreateFileW(v->next.volume, proc, path, access, share, sa, disposition, flags, templateFile);
#ifdef FILTER_PASS
  return h;  // hands out the layer's own handle: every handle call goes straight below
#else
  if (h == INVALID_HANDLE_VALUE) return h;
  // A successful open can still carry a meaningful last error, such as ERROR_ALREADY_EXISTS after
  // CREATE_ALWAYS. It is saved here and restored below in case the allocation changes it.
  DWORD err = GetLastError();
  // The path is copied into the object because the log lines for later writes and the close need
  // it after the caller's string may be gone.
  auto* f = new File{reinterpret_cast<PFILE>(h), v, path, 0};
  SetLastError(err);
  return reinterpret_cast<HANDLE>(f);
#endif
}

BOOL MoveFileW_(PVOLUME vol, LPCWSTR from, LPCWSTR to) {
  Log(V(vol), "MoveFileW", Utf8(from) + " -> " + Utf8(to));
  // The source name alone decides; the destination is logged but not tested.
  if (Denied(from)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return V(vol)->next.MoveFileW(V(vol)->next.volume, from, to);
}

#ifndef FILTER_PASS
// Counterpart of V for files. The pass build leaves this whole group out, since its CreateFileW_
// returns the lower layer's handle and no File exists there.
File* F(PFILE f) { return reinterpret_cast<File*>(f); }

BOOL CloseFile(PFILE file) {
  File* f = F(file);
  // The size has to be asked for while the lower handle is still open. With a null high part, only
  // the low 32 bits are logged.
  DWORD size = f->vol->next.GetFileSize(f->next, nullptr);
  Log(f->vol, "CloseFile", Utf8(f->path) + " size=" + std::to_string(size) + " written=" + std::to_string(f->written));
  BOOL ok = f->vol->next.CloseFile(f->next);
  // The wrapper is freed only after the lower close succeeds, so after a failure the caller's
  // handle still points at a live object.
  if (ok) delete f;
  return ok;
}

BOOL CreateDirectoryW_(PVOLUME vol, LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
  Log(V(vol), "CreateDirectoryW", Utf8(path));
  return V(vol)->next.CreateDirectoryW(V(vol)->next.volume, path, sa);
}

// The destination comes first here, the reverse of MoveFileW_, so the log arrow points left. The
// refusal again looks at the source.
BOOL DeleteAndRenameFileW_(PVOLUME vol, LPCWSTR destination, LPCWSTR source) {
  Log(V(vol), "DeleteAndRenameFileW", Utf8(destination) + " <- " + Utf8(source));
  if (Denied(source)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return V(vol)->next.DeleteAndRenameFileW(V(vol)->next.volume, destination, source);
}

BOOL DeleteFileW_(PVOLUME vol, LPCWSTR path) {
  Log(V(vol), "DeleteFileW", Utf8(path));
  return V(vol)->next.DeleteFileW(V(vol)->next.volume, path);
}

BOOL DeviceIoControl_(PFILE file, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                      LPOVERLAPPED o) {
  return F(file)->vol->next.DeviceIoControl(F(file)->next, code, in, inSize, out, outSize, returned, o);
}

HANDLE FindFirstFileW_(PVOLUME vol, HANDLE proc, LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  Log(V(vol), "FindFirstFileW", Utf8(pattern));
  HANDLE h = V(vol)->next.FindFirstFileW(V(vol)->next.volume, proc, pattern, data);
  // A failed search is returned as it is, leaving no Search object to free.
  if (h == INVALID_HANDLE_VALUE) return h;
  return reinterpret_cast<HANDLE>(new Search{reinterpret_cast<PSEARCH>(h), V(vol)});
}

BOOL FindNextFileW_(PSEARCH s, LPWIN32_FIND_DATAW data) {
  auto* search = reinterpret_cast<Search*>(s);
  return search->vol->next.FindNextFileW(search->next, data);
}

BOOL FindClose_(PSEARCH s) {
  auto* search = reinterpret_cast<Search*>(s);
  Log(search->vol, "FindClose", "");
  BOOL ok = search->vol->next.FindClose(search->next);
  // As in CloseFile, a failed close keeps the wrapper alive.
  if (ok) delete search;
  return ok;
}

BOOL FlushFileBuffers_(PFILE file) { return F(file)->vol->next.FlushFileBuffers(F(file)->next); }

BOOL GetDiskFreeSpaceW_(PVOLUME vol, LPCWSTR path, PULARGE_INTEGER a, PULARGE_INTEGER b, PULARGE_INTEGER c) {
  return V(vol)->next.GetDiskFreeSpaceW(V(vol)->next.volume, path, a, b, c);
}

DWORD GetFileAttributesW_(PVOLUME vol, LPCWSTR path) {
  Log(V(vol), "GetFileAttributesW", Utf8(path));
  return V(vol)->next.GetFileAttributesW(V(vol)->next.volume, path);
}

BOOL GetFileInformationByHandle_(PFILE file, LPBY_HANDLE_FILE_INFORMATION info) {
  return F(file)->vol->next.GetFileInformationByHandle(F(file)->next, info);
}

DWORD GetFileSize_(PFILE file, LPDWORD high) { return F(file)->vol->next.GetFileSize(F(file)->next, high); }

BOOL GetFileTime_(PFILE file, LPFILETIME c, LPFILETIME a, LPFILETIME w) {
  return F(file)->vol->next.GetFileTime(F(file)->next, c, a, w);
}

void Notify_(PVOLUME vol, DWORD flags) { V(vol)->next.Notify(V(vol)->next.volume, flags); }

BOOL ReadFile_(PFILE file, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED o) {
  return F(file)->vol->next.ReadFile(F(file)->next, buf, n, read, o);
}

BOOL ReadFileWithSeek_(PFILE file, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED o, DWORD lo, DWORD hi) {
  return F(file)->vol->next.ReadFileWithSeek(F(file)->next, buf, n, read, o, lo, hi);
}

BOOL RegisterFileSystemFunction_(PVOLUME vol, SHELLFILECHANGEFUNC_t fn) {
  return V(vol)->next.RegisterFileSystemFunction(V(vol)->next.volume, fn);
}

BOOL RemoveDirectoryW_(PVOLUME vol, LPCWSTR path) {
  Log(V(vol), "RemoveDirectoryW", Utf8(path));
  return V(vol)->next.RemoveDirectoryW(V(vol)->next.volume, path);
}

BOOL SetEndOfFile_(PFILE file) {
  Log(F(file)->vol, "SetEndOfFile", Utf8(F(file)->path));
  return F(file)->vol->next.SetEndOfFile(F(file)->next);
}

BOOL SetFileAttributesW_(PVOLUME vol, LPCWSTR path, DWORD attributes) {
  Log(V(vol), "SetFileAttributesW", Utf8(path));
  return V(vol)->next.SetFileAttributesW(V(vol)->next.volume, path, attributes);
}

DWORD SetFilePointer_(PFILE file, LONG d, PLONG hi, DWORD method) {
  return F(file)->vol->next.SetFilePointer(F(file)->next, d, hi, method);
}

BOOL SetFileTime_(PFILE file, const FILETIME* c, const FILETIME* a, const FILETIME* w) {
  return F(file)->vol->next.SetFileTime(F(file)->next, c, a, w);
}

// Logs the requested count before writing, so a failed write leaves a line too. Two full writes of
// 10 and 5 bytes give "n=10", "n=5" and later "written=15" at the close.
BOOL WriteFile_(PFILE file, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED o) {
  Log(F(file)->vol, "WriteFile", Utf8(F(file)->path) + " n=" + std::to_string(n));
  BOOL ok = F(file)->vol->next.WriteFile(F(file)->next, buf, n, written, o);
  // Uses the count the lower layer reported, not n, so a short write adds what was really written.
  // If the caller passed no counter, nothing is added.
  if (ok && written) F(file)->written += *written;
  return ok;
}

BOOL WriteFileWithSeek_(PFILE file, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED o, DWORD lo, DWORD hi) {
  Log(F(file)->vol, "WriteFileWithSeek", Utf8(F(file)->path) + " n=" + std::to_string(n));
  BOOL ok = F(file)->vol->next.WriteFileWithSeek(F(file)->next, buf, n, written, o, lo, hi);
  // Counts bytes written, not file growth: writing the same 4 bytes twice adds 8 while the size
  // stays the same.
  if (ok && written) F(file)->written += *written;
  return ok;
}
#endif

// The cast to FARPROC drops the signature, so the compiler cannot notice a function whose
// parameters differ from what the caller of that name expects.
#define EXPORT(name, fn) {0, name, reinterpret_cast<FARPROC>(&fn)}
// The handle entries belong together with the wrapping in CreateFileW_ and FindFirstFileW_. If one
// were left out of a wrapping build, its calls would reach the lower layer with a File or Search
// address instead of that layer's handle.
const PLAT_EXPORT kExports[] = {
    EXPORT("HookVolume", HookVolume),
    EXPORT("UnhookVolume", UnhookVolume),
    EXPORT("CreateFileW", CreateFileW_),
    EXPORT("MoveFileW", MoveFileW_),
#ifndef FILTER_PASS
    EXPORT("CloseFile", CloseFile),
    EXPORT("CreateDirectoryW", CreateDirectoryW_),
    EXPORT("DeleteAndRenameFileW", DeleteAndRenameFileW_),
    EXPORT("DeleteFileW", DeleteFileW_),
    EXPORT("DeviceIoControl", DeviceIoControl_),
    EXPORT("FindClose", FindClose_),
    EXPORT("FindFirstFileW", FindFirstFileW_),
    EXPORT("FindNextFileW", FindNextFileW_),
    EXPORT("FlushFileBuffers", FlushFileBuffers_),
    EXPORT("GetDiskFreeSpaceW", GetDiskFreeSpaceW_),
    EXPORT("GetFileAttributesW", GetFileAttributesW_),
    EXPORT("GetFileInformationByHandle", GetFileInformationByHandle_),
    EXPORT("GetFileSize", GetFileSize_),
    EXPORT("GetFileTime", GetFileTime_),
    EXPORT("Notify", Notify_),
    EXPORT("ReadFile", ReadFile_),
    EXPORT("ReadFileWithSeek", ReadFileWithSeek_),
    EXPORT("RegisterFileSystemFunction", RegisterFileSystemFunction_),
    EXPORT("RemoveDirectoryW", RemoveDirectoryW_),
    EXPORT("SetEndOfFile", SetEndOfFile_),
    EXPORT("SetFileAttributesW", SetFileAttributesW_),
    EXPORT("SetFilePointer", SetFilePointer_),
    EXPORT("SetFileTime", SetFileTime_),
    EXPORT("WriteFile", WriteFile_),
    EXPORT("WriteFileWithSeek", WriteFileWithSeek_),
#endif
};

}  // namespace

PLAT_DEFINE_EXPORT_TABLE(kExports);
