// The detection programs' download (host service 16) over the engine's HTTP client through a
// network session, verified with the built-in key as update files are.
#pragma once
#include "vm/vm_host_services.h"

// A static implementation; the record is shared and never changes.
const VmHostDownload* VmHostSessionDownload(void);
