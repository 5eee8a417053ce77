// The registry: one persistent hive per device, shared by every process on it.
#pragma once
#include "types.h"

typedef DWORD REGSAM;
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

PLAT_BEGIN_DECLS

PLAT_API LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM sam,
                              LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
PLAT_API LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
// data null queries the size; a short buffer answers ERROR_MORE_DATA with the size needed.
PLAT_API LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD dataSize);
// Data are stored byte-exact, as given.
PLAT_API LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD dataSize);
PLAT_API LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
PLAT_API LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
PLAT_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                            LPDWORD classSize, PFILETIME lastWrite);
PLAT_API LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                            LPBYTE data, LPDWORD dataSize);
PLAT_API LONG RegFlushKey(HKEY key);
PLAT_API LONG RegCloseKey(HKEY key);

// A count of the hive writes made through these calls on the device: it moves whenever a
// value or key may have changed, so a reader can keep what it read until it moves. 0 with
// the count, -1 when there is no device or no count.
PLAT_API int PlatRegistryChangeCount(uint32_t* count);

PLAT_END_DECLS
