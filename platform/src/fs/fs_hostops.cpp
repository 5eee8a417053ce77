// The file layer's table of host operations, bound to the platform's own calls.
#include "fs/fs_hostops.h"

#include "qnzplat/fsd.h"
#include "qnzplat/registry.h"

namespace qnzfs {

namespace {

// The answer is empty both when nothing is registered and when the value is not a string type.
std::u16string RegisteredFilter(const std::u16string& mount) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FSD_FILTER_REGISTRY_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  WCHAR buf[MAX_PATH] = {0};
  // One unit is withheld from the size, so the terminator written below has room even after a full
  // read.
  DWORD type = 0, size = sizeof buf - sizeof(WCHAR);
  // An empty value name would mean the key's default value, so the root volume uses a fixed name.
  std::u16string valueName = mount.empty() ? std::u16string(FSD_ROOT_VOLUME_NAME) : mount;
  LONG rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return u"";
  // A value of 10 bytes is 5 units, so the zero lands at index 5.
  buf[size / sizeof(WCHAR) < MAX_PATH ? size / sizeof(WCHAR) : MAX_PATH - 1] = 0;
  return std::u16string(buf);
}

const FsHostOps kOps = {
    PlatGetProcessIdentity, PlatGetCurrentProcessIdentity, LoadLibraryW, GetProcAddressW, FreeLibrary,
    RegisteredFilter,
};

}  // namespace

const FsHostOps& HostOps() { return kOps; }

}  // namespace qnzfs
