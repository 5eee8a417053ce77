// Libraries loaded by name and functions found by name or ordinal.
#pragma once
#include "types.h"

typedef void (*FARPROC)(void);

// A product library publishes its exports in one table; a library that exports by ordinal
// only leaves the names null. The table is the library's only exported symbol callers use.
typedef struct _PLAT_EXPORT {
  WORD ordinal;     // 0 when exported by name only
  const char* name; // null when exported by ordinal only
  FARPROC proc;
} PLAT_EXPORT;

typedef struct _PLAT_EXPORT_TABLE {
  DWORD count;
  const PLAT_EXPORT* entries;
} PLAT_EXPORT_TABLE;

// Symbol name of the table in every product library.
#define PLAT_EXPORT_TABLE_SYMBOL "PlatExportTable"
#define PLAT_DEFINE_EXPORT_TABLE(entriesArray)                                          \
  PLAT_EXTERN_C PLAT_API const PLAT_EXPORT_TABLE PlatExportTable = {                    \
      (DWORD)(sizeof(entriesArray) / sizeof((entriesArray)[0])), (entriesArray)}

PLAT_BEGIN_DECLS

// By name, case-insensitive, reference-counted: "OQNZCommon.dll" (or a device path to it)
// names the built shared object installed on the device. The same library is loaded once
// per process whether linked at build time or loaded by name.
PLAT_API HMODULE LoadLibraryW(LPCWSTR name);
PLAT_API BOOL FreeLibrary(HMODULE module);
// name: a text, or an ordinal as MAKEINTRESOURCEW(n). An ordinal the table lacks binds to
// nothing (null, ERROR_PROC_NOT_FOUND).
PLAT_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR name);
PLAT_API HMODULE GetModuleHandleW(LPCWSTR name);

PLAT_END_DECLS
