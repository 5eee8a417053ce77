// The library's only exported symbol: its table of functions by ordinal (no names).
#include "cmn_internal.h"

namespace {
#define CMN_EXPORT_ENTRY(ord, ret, name, params) {ord, nullptr, reinterpret_cast<FARPROC>(&name)},
const PLAT_EXPORT kCmnExports[] = {CMN_EXPORTS(CMN_EXPORT_ENTRY)};
#undef CMN_EXPORT_ENTRY
}  // namespace

PLAT_DEFINE_EXPORT_TABLE(kCmnExports);
