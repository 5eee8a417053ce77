// A small product-style library: exports by ordinal through its table, plus one name.
#include "qnzplat/module.h"

namespace {
int Five() { return 5; }
int Seven() { return 7; }
int Named() { return 42; }
}  // namespace

// Reachable by the dynamic linker only (not in the table).
PLAT_EXTERN_C PLAT_API int PlatTestModDirect(void) { return 99; }

static const PLAT_EXPORT kExports[] = {
    {5, nullptr, (FARPROC)Five},
    {7, nullptr, (FARPROC)Seven},
    {0, "Named", (FARPROC)Named},
};
PLAT_DEFINE_EXPORT_TABLE(kExports);
