// Binds krtengine by ordinal at run time, as QNVSeng and the filter do.
#include "krtengine.h"
#include "ordinal_bind.h"

int KrtApiBind(KrtApi* api) {
  return BindOrdinalTable(api, KRT_LIBRARY_NAME, [api](HMODULE module) {
    bool complete = true;
#define KRT_BIND_SLOT(ord, ret, name, params)                                                   \
  api->name = reinterpret_cast<KrtFn_##name>(GetProcAddressW(module, MAKEINTRESOURCEW(KRT_ORD_##ord))); \
  complete = complete && api->name != nullptr;
    KRT_EXPORTS(KRT_BIND_SLOT)
#undef KRT_BIND_SLOT
    return complete;
  });
}

void KrtApiUnbind(KrtApi* api) { UnbindOrdinalTable(api); }
