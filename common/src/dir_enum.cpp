// Folder enumeration, streaming or sorted by name.
#include "cmn_internal.h"

#include <stdlib.h>
#include <string.h>
#include <algorithm>

namespace {
const CmnFindOps kPlatformFind = {FindFirstFileW, FindNextFileW, FindClose};

bool IsDotEntry(const WCHAR* n) { return n[0] == u'.' && (n[1] == 0 || (n[1] == u'.' && n[2] == 0)); }
}  // namespace

const CmnFindOps* g_cmnFindOps = &kPlatformFind;

struct CmnDirEnumerator {
  HANDLE search;  // INVALID_HANDLE_VALUE until the first search
  WCHAR folder[CMN_PATH_MAX];  // ends with a backslash
  size_t folderLen;
  int streaming;
  WCHAR** names;
  size_t count;
  size_t next;
};

namespace {

// Also serves a half-filled list: count covers only the copies already stored, so a load that
// stopped midway frees exactly those.
void FreeNames(CmnDirEnumerator* e) {
  for (size_t i = 0; i < e->count; ++i) CmnFree(e->names[i]);
  CmnFree(e->names);
  e->names = nullptr;
  e->count = 0;
}

// "<folder><tail>" into out; false when it does not fit.
bool FolderPlus(const CmnDirEnumerator* e, const WCHAR* tail, WCHAR* out) {
  // The terminator needs the last unit: a folder of 250 units takes a tail of 9 (259 in all), but
  // not one of 10.
  size_t tl = (size_t)CmnWcsLen(tail);
  if (e->folderLen + tl > CMN_PATH_MAX - 1) return false;
  memcpy(out, e->folder, e->folderLen * sizeof(WCHAR));
  memcpy(out + e->folderLen, tail, tl * sizeof(WCHAR));
  out[e->folderLen + tl] = 0;
  return true;
}

// One search pass over the folder, calling keep() for every entry; false on a failed copy.
template <typename Keep>
bool Walk(const CmnDirEnumerator* e, Keep keep) {
  WCHAR pattern[CMN_PATH_MAX];
  if (!FolderPlus(e, u"*", pattern)) return true;
  WIN32_FIND_DATAW found;
  HANDLE s = g_cmnFindOps->first(pattern, &found);
  // A folder that can't be searched looks like one without entries, so callers tell by what keep()
  // received, not by the result.
  if (!s || s == INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    // In a do-while, continue goes to the condition, so the search still advances past the dot
    // entry.
    if (IsDotEntry(found.cFileName)) continue;
    if (!keep(found.cFileName)) {
      ok = false;
      break;
    }
  } while (g_cmnFindOps->next(s, &found));
  g_cmnFindOps->close(s);
  return ok;
}

// Two passes: the first only counts, to size the array, and the second copies the names. On false
// the partly built list stays in the enumerator for the caller to free.
bool LoadSortedNames(CmnDirEnumerator* e) {
  size_t counted = 0;
  Walk(e, [&](const WCHAR*) { ++counted; return true; });
  if (counted == 0) return false;
  size_t capacity = counted;
  e->names = static_cast<WCHAR**>(CmnAlloc(capacity * sizeof(WCHAR*)));
  if (!e->names) return false;
  // The folder may gain entries between the two passes: grow rather than overrun.
  bool ok = Walk(e, [&](const WCHAR* name) {
    if (e->count == capacity) {
      // Keeps capacity * 2 * sizeof(WCHAR*) from wrapping to a small block that the memcpy below
      // would overrun.
      if (capacity > SIZE_MAX / 2 / sizeof(WCHAR*)) return false;
      WCHAR** grown = static_cast<WCHAR**>(CmnAlloc(capacity * 2 * sizeof(WCHAR*)));
      if (!grown) return false;
      memcpy(grown, e->names, e->count * sizeof(WCHAR*));
      CmnFree(e->names);
      e->names = grown;
      capacity *= 2;
    }
    WCHAR* copy = CmnWcsDup(name);
    if (!copy) return false;
    e->names[e->count++] = copy;
    return true;
  });
  // Fewer names than counted means entries vanished between the passes or the second search didn't
  // start; Walk reports neither, so the count is compared here.
  if (!ok || e->count < counted) return false;
  // Being stable, the sort keeps names that compare equal in the order the search gave them.
  std::stable_sort(e->names, e->names + e->count, [](const WCHAR* a, const WCHAR* b) { return CmnWcsICmp(a, b) < 0; });
  return true;
}

void FillEntry(const WIN32_FIND_DATAW* found, CmnDirEntry* entry) {
  CmnWcsCopyN(entry->name, found->cFileName, CMN_PATH_MAX);
  entry->size = found->nFileSizeLow;
  CmnTimeFromFileTime(&found->ftLastWriteTime, &entry->lastWrite);
  entry->attributes = found->dwFileAttributes;
}

}  // namespace

