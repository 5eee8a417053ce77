// Plain engine file access over the platform's file calls.
#include <string.h>

#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "base/zd_files.h"
#include "base/zd_text.h"

// Gives the engine file access by name: names pass through ZdResolvePath, and failures come back
// as -1 or null. ZdFileOpen makes a ZdFile that owns the handle and the resolved path; reads,
// writes, seeks and size changes then share the file pointer of that handle until ZdFileClose
// releases both. Stat, replace and delete work on names alone, without a ZdFile.
ZdFile* ZdFileOpen(ZdContext* ctx, const char* name, int32_t mode) {
  // The create and delete flags are taken off first, so they combine with any of the three access
  // modes.
  int32_t access = mode & ~(ZD_MODE_CREATE | ZD_MODE_DELETE);
  if (access != ZD_MODE_READ && access != ZD_MODE_WRITE && access != ZD_MODE_READWRITE) {
    ZdSetError(ctx, ZD_E_FILE_MODE);
    return nullptr;
  }
  WCHAR* path = ZdResolvePath(ctx, name);
  if (!path) return nullptr;
  DWORD rights = 0;
  if (access & ZD_MODE_READ) rights |= GENERIC_READ;
  if (access & ZD_MODE_WRITE) rights |= GENERIC_WRITE;
  // Others may read the file meanwhile but not open it for writing. OPEN_ALWAYS keeps the content
  // of an existing file; emptying it is the job of ZdTruncateFile.
  HANDLE h = CreateFileW(path, rights, FILE_SHARE_READ, nullptr, (mode & ZD_MODE_CREATE) ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    ZdFree(path);
    ZdSetError(ctx, ZD_E_FILE_OPEN);
    return nullptr;
  }
  ZdFile* file = static_cast<ZdFile*>(ZdAlloc(ctx, sizeof(ZdFile)));
  // No ZdFile owns the handle and the path yet, so both are released here.
  if (!file) {
    CloseHandle(h);
    ZdFree(path);
    return nullptr;
  }
  file->ctx = ctx;
  file->handle = h;
  file->path = path;
  file->mode = mode;
  return file;
}

void ZdFileClose(ZdFile* file) {
  if (!file) return;
  CloseHandle(file->handle);
  // Must follow CloseHandle: the file was opened without delete sharing, so deleting it while open
  // would fail.
  if (file->mode & ZD_MODE_DELETE) DeleteFileW(file->path);
  ZdFree(file->path);
  ZdFree(file);
}

