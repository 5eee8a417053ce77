// Path joining and splitting, the folder placeholders, scan roots and temporary names.
#include "cmn_internal.h"

#include <string.h>

namespace {

struct CmnPathPlaceholder {
  const WCHAR* name;
  const WCHAR* folder;  // relative to the install folder unless it begins with a backslash
};

// Lookup order matters only for names that compare equal; kept as the product lists them.
const CmnPathPlaceholder kCmnPathPlaceholders[] = {
    {u"log", u"wrk\\log"},         {u"program", u""},       {u"system", u"\\Windows"},
    {u"temp", u"\\Temp"},          {u"update", u"wrk\\update"}, {u"work", u"wrk"},
    {u"plugin", u"plugin"},        {u"ozu", u"ozu"},        {u"Quarantine", u"Quarantine"},
    {u"utest", u"\\Program Files\\utest"},
};

// Appends text to out (length *len, capacity room units besides the terminator);
// false when it does not fit whole.
bool Append(WCHAR* out, size_t* len, size_t room, const WCHAR* text, size_t n) {
  if (n > room - *len) return false;
  memcpy(out + *len, text, n * sizeof(WCHAR));
  *len += n;
  out[*len] = 0;
  return true;
}

// Expands one placeholder name into out; false when the expansion does not fit.
bool ExpandName(const WCHAR* name, size_t nameLen, WCHAR* out, size_t* len, size_t room) {
  WCHAR key[CMN_PLACEHOLDER_NAME_MAX + 1];
  memcpy(key, name, nameLen * sizeof(WCHAR));
  key[nameLen] = 0;
  WCHAR value[CMN_PATH_MAX * 2];
  size_t valueLen = 0;
  value[0] = 0;
  for (const CmnPathPlaceholder& p : kCmnPathPlaceholders) {
    if (CmnWcsICmp(key, p.name) != 0) continue;
    if (p.folder[0] != u'\\') {
      CmnReadInstallDir(value);
      valueLen = (size_t)CmnWcsLen(value);
    }
    size_t folderLen = (size_t)CmnWcsLen(p.folder);
    if (folderLen) {
      if (valueLen && value[valueLen - 1] != u'\\') value[valueLen++] = u'\\';
      memcpy(value + valueLen, p.folder, folderLen * sizeof(WCHAR));
      valueLen += folderLen;
      value[valueLen] = 0;
    }
    break;
  }
  if (valueLen) return Append(out, len, room, value, valueLen);
  // Not a placeholder (or %program% without an install folder): keep the text as it stands.
  return Append(out, len, room, u"%", 1) && Append(out, len, room, name, nameLen) && Append(out, len, room, u"%", 1);
}

}  // namespace

WCHAR* CmnPathJoin(const WCHAR* folder, const WCHAR* name) {
  if (!folder) folder = u"";
  if (!name) name = u"";
  size_t fl = (size_t)CmnWcsLen(folder), nl = (size_t)CmnWcsLen(name);
  bool slash = fl && folder[fl - 1] != u'\\';
  WCHAR* out = CmnAllocWide(fl + nl + 1);
  if (!out) return nullptr;
  memcpy(out, folder, fl * sizeof(WCHAR));
  if (slash) out[fl++] = u'\\';
  memcpy(out + fl, name, nl * sizeof(WCHAR));
  out[fl + nl] = 0;
  return out;
}

// A result that does not fit comes out empty, so the call that uses it fails instead of
// reaching a cut path that may name another file.
WCHAR* CmnExpandPath(const WCHAR* source, WCHAR* destination, int size) {
  if (!destination || size <= 0) return destination;
  destination[0] = 0;
  if (!source) return destination;
  size_t room = (size_t)size - 1, len = 0;
  size_t i = 0;
  while (source[i]) {
    if (source[i] != u'%') {
      if (!Append(destination, &len, room, source + i, 1)) goto overflow;
      ++i;
      continue;
    }
    size_t n = 0;
    while (n < CMN_PLACEHOLDER_NAME_MAX && source[i + 1 + n] && source[i + 1 + n] != u'%') ++n;
    if (source[i + 1 + n] == u'%') {
      if (!ExpandName(source + i + 1, n, destination, &len, room)) goto overflow;
      i += n + 2;
    } else {
      if (!Append(destination, &len, room, source + i, n + 1)) goto overflow;
      i += n + 1;
    }
  }
  return destination;
overflow:
  destination[0] = 0;
  return destination;
}

