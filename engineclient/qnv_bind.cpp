// Binds QNVSeng by ordinal at run time, as the filter and the scan tool do.
#include "qnvseng.h"
#include "ordinal_bind.h"

int QnvApiBind(QnvApi* api) {
  return BindOrdinalTable(api, QNV_LIBRARY_NAME, [api](HMODULE module) {
    bool complete = true;
#define QNV_BIND_SLOT(ord, ret, name, params)                                                \
  api->name = reinterpret_cast<QnvFn_##name>(GetProcAddressW(module, MAKEINTRESOURCEW(ord))); \
  complete = complete && api->name != nullptr;
    QNV_EXPORTS(QNV_BIND_SLOT)
#undef QNV_BIND_SLOT
    return complete;
  });
}

void QnvApiUnbind(QnvApi* api) { UnbindOrdinalTable(api); }
