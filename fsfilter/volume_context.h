// The records the filter hands to the file-system manager: a hooked volume, an open file
// and a search, each wrapping the next layer's own value.
#pragma once
#include <stdint.h>

#include "engine_loader.h"
#include "fsfilter_limits.h"
#include "qnzplat/fsd.h"
#include "verdict_cache.h"

namespace fsf {

struct VolumeContext {
  HVOL volume = 0;
  FSD_NEXT_LAYER next{};
  WCHAR prefix[kPrefixUnits] = {0};
  bool prefixResolved = false;
  VerdictCache cache;
  EngineLoader* loader = nullptr;
  int tableSlot = -1;
};

struct FsdFileHandle {
  PFILE next;
  WCHAR path[kPathUnits];
  DWORD access;
  PLAT_PROCESS_IDENTITY process;  // the opener
  VolumeContext* volume;
};

struct FsdSearchHandle {
  PSEARCH next;
  VolumeContext* volume;
};

}  // namespace fsf
