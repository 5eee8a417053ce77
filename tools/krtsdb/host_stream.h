// An EngineStream over a file of the host, so krtsdb can build databases outside a device.
#pragma once
#include "base/engine_stream.h"

// Not open at creation; open mode bits as the engine's (create empties the file). Null when
// out of memory. Free with HostStreamFree.
EngineStream* HostStreamCreate(const char* path);
void HostStreamFree(EngineStream* stream);
