// The product key accessors, each opening the key for the one call.
#include "product_key.h"

#include "launcher_limits.h"
#include "launcher_names.h"
#include "qnzplat/registry.h"
#include "qnzplat/wstr.h"

namespace {

// Each accessor opens the product key, makes one registry call and closes the key again, so no
// handle or cached value is kept between calls. Writes go through Set, which creates the key when
// it is absent; reads, deletes and the flush only open an existing one. GetProductString adds
// termination and length checks on top of GetProductRawText.
HKEY OpenKey(bool create) {
  HKEY k = nullptr;
  LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                     nullptr)
                   : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &k);
  return rc == ERROR_SUCCESS ? k : nullptr;
}

int Set(const WCHAR* name, DWORD type, const void* data, DWORD size) {
  HKEY k = OpenKey(true);
  if (!k) return -1;
  LONG rc = RegSetValueExW(k, name, 0, type, (const BYTE*)data, size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? 0 : -1;
}

}  // namespace

int GetProductRawText(const WCHAR* name, BYTE* out, DWORD capacity, DWORD* size) {
  HKEY k = OpenKey(false);
  if (!k) return -1;
  DWORD type = 0, got = capacity;
  LONG rc = RegQueryValueExW(k, name, nullptr, &type, out, &got);
  RegCloseKey(k);
  // A value larger than capacity makes the query fail, and other types, REG_EXPAND_SZ included,
  // are refused. The caller's size is set only on success.
  if (rc != ERROR_SUCCESS || type != REG_SZ || got > capacity) return -1;
  *size = got;
  return 0;
}

int GetProductDword(const WCHAR* name, DWORD* value) {
  HKEY k = OpenKey(false);
  if (!k) return -1;
  DWORD type = 0, v = 0, size = sizeof v;
  LONG rc = RegQueryValueExW(k, name, nullptr, &type, (BYTE*)&v, &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof v) return -1;
  *value = v;
  return 0;
}

int SetProductDword(const WCHAR* name, DWORD value) { return Set(name, REG_DWORD, &value, sizeof value); }

int GetProductString(const WCHAR* name, WCHAR* out, DWORD units) {
  if (!out || units == 0) return -1;
  out[0] = 0;
  WCHAR buf[kProductStringUnits + 1];
  DWORD size = 0;
  if (GetProductRawText(name, (BYTE*)buf, (DWORD)(kProductStringUnits * sizeof(WCHAR)), &size) != 0) return -1;
  DWORD n = size / sizeof(WCHAR);
  // Terminated inside what was read, and fitting the caller's buffer.
  DWORD len = 0;
  while (len < n && buf[len]) ++len;
  // Reaching n means no zero was found in the data, and such text is refused. With units at 260,
  // 259 characters and the zero still fit.
  if (len == n || len + 1 > units) return -1;
  WStrCopyN(out, buf, units);
  return 0;
}

int SetProductString(const WCHAR* name, const WCHAR* text) {
  // The size is in bytes and counts the zero, which GetProductString insists on: two characters
  // give (2 + 1) * 2 = 6.
  return Set(name, REG_SZ, text, (DWORD)((WStrLen(text) + 1) * sizeof(WCHAR)));
}

int DeleteProductValue(const WCHAR* name) {
  HKEY k = OpenKey(false);
  if (!k) return 0;
  LONG rc = RegDeleteValueW(k, name);
  RegCloseKey(k);
  // A value that was not there counts as deleted, so a repeated delete still answers 0.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? 0 : -1;
}

void FlushProductKey() {
  HKEY k = OpenKey(false);
  if (!k) return;
  RegFlushKey(k);
  RegCloseKey(k);
}
