// The detection programs' download (host service 16) over the engine's HTTP client on a
// direct socket connection, verified with the built-in key as update files are.
#pragma once
#include "vm/vm_host_services.h"

// A static implementation; the record is shared and never changes.
const VmHostDownload* VmHostDirectDownload(void);
