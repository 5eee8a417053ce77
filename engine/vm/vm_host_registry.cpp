// Registry remedy (14): delete a value, or a key with all its sub-keys (RegDeleteKeyTree).
// The path is "X:key\name" with X one of C (current user), M (local machine), R (classes
// root) or U (users); a leading backslash of the key is optional.
#include "vm/vm_host_internal.h"

#include <string.h>

namespace {

// The device's registry keeps no HKEY_USERS: keys under it never open.
const HKEY kUsersRoot = (HKEY)(ULONG_PTR)0x80000003u;

// 1 with the root, 0 for a letter that names none.
int RootOf(uint8_t letter, HKEY* root) {
  switch (letter) {
    case 'C': case 'c': *root = HKEY_CURRENT_USER; return 1;
    case 'M': case 'm': *root = HKEY_LOCAL_MACHINE; return 1;
    case 'R': case 'r': *root = HKEY_CLASSES_ROOT; return 1;
    case 'U': case 'u': *root = kUsersRoot; return 1;
    default: return 0;
  }
}

}  // namespace

int32_t RegDeleteKeyTree(VmHostServices* services, HKEY key, const WCHAR* name) {
  if (services->deleteKey(key, name) == ERROR_SUCCESS) return 0;
  HKEY sub = nullptr;
  if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return VM_HOST_KEY_OPEN_FAILED;
  WCHAR* child = static_cast<WCHAR*>(ZdAlloc(services->ctx, (VM_HOST_REG_NAME_MAX + 1) * sizeof(WCHAR)));
  if (!child) {
    RegCloseKey(sub);
    return VM_HOST_NO_MEMORY;
  }
  // Each round removes the first sub-key or ends the walk: a sub-key that stays would be
  // found first again for ever.
  int32_t rc = 0;
  for (;;) {
    DWORD units = VM_HOST_REG_NAME_MAX + 1;
    LONG e = RegEnumKeyExW(sub, 0, child, &units, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e != ERROR_SUCCESS) {
      rc = VM_HOST_REG_DELETE_FAILED;
      break;
    }
    rc = RegDeleteKeyTree(services, sub, child);
    if (rc != 0) break;
  }
  ZdFree(child);
  RegCloseKey(sub);
  if (rc != 0) return rc;
  return services->deleteKey(key, name) == ERROR_SUCCESS ? 0 : VM_HOST_REG_DELETE_FAILED;
}

int32_t VmHostParseRegPath(const uint8_t* text, uint32_t length, VmHostRegPath* path) {
  HKEY root = nullptr;
  uint32_t keyStart = 0;
  if (length >= 2 && text[1] == ':') {
    if (!RootOf(text[0], &root)) return VM_HOST_BAD_REG_PATH;
    keyStart = 2;
  }
  uint32_t cut = length;
  while (cut > keyStart && text[cut - 1] != '\\') --cut;
  if (cut == keyStart) return VM_HOST_BAD_REG_PATH;  // no backslash after the root
  if (!root) return VM_HOST_KEY_OPEN_FAILED;          // no root to open the key under
  while (keyStart < cut - 1 && text[keyStart] == '\\') ++keyStart;
  path->root = root;
  path->keyStart = keyStart;
  path->keyEnd = cut - 1;
  path->nameStart = cut;
  return 0;
}

int32_t VmHostRegDelete(ScanVm* vm, VmHostServices* services) {
  const uint8_t* text = nullptr;
  uint32_t length = 0;
  int32_t rc = VmHostMapString(vm, ScanVmGetRegister(vm, 0), &text, &length);
  if (rc != 0) return rc;
  VmHostRegPath parts;
  rc = VmHostParseRegPath(text, length, &parts);
  if (rc != 0) return rc;
  WCHAR* keyPath = nullptr;
  WCHAR* name = nullptr;
  rc = VmHostWiden(services->ctx, text + parts.keyStart, parts.keyEnd - parts.keyStart, &keyPath);
  if (rc == 0) rc = VmHostWiden(services->ctx, text + parts.nameStart, length - parts.nameStart, &name);
  HKEY key = nullptr;
  if (rc == 0 && RegOpenKeyExW(parts.root, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) rc = VM_HOST_KEY_OPEN_FAILED;
  if (rc == 0) {
    if (ScanVmGetRegister(vm, 1) == 0) {
      if (RegDeleteValueW(key, name) != ERROR_SUCCESS) rc = VM_HOST_REG_DELETE_FAILED;
    } else if (name[0] == 0) {
      rc = VM_HOST_REG_DELETE_FAILED;  // an empty name would open the key itself and empty it
    } else {
      rc = RegDeleteKeyTree(services, key, name);
    }
  }
  if (key) RegCloseKey(key);
  ZdFree(keyPath);
  ZdFree(name);
  return rc;
}