// Moves the pointer; new position or -1 (the platform's last error tells a real failure
// from a position whose low word is all ones).
static int64_t MovePointer(HANDLE h, int64_t offset, DWORD method) {
  // An offset of 0x140000000 splits into high 1 and low 0x40000000. The call replaces high with
  // the upper half of the new position.
  LONG high = static_cast<LONG>(offset >> 32);
  // A successful move need not reset the last error, so an old one could make position 0xFFFFFFFF
  // look like a failure.
  SetLastError(0);
  DWORD low = SetFilePointer(h, static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

int64_t ZdFileSeek(ZdFile* file, int64_t offset, int32_t origin) {
  if (origin != ZD_SEEK_SET && origin != ZD_SEEK_CUR && origin != ZD_SEEK_END) {
    ZdSetError(file->ctx, ZD_E_FILE_ORIGIN);
    return -1;
  }
  // The origin goes to the platform unchanged, so the ZD_SEEK values must equal FILE_BEGIN,
  // FILE_CURRENT and FILE_END.
  int64_t pos = MovePointer(file->handle, offset, static_cast<DWORD>(origin));
  if (pos < 0) ZdSetError(file->ctx, ZD_E_FILE_SEEK);
  return pos;
}

int32_t ZdFileRead(ZdFile* file, void* buffer, int32_t n) {
  if (n < 0) {
    ZdSetError(file->ctx, ZD_E_FILE_READ);
    return -1;
  }
  DWORD got = 0;
  if (!ReadFile(file->handle, buffer, static_cast<DWORD>(n), &got, nullptr)) {
    ZdSetError(file->ctx, ZD_E_FILE_READ);
    return -1;
  }
  // The count may be below n, and 0 at the end of the file is not an error.
  return static_cast<int32_t>(got);
}

int32_t ZdFileWrite(ZdFile* file, const void* bytes, int32_t n) {
  if (n < 0) {
    ZdSetError(file->ctx, ZD_E_FILE_WRITE);
    return -1;
  }
  DWORD put = 0;
  if (!WriteFile(file->handle, bytes, static_cast<DWORD>(n), &put, nullptr)) {
    ZdSetError(file->ctx, ZD_E_FILE_WRITE);
    return -1;
  }
  return static_cast<int32_t>(put);
}

int32_t ZdFileSetSize(ZdFile* file, int64_t size) {
  // A move by 0 only reports the current position, to be restored later.
  int64_t old = MovePointer(file->handle, 0, FILE_CURRENT);
  if (old < 0 || size < 0 || MovePointer(file->handle, size, FILE_BEGIN) < 0) {
    ZdSetError(file->ctx, ZD_E_FILE_SEEK);
    return -1;
  }
  // The platform cuts or extends the file at its pointer, which is why the pointer was moved to
  // size first.
  if (!SetEndOfFile(file->handle)) {
    ZdSetError(file->ctx, ZD_E_FILE_SET_END);
    MovePointer(file->handle, old, FILE_BEGIN);
    return -1;
  }
  // From position 100, a new size of 300 puts the pointer back to 100; a new size of 40 leaves it
  // at 40, the new end.
  if (old < size) MovePointer(file->handle, old, FILE_BEGIN);
  return 0;
}

int32_t ZdFileStat(ZdContext* ctx, const char* name, ZdFileStamp* stamp) {
  WCHAR* path = ZdResolvePath(ctx, name);
  if (!path) return -1;
  // A search pattern would report some other file: such names name no file at all.
  for (const WCHAR* p = path; *p; p++) {
    if (*p == '*' || *p == '?') {
      ZdFree(path);
      ZdSetError(ctx, ZD_E_FILE_OPEN);
      return -1;
    }
  }
  // The directory entry supplies the details, so the file itself need not be opened.
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(path, &data);
  ZdFree(path);
  if (search == INVALID_HANDLE_VALUE || search == nullptr) {
    ZdSetError(ctx, ZD_E_FILE_OPEN);
    return -1;
  }
  // The platform splits its time into two 32-bit halves, joined here before the conversion.
  uint64_t ft = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  stamp->size = data.nFileSizeLow;
  stamp->time = ZdFileTimeToUnix(ft);
  stamp->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ZD_KIND_FOLDER : ZD_KIND_FILE;
  FindClose(search);
  return 0;
}

int32_t ZdTruncateFile(ZdContext* ctx, const char* name) {
  // With the create flag, a missing file ends up as a new empty one instead of an error.
  ZdFile* file = ZdFileOpen(ctx, name, ZD_MODE_WRITE | ZD_MODE_CREATE);
  if (!file) return -1;
  int32_t r = ZdFileSetSize(file, 0);
  ZdFileClose(file);
  return r;
}

int32_t ZdFileReplace(ZdContext* ctx, const char* source, const char* target) {
  WCHAR* from = ZdResolvePath(ctx, source);
  WCHAR* to = ZdResolvePath(ctx, target);
  int32_t r = -1;
  // Either path may be null here; r then stays -1 and the frees below ignore the null.
  if (from && to) {
    // The target comes first in this call, the other way round from MoveFileW.
    if (DeleteAndRenameFileW(to, from)) {
      r = 0;
    } else if (GetFileAttributesW(to) == INVALID_FILE_ATTRIBUTES && MoveFileW(from, to)) {
      r = 0;  // nothing to replace yet
    } else {
      ZdSetError(ctx, ZD_E_FILE_WRITE);
    }
  }
  ZdFree(from);
  ZdFree(to);
  return r;
}

int32_t ZdFileDelete(ZdContext* ctx, const char* name) {
  WCHAR* path = ZdResolvePath(ctx, name);
  if (!path) return -1;
  int32_t r = 0;
  // A failed delete counts as an error only if the file can still be found, so deleting a missing
  // file succeeds.
  if (!DeleteFileW(path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
    ZdSetError(ctx, ZD_E_FILE_OPEN);
    r = -1;
  }
  ZdFree(path);
  return r;
}
