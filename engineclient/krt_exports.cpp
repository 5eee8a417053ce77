// krtengine's ordinal table and what the library does when it is unloaded (KrtOpen maps the
// clean-name cache; unloading unmaps it).
#include "krt_session.h"

namespace {

#define KRT_TABLE_ENTRY(ord, ret, name, params) {(WORD)KRT_ORD_##ord, nullptr, reinterpret_cast<FARPROC>(&name)},
const PLAT_EXPORT kKrtExports[] = {KRT_EXPORTS(KRT_TABLE_ENTRY)};
#undef KRT_TABLE_ENTRY

__attribute__((destructor)) void KrtLibraryUnload() {
  KrtNameCacheClose();
  KrtFreeCardList();
}

}  // namespace

PLAT_DEFINE_EXPORT_TABLE(kKrtExports);
