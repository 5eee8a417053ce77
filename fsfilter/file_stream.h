// The stream a scan object hands the engine over one file of the volume: every file call
// goes to the next layer below the filter, so the engine's own reads are never scanned.
#pragma once
#include <stdint.h>

#include "include/oqnzfsd.h"
#include "volume_context.h"

namespace fsf {

struct FsdFileStream {
  FsdStreamOps ops;
  VolumeContext* volume;
  HANDLE file;            // the next layer's file; INVALID_HANDLE_VALUE while closed
  DWORD savedAttributes;  // written back at close (0: none saved)
  bool error;
  bool eof;
  WCHAR path[kPathUnits];  // volume-relative, as the next layer takes it
};

// Opens the volume-relative path in the mode; null when it cannot be opened or allocated.
FsdStreamOps* FsdFileStreamOpen(VolumeContext* volume, const WCHAR* path, int mode);

}  // namespace fsf
