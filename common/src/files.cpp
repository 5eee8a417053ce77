// File calls over the device's file system: open, read, write, seek, truncate, delete,
// move, copy, information and attributes.
#include "cmn_internal.h"

#include <string.h>

namespace {

// A CmnFileHandle is the bitwise complement of the system handle. INVALID_HANDLE_VALUE, all ones,
// thus becomes 0, and 0 can mean "no file" throughout these calls.
inline HANDLE SystemHandle(CmnFileHandle file) { return (HANDLE)~file; }

}  // namespace

CmnFileHandle CmnFileOpen(const WCHAR* path, int flags) {
  if (!path) {
    CmnSetLastError(CMN_ERR_FILE_OPEN);
    return 0;
  }
  DWORD access = 0;
  if (flags & CMN_FILE_READ) access |= GENERIC_READ;
  if (flags & CMN_FILE_WRITE) access |= GENERIC_WRITE;
  // Opening for write creates a missing file but keeps the content of an existing one; a caller
  // that wants it shorter uses CmnFileTruncate.
  DWORD disposition = (flags & CMN_FILE_WRITE) ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  CmnFileHandle file = ~(CmnFileHandle)h;
  // Both tests are needed: !file catches INVALID_HANDLE_VALUE, while a null handle would turn into
  // all ones and pass for an open file.
  if (!file || !h) {
    CmnSetLastError(CMN_ERR_FILE_OPEN);
    return 0;
  }
  return file;
}

int CmnFileClose(CmnFileHandle file) {
  if (file) CloseHandle(SystemHandle(file));
  return 0;
}

int CmnFileRead(CmnFileHandle file, void* buffer, int size) {
  DWORD got = 0;
  // Fewer bytes than asked is still success, and 0 at the end of the file is a normal answer; only
  // -1 is an error.
  if (file && size >= 0 && (buffer || size == 0) && ReadFile(SystemHandle(file), buffer, (DWORD)size, &got, nullptr) &&
      got <= (DWORD)size)
    return (int)got;
  CmnSetLastError(CMN_ERR_FILE_READ);
  return -1;
}

int CmnFileWrite(CmnFileHandle file, const void* data, int size) {
  DWORD put = 0;
  if (file && size >= 0 && (data || size == 0) && WriteFile(SystemHandle(file), data, (DWORD)size, &put, nullptr) &&
      put <= (DWORD)size)
    return (int)put;
  CmnSetLastError(CMN_ERR_FILE_WRITE);
  return -1;
}

int CmnFileSeek(CmnFileHandle file, int offset, int origin) {
  // Origin 0 is the start and 1 the current position; every other value counts from the end.
  DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  if (file) {
    // 0xFFFFFFFF can be a failure or the low half of a real position, and only the last error
    // tells them apart, so it is cleared first. Positions above INT32_MAX are refused because the
    // result is an int.
    SetLastError(0);
    DWORD pos = SetFilePointer(SystemHandle(file), offset, nullptr, method);
    if ((pos != INVALID_SET_FILE_POINTER || GetLastError() == 0) && pos <= (DWORD)INT32_MAX) return (int)pos;
  }
  CmnSetLastError(CMN_ERR_FILE_SEEK);
  return -1;
}

int CmnFileTell(CmnFileHandle file) {
  if (file) {
    SetLastError(0);
    // Moving by 0 from the current position reads the pointer without changing it.
    DWORD pos = SetFilePointer(SystemHandle(file), 0, nullptr, FILE_CURRENT);
    if ((pos != INVALID_SET_FILE_POINTER || GetLastError() == 0) && pos <= (DWORD)INT32_MAX) return (int)pos;
  }
  CmnSetLastError(CMN_ERR_FILE_TELL);
  return -1;
}

int CmnFileTruncate(CmnFileHandle file, int length) {
  if (file && length >= 0) {
    SetLastError(0);
    // SetEndOfFile cuts at the file pointer, so the pointer must move first. It stays at length
    // afterwards, and a length past the end makes the file longer.
    DWORD pos = SetFilePointer(SystemHandle(file), length, nullptr, FILE_BEGIN);
    if (pos == (DWORD)length && SetEndOfFile(SystemHandle(file))) return 0;
  }
  CmnSetLastError(CMN_ERR_FILE_TRUNCATE);
  return -1;
}

int CmnFileDelete(const WCHAR* path) {
  if (path && DeleteFileW(path)) return 0;
  CmnSetLastError(CMN_ERR_FILE_DELETE);
  return -1;
}

int CmnFileMove(const WCHAR* from, const WCHAR* to) {
  if (from && to && MoveFileW(from, to)) return 0;
  CmnSetLastError(CMN_ERR_FILE_MOVE);
  return -1;
}