WCHAR* CmnJoinAndExpandPath(const WCHAR* folder, const WCHAR* name, WCHAR* destination, int size) {
  if (!destination || size <= 0) return destination;
  destination[0] = 0;
  if (!folder) folder = u"";
  if (!name) name = u"";
  size_t fl = (size_t)CmnWcsLen(folder), nl = (size_t)CmnWcsLen(name);
  bool slash = fl && folder[fl - 1] != u'\\' && name[0] != u'\\';
  uint64_t total = (uint64_t)fl + (slash ? 1 : 0) + nl;
  if (total > (uint64_t)CMN_PATH_MAX * 4) return destination;
  WCHAR* joined = CmnAllocWide((size_t)total);
  if (!joined) return destination;
  memcpy(joined, folder, fl * sizeof(WCHAR));
  size_t at = fl;
  if (slash) joined[at++] = u'\\';
  memcpy(joined + at, name, nl * sizeof(WCHAR));
  joined[at + nl] = 0;
  CmnExpandPath(joined, destination, size);
  CmnFree(joined);
  return destination;
}

int CmnPathSplitFirst(const WCHAR* path, WCHAR* first, WCHAR* rest) {
  if (!first || !rest) return -1;
  first[0] = rest[0] = 0;
  if (!path || !path[0]) return 0;
  size_t len = (size_t)CmnWcsLen(path);
  if (len > CMN_PATH_MAX - 1) return -1;
  if (len == 1) {
    first[0] = u'\\';
    first[1] = 0;
    return 0;
  }
  size_t cut = 1;
  while (path[cut] && path[cut] != u'\\') ++cut;
  memcpy(first, path, cut * sizeof(WCHAR));
  first[cut] = 0;
  if (path[cut] == u'\\') {
    size_t restLen = len - cut - 1;
    memcpy(rest, path + cut + 1, restLen * sizeof(WCHAR));
    rest[restLen] = 0;
  }
  return 0;
}

int CmnPathTruncate(WCHAR* path, int count) {
  if (!path || count < 1 || !path[0]) goto fail;
  {
    size_t end = (size_t)CmnWcsLen(path);
    if (end > 1 && path[end - 1] == u'\\') --end;  // a trailing backslash ends no component
    int seen = 0;
    for (size_t i = 1; i < end; ++i) {
      if (path[i] != u'\\') continue;
      if (++seen == count) {
        path[i] = 0;
        return 0;
      }
    }
    if (seen + 1 == count) {
      path[end] = 0;
      return 0;
    }
  }
fail:
  CmnSetLastError(CMN_ERR_PATH_TRUNCATE);
  return -1;
}

int CmnGetScanRoots(WCHAR** roots) {
  WCHAR* root = roots ? CmnWcsDup(u"\\") : nullptr;
  if (!root) {
    CmnSetLastError(CMN_ERR_INTERNAL);
    return -1;
  }
  roots[0] = root;
  return 1;
}

int CmnIsScanRootUsable(const WCHAR*) { return 1; }

int CmnIsDirectoryAttr(uint32_t attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0; }

// Names carry the process id so that processes never meet, and a name that exists
// already is passed over.
WCHAR* CmnMakeTempName(const WCHAR* folder) {
  if (!folder) folder = u"\\Temp";
  size_t fl = (size_t)CmnWcsLen(folder);
  bool slash = !(fl && folder[fl - 1] == u'\\');
  // folder, backslash, 16 digits and the terminator
  if (fl + (slash ? 1 : 0) + 16 > CMN_PATH_MAX - 1) {
    CmnSetLastError(CMN_ERR_INTERNAL);
    return nullptr;
  }
  WCHAR* name = CmnAllocWide(CMN_PATH_MAX - 1);
  if (!name) {
    CmnSetLastError(CMN_ERR_INTERNAL);
    return nullptr;
  }
  CmnDirCreate(folder);  // an existing folder leaves its code, and the name still comes
  DWORD pid = GetCurrentProcessId();
  for (int tries = 0; tries < CMN_TEMP_NAME_TRIES; ++tries) {
    LONG serial = 0, counter = 0;
    CmnNextTempStamp(&serial, &counter);
    uint32_t stamp = ((uint32_t)serial << 16) | ((uint32_t)counter & 0xFFFFu);
    size_t at = fl;
    memcpy(name, folder, fl * sizeof(WCHAR));
    if (slash) name[at++] = u'\\';
    uint64_t both = ((uint64_t)pid << 32) | stamp;
    for (int d = 15; d >= 0; --d) name[at++] = u"0123456789abcdef"[(both >> (d * 4)) & 0xF];
    name[at] = 0;
    if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return name;
  }
  CmnFree(name);
  CmnSetLastError(CMN_ERR_INTERNAL);
  return nullptr;
}
