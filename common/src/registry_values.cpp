// String values of the product's registry key, the install folder and the engine
// environment values.
#include "cmn_internal.h"

#include <string.h>

namespace {
const WCHAR kProductKey[] = u"SOFTWARE\\Orvane\\Quendra Mobile";
const WCHAR kEngineEnvKey[] = u"SOFTWARE\\Orvane\\KRT\\ENV";

// Reads a string value whole, terminated even when stored without a terminator;
// null for a missing value, another type, or one larger than maxBytes.
WCHAR* ReadStringValue(HKEY key, const WCHAR* name, DWORD maxBytes) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return nullptr;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > maxBytes) return nullptr;
  // Two zero bytes past the data: an unterminated value still ends inside the block.
  WCHAR* value = static_cast<WCHAR*>(CmnAlloc((size_t)size + 2 + (size & 1)));
  // The size & 1 term keeps the added zeros on a whole unit: 7 stored bytes get a 10-byte block
  // whose fifth unit is the terminator, supplied by the zero fill of CmnAlloc.
  if (!value) return nullptr;
  DWORD got = size;
  // The value can be rewritten between the two queries, so type and size are checked again; one
  // that has grown is refused rather than returned cut.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &got) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || got > size) {
    CmnFree(value);
    return nullptr;
  }
  return value;
}

// prefix + name into out, refused when longer than the value names the product uses.
bool PrefixedName(const WCHAR* name, const WCHAR* prefix, WCHAR* out) {
  // out must have room for CMN_REG_VALUE_NAME_MAX units and the terminator; the check comes before
  // any copying, so a refused name leaves out untouched.
  size_t pl = (size_t)CmnWcsLen(prefix), nl = (size_t)CmnWcsLen(name);
  if (pl + nl > CMN_REG_VALUE_NAME_MAX) return false;
  if (pl) memcpy(out, prefix, pl * sizeof(WCHAR));
  if (nl) memcpy(out + pl, name, nl * sizeof(WCHAR));
  out[pl + nl] = 0;
  return true;
}
}  // namespace

HKEY CmnOpenProductKey(void) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // This creates the key when it is missing, so a first read finds an empty key instead of failing
  // to open one. Readers get full access too, and the caller closes the handle.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

// On failure out is left empty, which ExpandName relies on because it ignores the return code. out
// must hold CMN_PATH_MAX units.
int CmnReadInstallDir(WCHAR* out) {
  out[0] = 0;
  HKEY key = CmnOpenProductKey();
  if (!key) return -1;
  WCHAR* value = ReadStringValue(key, u"InstallDir", CMN_INSTALL_DIR_MAX_BYTES);
  RegCloseKey(key);
  if (!value) return -1;
  size_t len = (size_t)CmnWcsLen(value);
  if (len && value[len - 1] == u'\\') value[--len] = 0;
  if (len > CMN_PATH_MAX - 1) {
    CmnFree(value);
    return -1;
  }
  memcpy(out, value, (len + 1) * sizeof(WCHAR));
  CmnFree(value);
  return 0;
}

// The result is 0, -1 for a bad buffer or a key that does not open, or the registry's own error
// code, so callers should test for nonzero rather than for a negative value.
int CmnRegGetString(const WCHAR* name, char* buffer, int size) {
  if (!buffer || size <= 0) {
    CmnSetLastError(CMN_ERR_REG_GET);
    return -1;
  }
  buffer[0] = 0;
  HKEY key = CmnOpenProductKey();
  if (!key) {
    CmnSetLastError(CMN_ERR_REG_GET);
    return -1;
  }
  // One byte is held back for the terminator: a size of 16 lets 15 bytes be read, and a longer
  // value fails with an empty buffer instead of arriving cut.
  DWORD type = 0, got = (DWORD)size - 1;
  LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &got);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    buffer[0] = 0;
    CmnSetLastError(CMN_ERR_REG_GET);
    return (int)r;
  }
  buffer[got < (DWORD)size - 1 ? got : (DWORD)size - 1] = 0;
  return 0;
}

int CmnRegSetString(const WCHAR* name, const char* text) {
  HKEY key = text ? CmnOpenProductKey() : nullptr;
  if (!key) {
    CmnSetLastError(CMN_ERR_REG_SET);
    return -1;
  }
  // The terminator is stored with the text, as raw bytes of type REG_BINARY. ReadStringValue
  // refuses that type, so values written here are read back through CmnRegGetString.
  size_t len = strlen(text) + 1;
  LONG r = len > UINT32_MAX ? (LONG)ERROR_INVALID_PARAMETER
                            : RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(text), (DWORD)len);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    CmnSetLastError(CMN_ERR_REG_SET);
    return (int)r;
  }
  return 0;
}

int CmnRegGetStringPrefixed(const WCHAR* name, const WCHAR* prefix, char* buffer, int size) {
  WCHAR full[CMN_REG_VALUE_NAME_MAX + 1];
  if (!PrefixedName(name, prefix, full)) {
    if (buffer && size > 0) buffer[0] = 0;
    CmnSetLastError(CMN_ERR_REG_GET);
    return -1;
  }
  return CmnRegGetString(full, buffer, size);
}

int CmnRegSetStringPrefixed(const WCHAR* name, const WCHAR* prefix, const char* text) {
  WCHAR full[CMN_REG_VALUE_NAME_MAX + 1];
  if (!PrefixedName(name, prefix, full)) {
    CmnSetLastError(CMN_ERR_REG_SET);
    return -1;
  }
  return CmnRegSetString(full, text);
}

char* CmnGetEngineEnv(const char* name, char* buffer, int size) {
  if (!name || !buffer || size <= 0) return nullptr;
  HKEY key = nullptr;
  // Unlike the product key, this one is opened for reading only and is never created here; a
  // missing key simply means no answer.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEngineEnvKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  char* answer = nullptr;
  WCHAR* wideName = CmnUtf8ToWideDup(name);
  WCHAR* value = wideName ? ReadStringValue(key, wideName, CMN_ENV_VALUE_MAX_BYTES) : nullptr;
  if (value) answer = CmnWideToUtf8(buffer, value, size);
  CmnFree(value);
  CmnFree(wideName);
  RegCloseKey(key);
  return answer;
}