int CmnFileCopy(const WCHAR* from, const WCHAR* to) {
  // FALSE lets the copy replace an existing target, whereas the MoveFileW call in CmnFileMove
  // fails when the target exists.
  if (from && to && CopyFileW(from, to, FALSE)) return 0;
  CmnSetLastError(CMN_ERR_FILE_COPY);
  return -1;
}

void CmnTimeFromSystem(const SYSTEMTIME* st, CmnTimeRecord* out) {
  out->year = st->wYear;
  out->month = st->wMonth;
  out->day = st->wDay;
  out->hour = st->wHour;
  out->minute = st->wMinute;
  out->second = st->wSecond;
}

void CmnTimeFromFileTime(const FILETIME* utc, CmnTimeRecord* out) {
  FILETIME local;
  SYSTEMTIME st;
  // Zeroed first, so a time that can't be converted gives an all-zero record instead of leftover
  // values.
  memset(out, 0, sizeof(*out));
  if (FileTimeToLocalFileTime(utc, &local) && FileTimeToSystemTime(&local, &st)) CmnTimeFromSystem(&st, out);
}

int CmnFileGetInfo(const WCHAR* path, CmnFileInfo* info) {
  if (!path || !info) goto fail;
  // The root has no directory entry a search could find, so it is answered directly, with size and
  // time zero.
  if (path[0] == u'\\' && path[1] == 0) {
    memset(info, 0, sizeof(*info));
    info->attributes = FILE_ATTRIBUTE_DIRECTORY;
    return 0;
  }
  {
    // A longer path would be cut and could name another file.
    int len = CmnWcsLen(path);
    if (len == 0 || len > CMN_PATH_MAX - 1) goto fail;
    WCHAR copy[CMN_PATH_MAX];
    memcpy(copy, path, (size_t)len * sizeof(WCHAR));
    copy[len] = 0;
    // A search fails on a name with a trailing backslash, so "\temp\" is looked up as "\temp".
    if (copy[len - 1] == u'\\') copy[len - 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = g_cmnFindOps->first(copy, &found);
    if (!search || search == INVALID_HANDLE_VALUE) goto fail;
    g_cmnFindOps->close(search);
    info->size = found.nFileSizeLow;
    info->attributes = found.dwFileAttributes;
    CmnTimeFromFileTime(&found.ftLastWriteTime, &info->lastWrite);
    return 0;
  }
fail:
  CmnSetLastError(CMN_ERR_FILE_INFO);
  return -1;
}

// Only the read-only bit can change. Setting comes after clearing, so it wins when both masks name
// the bit.
int CmnFileEditAttributes(uint32_t* attributes, uint32_t clearMask, uint32_t setMask) {
  if (!attributes) return 0;
  if (clearMask & CMN_ATTR_MASK_READONLY) *attributes &= ~(uint32_t)FILE_ATTRIBUTE_READONLY;
  if (setMask & CMN_ATTR_MASK_READONLY) *attributes |= FILE_ATTRIBUTE_READONLY;
  return 0;
}

int CmnFileSetAttributes(const WCHAR* path, uint32_t attributes) {
  if (path) {
    DWORD now = GetFileAttributesW(path);
    // Attributes that already match are not written again.
    if (now != INVALID_FILE_ATTRIBUTES && now == attributes) return 0;
    if (SetFileAttributesW(path, attributes)) return 0;
  }
  CmnSetLastError(CMN_ERR_FILE_ATTRIBUTES);
  return -1;
}

int CmnDirCreate(const WCHAR* path) {
  if (path && CreateDirectoryW(path, nullptr)) return 0;
  CmnSetLastError(CMN_ERR_DIR_CREATE);
  return -1;
}

// DeleteFileW refuses read-only files, so the bit is cleared before the delete: 0x21 becomes 0x20.
// Each step sets its own last error, and if only the delete fails, the file stays without the bit.
int CmnFileForceDelete(const WCHAR* path) {
  CmnFileInfo info;
  if (CmnFileGetInfo(path, &info) != 0) return -1;
  CmnFileEditAttributes(&info.attributes, CMN_ATTR_MASK_READONLY, 0);
  if (CmnFileSetAttributes(path, info.attributes) != 0) return -1;
  return CmnFileDelete(path);
}

// Gives CmnFileRead the shape of the line reader's call-back; its results, a byte count, 0 at the
// end and -1 on error, are what Refill expects.
int CmnLineReaderReadFile(void* file, void* destination, int size, void* /*extra*/) {
  return CmnFileRead((CmnFileHandle)file, destination, size);
}
