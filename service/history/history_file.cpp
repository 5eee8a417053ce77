// The history log's per-task file access over the platform's file calls.
#include "history/history_file.h"

#include "qnzplat/files.h"

namespace {

// Gives exact-size reads and writes at absolute offsets over platform file handles. Each transfer
// seeks first, so no file position has to survive between calls. A failed open yields null, which
// the close accepts and the other handle functions turn into -1, so a caller can open, transfer,
// close and check just the transfer's result.
int Seek(HANDLE file, uint64_t offset) {
  if (offset > INT64_MAX) return -1;
  LONG high = (LONG)(offset >> 32);
  // 0xFFFFFFFF is also a legal low half, for example at offset 0x1FFFFFFFF, so the error code,
  // cleared here, decides whether the seek failed.
  SetLastError(0);
  DWORD low = SetFilePointer(file, (LONG)(uint32_t)offset, &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) return -1;
  return 0;
}

}  // namespace

HANDLE HistoryFileOpen(const WCHAR* path, bool write, DWORD disposition) {
  HANDLE h = CreateFileW(path, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                         write ? disposition : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void HistoryFileClose(HANDLE file) {
  if (file) CloseHandle(file);
}

int HistoryFileReadAt(HANDLE file, uint64_t offset, void* buffer, size_t size) {
  if (!file || size > UINT32_MAX || Seek(file, offset) != 0) return -1;
  DWORD got = 0;
  if (!ReadFile(file, buffer, (DWORD)size, &got, nullptr)) return -1;
  // A read across the end of the file succeeds with fewer bytes; the count turns that into a
  // failure.
  return got == size ? 0 : -1;
}

int HistoryFileWriteAt(HANDLE file, uint64_t offset, const void* data, size_t size) {
  if (!file || size > UINT32_MAX || Seek(file, offset) != 0) return -1;
  DWORD put = 0;
  if (!WriteFile(file, data, (DWORD)size, &put, nullptr)) return -1;
  return put == size ? 0 : -1;
}

int64_t HistoryFileSize(HANDLE file) {
  if (!file) return -1;
  DWORD high = 0;
  SetLastError(0);
  DWORD low = GetFileSize(file, &high);
  if (low == 0xFFFFFFFFu && GetLastError() != 0) return -1;
  return (int64_t)(((uint64_t)high << 32) | low);
}

int HistoryFileTruncate(HANDLE file, uint64_t length) {
  if (!file || Seek(file, length) != 0) return -1;
  // The cut happens at the current file position, which the seek above has set.
  return SetEndOfFile(file) ? 0 : -1;
}

int HistoryFileFlush(HANDLE file) { return file && FlushFileBuffers(file) ? 0 : -1; }

int64_t HistoryFileSizeOf(const WCHAR* path) {
  HANDLE h = HistoryFileOpen(path, false, OPEN_EXISTING);
  int64_t size = HistoryFileSize(h);
  HistoryFileClose(h);
  return size;
}

bool HistoryFileExists(const WCHAR* path) {
  DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

int HistoryFileReplace(const WCHAR* to, const WCHAR* from) {
  // MoveFileW fails when the target exists, so that case needs the other call.
  if (HistoryFileExists(to)) return DeleteAndRenameFileW(to, from) ? 0 : -1;
  return MoveFileW(from, to) ? 0 : -1;
}
