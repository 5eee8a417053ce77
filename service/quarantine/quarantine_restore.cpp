// Restoring an item: the body unscrambled into a temporary file beside the destination,
// flushed and checked, then put in the destination's place in one rename.
#include "quarantine/quarantine_internal.h"
#include "util/held_lock.h"

#include <string.h>

namespace {

// An absolute device path with no empty, "." or ".." part and room for a terminator.
bool UsableDestination(const WCHAR* path) {
  if (!path || path[0] != u'\\') return false;
  size_t i = 0, part = 0;
  for (;; ++i) {
    if (i >= CMN_PATH_MAX - 1) return false;
    WCHAR c = path[i];
    if (c == u'/') return false;
    if (c == u'\\' || c == 0) {
      if (i > 0) {
        size_t n = i - part;
        if (n == 0) return false;
        if ((n == 1 && path[part] == u'.') || (n == 2 && path[part] == u'.' && path[part + 1] == u'.')) return false;
      }
      if (c == 0) return i > 1;
      part = i + 1;
    }
  }
}

bool Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The destination's folder ("\" for a file in the root) into folder.
void FolderOf(const WCHAR* path, WCHAR* folder) {
  size_t last = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == u'\\') last = i;
  if (last == 0) {
    folder[0] = u'\\';
    folder[1] = 0;
    return;
  }
  memcpy(folder, path, last * sizeof(WCHAR));
  folder[last] = 0;
}

void DropTemporary(const CmnApi* api, const WCHAR* path) {
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  api->CmnFileDelete(path);
}

// Copies dataSize bytes of the item body, unscrambled; answers the bytes written.
uint64_t CopyOut(const CmnApi* api, CmnFileHandle from, CmnFileHandle to, uint32_t dataSize, uint8_t* buffer) {
  uint64_t total = 0;
  while (total < dataSize) {
    uint64_t want = dataSize - total;
    int ask = (int)(want < kQuarantineCopyChunk ? want : kQuarantineCopyChunk);
    int n = api->CmnFileRead(from, buffer, ask);
    if (n <= 0) break;
    QuarantineUnscramble(buffer, (size_t)n);
    int w = api->CmnFileWrite(to, buffer, n);
    if (w > 0) total += (uint64_t)w;
    if (w != n) break;
  }
  return total;
}

// Writes the body into the temporary file; 0 or a restore code.
int FillTemporary(const CmnApi* api, CmnFileHandle item, const WCHAR* temporary, uint32_t dataSize, uint32_t attributes) {
  CmnFileHandle out = api->CmnFileOpen(temporary, CMN_FILE_WRITE);
  if (!out) return kQuarantineRestoreCannotWrite;
  uint8_t* buffer = static_cast<uint8_t*>(api->CmnAlloc(kQuarantineCopyChunk));
  uint64_t copied = 0;
  bool flushed = false;
  if (buffer && api->CmnFileTruncate(out, 0) == 0 && api->CmnFileSeek(item, 0, 0) == 0) {
    copied = CopyOut(api, item, out, dataSize, buffer);
    flushed = QuarantineFlush(out);
  }
  api->CmnFree(buffer);
  api->CmnFileClose(out);
  if (copied != dataSize || !flushed) return -1;
  CmnFileInfo info;
  if (api->CmnFileGetInfo(temporary, &info) != 0 || info.size != dataSize) return kQuarantineRestoreBadSize;
  uint32_t keep = attributes & kQuarantineRestoredAttributes;
  if (api->CmnFileSetAttributes(temporary, keep ? keep : FILE_ATTRIBUTE_NORMAL) != 0) return -1;
  return 0;
}

// The rename into the destination (over it when replace is set). The fresh copy is scanned
// as it is closed, and a reader holding either file has it only for a moment: the rename
// waits that out instead of failing the restore.
bool RenameInto(const CmnApi* api, const WCHAR* temporary, const WCHAR* destination, bool replace) {
  for (int attempt = 1;; ++attempt) {
    if (replace ? DeleteAndRenameFileW(destination, temporary) : api->CmnFileMove(temporary, destination) == 0) return true;
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt >= kQuarantineRenameTries) return false;
    Sleep(kQuarantineRenameWaitMs);
  }
}

// Puts the complete temporary file in the destination's place in one rename.
int Replace(const CmnApi* api, const WCHAR* temporary, const WCHAR* destination, int overwrite) {
  DWORD old = GetFileAttributesW(destination);
  if (old == INVALID_FILE_ATTRIBUTES) return RenameInto(api, temporary, destination, false) ? 0 : -1;
  if (!overwrite) return kQuarantineRestoreExists;  // it appeared while the copy was made
  if ((old & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  if ((old & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesW(destination, old & ~(DWORD)FILE_ATTRIBUTE_READONLY)) return -1;
  if (RenameInto(api, temporary, destination, true)) return 0;
  if (old & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(destination, old);
  return -1;
}

}  // namespace

int QuarantineItemRestore(QuarantineItem* item, const WCHAR* destination, int overwrite, const WCHAR* /*temporaryPath*/) {
  if (!item) return kQuarantineNullItem;
  const CmnApi* api = QuarantineCommon();
  if (!api) return -1;
  // The fields are copied under the item lock; the copy itself runs without it (an item
  // file held open cannot be deleted meanwhile).
  WCHAR itemFile[CMN_PATH_MAX], target[CMN_PATH_MAX];
  uint32_t dataSize, attributes;
  {
    HeldLock held(QuarantineItemLock());
    if (!destination && item->pathCut) return -1;  // the stored path is not where the file was
    const WCHAR* wanted = destination ? destination : item->originalPath;
    if (!UsableDestination(wanted) || !UsableDestination(item->itemFilePath)) return -1;
    api->CmnWcsCopyN(target, wanted, CMN_PATH_MAX);
    api->CmnWcsCopyN(itemFile, item->itemFilePath, CMN_PATH_MAX);
    dataSize = item->dataSize;
    attributes = item->attributes;
  }
  if (!overwrite && Exists(target)) return kQuarantineRestoreExists;
  CmnFileHandle file = api->CmnFileOpen(itemFile, CMN_FILE_READ);
  if (!file) return -1;
  if (!QuarantineFileHasTrailer(api, file, dataSize)) {
    api->CmnFileClose(file);
    return -1;
  }
  WCHAR folder[CMN_PATH_MAX], temporary[CMN_PATH_MAX];
  FolderOf(target, folder);
  if (GetTempFileNameW(folder, u"QR", 0, temporary) == 0) {
    api->CmnFileClose(file);
    return kQuarantineRestoreCannotWrite;
  }
  int rc = FillTemporary(api, file, temporary, dataSize, attributes);
  api->CmnFileClose(file);
  if (rc == 0) rc = Replace(api, temporary, target, overwrite);
  if (rc != 0) DropTemporary(api, temporary);
  return rc;
}
