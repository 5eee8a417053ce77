// File remedies: delete a file or folder (11), with DeleteFolderTree for a whole folder, and
// move or rename (12). Paths are device paths; the platform's file system keeps every call
// inside the device.
#include "vm/vm_host_internal.h"

#include <string.h>

namespace {

// Deletes and moves files and folders named by strings in machine memory, answering a result code.
// For a whole tree, a folder's entries are first gathered into an array and the search is closed;
// then files are deleted, sub-folders handled by recursion, and the emptied folder removed last.
// The first failure ends the walk, and what was already deleted stays deleted.
struct TreeEntry {
  WCHAR* path;  // the folder, a backslash, the entry's name
  int folder;
};

void FreeEntries(TreeEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) ZdFree(entries[i].path);
  ZdFree(entries);
}

size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// folder + "\" + name (or folder + "\*" for the search pattern).
WCHAR* JoinPath(ZdContext* ctx, const WCHAR* folder, const WCHAR* name) {
  const size_t a = WideLength(folder), b = WideLength(name);
  // The 2 extra units hold the backslash and the zero: lengths 2 and 1 need 5 units, with the
  // backslash at index 2 and the zero at index 4.
  WCHAR* out = static_cast<WCHAR*>(ZdAlloc(ctx, (a + b + 2) * sizeof(WCHAR)));
  if (!out) return nullptr;
  memcpy(out, folder, a * sizeof(WCHAR));
  out[a] = u'\\';
  memcpy(out + a + 1, name, b * sizeof(WCHAR));
  out[a + 1 + b] = 0;
  return out;
}

bool IsDotEntry(const WCHAR* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Lists the folder's entries. 0, or VM_HOST_NO_MEMORY. A folder that cannot be listed
// gives no entries (removing it then tells whether it was empty).
int32_t ListFolder(ZdContext* ctx, const WCHAR* folder, TreeEntry** entriesOut, uint32_t* countOut) {
  *entriesOut = nullptr;
  *countOut = 0;
  WCHAR* pattern = JoinPath(ctx, folder, u"*");
  if (!pattern) return VM_HOST_NO_MEMORY;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern, &data);
  ZdFree(pattern);
  if (search == INVALID_HANDLE_VALUE) return 0;
  TreeEntry* entries = nullptr;
  uint32_t count = 0, capacity = 0;
  int32_t rc = 0;
  do {
    // Following "." or ".." would lead the recursion back into this folder or up to its parent.
    // The continue still runs the loop's condition, so the search moves on.
    if (IsDotEntry(data.cFileName)) continue;
    if (count == capacity) {
      const uint32_t grown = capacity ? capacity * 2 : 16;
      TreeEntry* bigger = static_cast<TreeEntry*>(ZdAlloc(ctx, (size_t)grown * sizeof(TreeEntry)));
      if (!bigger) {
        rc = VM_HOST_NO_MEMORY;
        break;
      }
      // The path pointers move to the larger array (16, 32, 64 entries), so just the old array is
      // freed, not the paths.
      if (count) memcpy(bigger, entries, (size_t)count * sizeof(TreeEntry));
      ZdFree(entries);
      entries = bigger;
      capacity = grown;
    }
    WCHAR nameCopy[MAX_PATH + 1];
    memcpy(nameCopy, data.cFileName, sizeof data.cFileName);
    // A name that fills all MAX_PATH units still gets its zero, which JoinPath needs to find the
    // length.
    nameCopy[MAX_PATH] = 0;
    WCHAR* path = JoinPath(ctx, folder, nameCopy);
    if (!path) {
      rc = VM_HOST_NO_MEMORY;
      break;
    }
    entries[count].path = path;
    entries[count].folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    // Counted only once its path is set, so FreeEntries never meets an unfilled entry.
    ++count;
  } while (FindNextFileW(search, &data));
  FindClose(search);
  if (rc != 0) {
    // The outputs are still null and 0 here, so the caller has nothing to free after a failure.
    FreeEntries(entries, count);
    return rc;
  }
  *entriesOut = entries;
  *countOut = count;
  return 0;
}

}  // namespace

int32_t DeleteFolderTree(ZdContext* ctx, const WCHAR* folder) {
  TreeEntry* entries = nullptr;
  uint32_t count = 0;
  int32_t rc = ListFolder(ctx, folder, &entries, &count);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    if (entries[i].folder) {
      rc = DeleteFolderTree(ctx, entries[i].path);
    } else if (!DeleteFileW(entries[i].path)) {
      rc = VM_HOST_DELETE_FAILED;
    }
  }
  FreeEntries(entries, count);
  if (rc != 0) return rc;
  // Succeeds only on an empty folder, so an entry that the listing did not see makes the result
  // VM_HOST_DELETE_FAILED.
  return RemoveDirectoryW(folder) ? 0 : VM_HOST_DELETE_FAILED;
}

int32_t VmHostDelete(ScanVm* vm, VmHostServices* services) {
  WCHAR* path = nullptr;
  int32_t rc = VmHostWideArgument(vm, services->ctx, ScanVmGetRegister(vm, 0), &path);
  if (rc != 0) return rc;
  const DWORD attributes = GetFileAttributesW(path);
  // Tested first because this value has every bit set and would otherwise pass for a folder.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    rc = VM_HOST_NOT_FOUND;
  } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    rc = DeleteFileW(path) ? 0 : VM_HOST_DELETE_FAILED;
  } else if (ScanVmGetRegister(vm, 1) != 0) {
    rc = DeleteFolderTree(services->ctx, path);
  } else {
    rc = RemoveDirectoryW(path) ? 0 : VM_HOST_DELETE_FAILED;
  }
  ZdFree(path);
  return rc;
}

int32_t VmHostMove(ScanVm* vm, VmHostServices* services) {
  WCHAR* from = nullptr;
  WCHAR* to = nullptr;
  int32_t rc = VmHostWideArgument(vm, services->ctx, ScanVmGetRegister(vm, 0), &from);
  // Skipped when the first argument failed; to then stays null and the first error is the answer.
  if (rc == 0) rc = VmHostWideArgument(vm, services->ctx, ScanVmGetRegister(vm, 1), &to);
  if (rc == 0 && !MoveFileW(from, to)) rc = VM_HOST_MOVE_FAILED;
  ZdFree(from);
  ZdFree(to);
  return rc;
}
