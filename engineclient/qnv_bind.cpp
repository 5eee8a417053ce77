// Binds QNVSeng by ordinal at run time, as the filter and the scan tool do.
#include <string.h>

#include "qnvseng.h"

int QnvApiBind(QnvApi* api) {
  if (!api) return -1;
  memset(api, 0, sizeof *api);
  HMODULE module = LoadLibraryW(QNV_LIBRARY_NAME);
  if (!module) return -1;
  bool complete = true;
#define QNV_BIND_SLOT(ord, ret, name, params)                                                \
  api->name = reinterpret_cast<QnvFn_##name>(GetProcAddressW(module, MAKEINTRESOURCEW(ord))); \
  complete = complete && api->name != nullptr;
  QNV_EXPORTS(QNV_BIND_SLOT)
#undef QNV_BIND_SLOT
  if (!complete) {
    memset(api, 0, sizeof *api);
    FreeLibrary(module);
    return -1;
  }
  api->module = module;
  return 0;
}

void QnvApiUnbind(QnvApi* api) {
  if (!api) return;
  if (api->module) FreeLibrary(api->module);
  memset(api, 0, sizeof *api);
}