CmnDirEnumerator* CmnDirOpen(const WCHAR* path, int streaming) {
  if (!path) {
    CmnSetLastError(CMN_ERR_NOT_A_FOLDER);
    return nullptr;
  }
  size_t len = (size_t)CmnWcsLen(path);
  bool root = len == 1 && path[0] == u'\\';
  // The folder, a backslash and at least one unit of a name must fit.
  if (len == 0 || len > CMN_PATH_MAX - 3) {
    CmnSetLastError(CMN_ERR_NOT_A_FOLDER);
    return nullptr;
  }
  if (!root) {
    CmnFileInfo info;
    if (CmnFileGetInfo(path, &info) != 0 || !CmnIsDirectoryAttr(info.attributes)) {
      CmnSetLastError(CMN_ERR_NOT_A_FOLDER);
      return nullptr;
    }
  }
  // Nothing below sets names, count or next, yet FreeNames and CmnDirNext read them, so this
  // relies on CmnAlloc returning a zeroed block.
  CmnDirEnumerator* e = static_cast<CmnDirEnumerator*>(CmnAlloc(sizeof(CmnDirEnumerator)));
  if (!e) {
    CmnSetLastError(CMN_ERR_INTERNAL);
    return nullptr;
  }
  e->search = INVALID_HANDLE_VALUE;
  memcpy(e->folder, path, len * sizeof(WCHAR));
  // A path that already ends in a backslash, the root included, is kept as it is, so FolderPlus
  // can append a name directly.
  if (e->folder[len - 1] != u'\\') e->folder[len++] = u'\\';
  e->folder[len] = 0;
  e->folderLen = len;
  e->streaming = streaming;
  if (streaming) return e;
  if (!LoadSortedNames(e)) {
    FreeNames(e);
    CmnFree(e);
    CmnSetLastError(CMN_ERR_INTERNAL);
    return nullptr;
  }
  return e;
}

int CmnDirNext(CmnDirEnumerator* e, CmnDirEntry* entry) {
  if (!e || !entry) goto done;
  if (e->streaming) {
    WIN32_FIND_DATAW found;
    for (;;) {
      // The search starts with the first call, not in CmnDirOpen. Its handle is stored and later
      // calls continue from it; reaching the end leaves it open for CmnDirClose.
      if (e->search == INVALID_HANDLE_VALUE) {
        WCHAR pattern[CMN_PATH_MAX];
        if (!FolderPlus(e, u"*", pattern)) goto done;
        HANDLE s = g_cmnFindOps->first(pattern, &found);
        if (!s || s == INVALID_HANDLE_VALUE) goto done;
        e->search = s;
      } else if (!g_cmnFindOps->next(e->search, &found)) {
        goto done;
      }
      if (!IsDotEntry(found.cFileName)) break;
    }
    FillEntry(&found, entry);
    return 0;
  }
  // A name deleted since the folder was opened is passed over, not taken as the end.
  while (e->next < e->count) {
    WCHAR path[CMN_PATH_MAX];
    // The index moves on before the lookup, so a name that can't be found is skipped once and not
    // tried again.
    const WCHAR* name = e->names[e->next++];
    if (!FolderPlus(e, name, path)) continue;
    WIN32_FIND_DATAW found;
    // Only names were kept at opening; looking each one up now gives its present size, time and
    // attributes.
    HANDLE s = g_cmnFindOps->first(path, &found);
    if (!s || s == INVALID_HANDLE_VALUE) continue;
    g_cmnFindOps->close(s);
    FillEntry(&found, entry);
    return 0;
  }
done:
  CmnSetLastError(CMN_ERR_NO_MORE_ENTRIES);
  return -1;
}

int CmnDirClose(CmnDirEnumerator* e) {
  if (!e) return 0;
  // Only streaming keeps a search open between calls; the sorted mode closes each of its lookups
  // at once.
  if (e->search != INVALID_HANDLE_VALUE) g_cmnFindOps->close(e->search);
  FreeNames(e);
  CmnFree(e);
  return 0;
}
