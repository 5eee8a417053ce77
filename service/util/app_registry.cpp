// The product key's values and the engine environment key's text values.
#include "util/app_registry.h"

#include <string.h>

#include <vector>

#include "qnzplat/registry.h"
#include "qnzplat/wstr.h"
#include "util/util_limits.h"

namespace {

// Each operation works on a key it opens and closes itself, so no handle outlives a call. The
// product calls share OpenProduct, which creates the key, so even a read or a delete can leave an
// empty key behind. Both text readers pass through ReadText, which first asks for the size and
// then fetches the data.
const WCHAR kProductKey[] = u"SOFTWARE\\Orvane\\Quendra Mobile";
const WCHAR kEngineEnvKey[] = u"SOFTWARE\\Orvane\\KRT\\ENV";

HKEY OpenProduct() {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return k;
}

// Reads a REG_SZ value and copies it terminated, cut to the buffer. A stored value need not
// carry its terminator, and may hold an odd byte count.
bool ReadText(HKEY k, const WCHAR* name, WCHAR* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return false;
  if ((uint64_t)bytes > kUtilRegTextMaxBytes) return false;
  // One spare unit, zero filled. 7 stored bytes give 3 + 1 units, which is 8 bytes, so an odd last
  // byte still fits.
  std::vector<WCHAR> text((size_t)bytes / sizeof(WCHAR) + 1, 0);
  DWORD got = (DWORD)(text.size() * sizeof(WCHAR));
  // The value can change between the two queries, so the type is tested again; one that outgrew
  // the buffer fails here.
  if (RegQueryValueExW(k, name, nullptr, &type, (LPBYTE)text.data(), &got) != ERROR_SUCCESS || type != REG_SZ)
    return false;
  size_t units = (size_t)got / sizeof(WCHAR);
  // A read that fills the whole buffer gives up its last unit to the terminator.
  if (units >= text.size()) units = text.size() - 1;
  text[units] = 0;
  WStrCopyN(buffer, text.data(), size);
  return true;
}

}  // namespace

bool SetProductString(const WCHAR* name, const WCHAR* text) {
  if (!text) return false;
  HKEY k = OpenProduct();
  if (!k) return false;
  // The size is in bytes and includes the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
  LONG rc = RegSetValueExW(k, name, 0, REG_SZ, (const BYTE*)text, (DWORD)((WStrLen(text) + 1) * sizeof(WCHAR)));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

bool GetProductString(const WCHAR* name, WCHAR* buffer, size_t size) {
  HKEY k = OpenProduct();
  if (!k) return false;
  bool ok = ReadText(k, name, buffer, size);
  RegCloseKey(k);
  return ok;
}

bool SetProductDword(const WCHAR* name, DWORD value) {
  HKEY k = OpenProduct();
  if (!k) return false;
  LONG rc = RegSetValueExW(k, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

bool GetProductDword(const WCHAR* name, DWORD* value) {
  if (!value) return false;
  HKEY k = OpenProduct();
  if (!k) return false;
  DWORD type = 0, v = 0, bytes = sizeof v;
  LONG rc = RegQueryValueExW(k, name, nullptr, &type, (LPBYTE)&v, &bytes);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof v) return false;
  *value = v;
  return true;
}

bool DeleteProductValue(const WCHAR* name) {
  HKEY k = OpenProduct();
  if (!k) return false;
  LONG rc = RegDeleteValueW(k, name);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

bool ReadEngineEnvValue(const WCHAR* name, WCHAR* buffer, size_t size) {
  // Emptied before the open, so a missing key also leaves an empty text.
  if (buffer && size) buffer[0] = 0;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEngineEnvKey, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
  bool ok = ReadText(k, name, buffer, size);
  RegCloseKey(k);
  return ok;
}
