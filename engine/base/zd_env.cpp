// The engine environment (registry values) and engine name to device path resolution.
#include <string.h>

#include "qnzplat/registry.h"
#include "base/engine_limits.h"
#include "base/zd_files.h"
#include "base/zd_text.h"

// Reads engine settings from one key under HKEY_LOCAL_MACHINE and uses the ZD_HOME setting to turn
// engine names into device paths. ZdGetEnv answers an allocated text, which ZdGetEnvNumber parses
// and ZdResolvePath puts in front of relative names. Nothing is cached, so each call reads the
// registry again.
char* ZdGetEnv(ZdContext* ctx, const char* name) {
  WCHAR* keyName = ZdToWide(ctx, KRT_ENV_KEY);
  WCHAR* valueName = ZdToWide(ctx, name);
  char* result = nullptr;
  HKEY key = nullptr;
  DWORD type = 0;
  DWORD size = 0;
  WCHAR* data = nullptr;
  if (!keyName || !valueName) goto done;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    key = nullptr;
    goto done;
  }
  if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) goto done;
  // Two spare zero bytes terminate whatever the value holds, even an odd byte count.
  data = static_cast<WCHAR*>(ZdAllocZero(ctx, static_cast<size_t>(size) + 2 + (size & 1)));
  if (!data) goto done;
  {
    // The second query overwrites the count. If the value grew since the first one, the query
    // fails and the result is null.
    DWORD got = size;
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &got) != ERROR_SUCCESS)
      goto done;
  }
  result = ZdToNarrow(ctx, data);
done:
  if (key) RegCloseKey(key);
  ZdFree(data);
  ZdFree(valueName);
  ZdFree(keyName);
  return result;
}

uint32_t ZdGetEnvNumber(ZdContext* ctx, const char* name, uint32_t fallback, uint32_t min, uint32_t max) {
  char* text = ZdGetEnv(ctx, name);
  if (!text) return fallback;
  uint64_t value = 0;
  size_t digits = 0;
  bool ok = true;
  for (const char* p = text; *p; p++) {
    // Ten digits at most, leading zeros included, so the 64-bit value cannot wrap and 4294967296
    // still reaches the range check.
    if (*p < '0' || *p > '9' || ++digits > 10) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  ZdFree(text);
  if (!ok || digits == 0 || value < min || value > max) return fallback;
  return static_cast<uint32_t>(value);
}

// True for names like \dir\a, .\a and C:\a. An empty name is not used as is and resolves to the
// home folder with a trailing backslash.
static bool IsUsedAsIs(const char* name) { return name[0] == '\\' || name[0] == '.' || (name[0] && name[1] == ':'); }

WCHAR* ZdResolvePath(ZdContext* ctx, const char* name) {
  size_t partLength = 0;
  WCHAR* part = ZdUtf7ToWide(ctx, name, strlen(name), &partLength);
  if (!part || IsUsedAsIs(name)) return part;
  // The home folder is the engine's own plain text: it is joined, never decoded.
  char* home = ZdGetEnv(ctx, "ZD_HOME");
  const char* homeText = home ? home : KRT_HOME_DEFAULT;
  size_t homeLength = strlen(homeText);
  // Room for the separator and the NUL: a home of 5 characters and a name of 3 take 10 units, with
  // the backslash at index 5.
  WCHAR* path = static_cast<WCHAR*>(ZdAlloc(ctx, (homeLength + 1 + partLength + 1) * sizeof(WCHAR)));
  if (path) {
    ZdCharToWide(homeText, path, homeLength + 1);
    path[homeLength] = '\\';
    // The extra unit copied is the name's own NUL, which ends the whole path.
    memcpy(path + homeLength + 1, part, (partLength + 1) * sizeof(WCHAR));
  }
  ZdFree(home);
  ZdFree(part);
  return path;
}
