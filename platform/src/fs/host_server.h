// The device host: serves the device's file-system manager to every program on it.
#pragma once
#include "qnzplat/types.h"

PLAT_BEGIN_DECLS
// Runs the host for deviceDir until it is stopped (or, unless persistent, until no program
// has used it for a while). Answers the process exit code: 0, 3 when a host already runs.
PLAT_API int PlatFsHostMain(const char* deviceDir, int persistent);
PLAT_END_DECLS
