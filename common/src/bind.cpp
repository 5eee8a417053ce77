// Binds OQNZCommon by ordinal at run time, as every module that uses it does.
#include "oqnz_common.h"

#include <string.h>

// Fills the table all or nothing: every slot is looked up, and one null slot leaves the table
// zeroed and the library released. On success the table holds the module reference until
// CmnApiUnbind.
int CmnApiBind(CmnApi* api) {
  if (!api) return -1;
  memset(api, 0, sizeof(*api));
  HMODULE module = LoadLibraryW(CMN_LIBRARY_NAME);
  if (!module) return -1;
  bool complete = true;
#define CMN_BIND_SLOT(ord, ret, name, params)                                        \
  api->name = reinterpret_cast<CmnFn_##name>(GetProcAddressW(module, MAKEINTRESOURCEW(ord))); \
  complete = complete && api->name != nullptr;
  CMN_EXPORTS(CMN_BIND_SLOT)
#undef CMN_BIND_SLOT
  if (!complete) {
    // Saved first, because FreeLibrary may overwrite the last error.
    DWORD error = GetLastError();
    memset(api, 0, sizeof(*api));
    FreeLibrary(module);
    SetLastError(error ? error : ERROR_PROC_NOT_FOUND);
    return -1;
  }
  api->module = module;
  return 0;
}

void CmnApiUnbind(CmnApi* api) {
  if (!api) return;
  if (api->module) FreeLibrary(api->module);
  memset(api, 0, sizeof(*api));
}
