// Binds krtengine by ordinal at run time, as QNVSeng and the filter do.
#include <string.h>

#include "krtengine.h"

int KrtApiBind(KrtApi* api) {
  if (!api) return -1;
  memset(api, 0, sizeof *api);
  HMODULE module = LoadLibraryW(KRT_LIBRARY_NAME);
  if (!module) return -1;
  bool complete = true;
#define KRT_BIND_SLOT(ord, ret, name, params)                                                   \
  api->name = reinterpret_cast<KrtFn_##name>(GetProcAddressW(module, MAKEINTRESOURCEW(KRT_ORD_##ord))); \
  complete = complete && api->name != nullptr;
  KRT_EXPORTS(KRT_BIND_SLOT)
#undef KRT_BIND_SLOT
  if (!complete) {
    memset(api, 0, sizeof *api);
    FreeLibrary(module);
    return -1;
  }
  api->module = module;
  return 0;
}

void KrtApiUnbind(KrtApi* api) {
  if (!api) return;
  if (api->module) FreeLibrary(api->module);
  memset(api, 0, sizeof *api);
}
