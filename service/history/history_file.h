// File access of the history log: each file is opened by name for one task and closed
// again, with read sharing; transfers are of the exact size or fail.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "qnzplat/platform.h"

// Opens for reading (existing file) or for writing with the disposition given (OPEN_ALWAYS,
// CREATE_ALWAYS, OPEN_EXISTING). Null on failure.
HANDLE HistoryFileOpen(const WCHAR* path, bool write, DWORD disposition);
void HistoryFileClose(HANDLE file);
// 0, or -1 (also for a short transfer).
int HistoryFileReadAt(HANDLE file, uint64_t offset, void* buffer, size_t size);
int HistoryFileWriteAt(HANDLE file, uint64_t offset, const void* data, size_t size);
// The file's size, or -1.
int64_t HistoryFileSize(HANDLE file);
// Cuts the file at length. 0 or -1.
int HistoryFileTruncate(HANDLE file, uint64_t length);
int HistoryFileFlush(HANDLE file);

// Size of the file at path; -1 when it cannot be opened.
int64_t HistoryFileSizeOf(const WCHAR* path);
bool HistoryFileExists(const WCHAR* path);
// Replaces `to` with `from` (to may be missing). 0 or -1.
int HistoryFileReplace(const WCHAR* to, const WCHAR* from);
