// Feeds arbitrary bytes to the parser of pending file operations (IA values written by
// whatever had the product key): it must read inside the data only, and what it accepts
// must hold a usable path.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "launcher_limits.h"
#include "pending_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the value's size, so a read past it is caught.
  uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
  for (size_t i = 0; i < size; ++i) copy[i] = data[i];
  PendingOp op = ParsePendingOp(copy, size);
  if (op.kind == kOpDelete || op.kind == kOpShadow) {
    if (op.path.empty() || op.path.size() >= kLaunchPathUnits) abort();
    for (char16_t c : op.path)
      if (c == 0) abort();
    std::u16string target;
    if (op.kind == kOpShadow && (!ShadowTarget(op.path, &target) || target.size() >= op.path.size())) abort();
  } else if (!op.path.empty()) {
    abort();
  }
  free(copy);
  return 0;
}
