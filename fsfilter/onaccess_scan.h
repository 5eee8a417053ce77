// The on-access decision for one file: allow (1) or deny (0).
#pragma once
#include <stdint.h>

#include "volume_context.h"

namespace fsf {

// process: the id recorded with a refusal (0 for renames).
int ScanFileOnAccess(VolumeContext* volume, uint32_t process, const WCHAR* path);

// The path is in the volume's verdict cache (cleared first when the shared epoch moved).
bool KnownClean(VolumeContext* volume, const WCHAR* path);

// Resolves the volume's name prefix ("\Storage Card"; empty for the root).
void ResolveVolumePrefix(VolumeContext* volume);

}  // namespace fsf
