// Fuzz target: the host services' readers of program-given texts, the registry path
// "X:key\name" and the command line "program arguments" (or "\"program\" arguments"); the
// parts they answer must lie inside the text and in order.
#include <stdint.h>
#include <stdlib.h>

#include "vm/vm_host_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const uint8_t* text = data + 1;
  const uint32_t length = (uint32_t)size - 1;
  if (data[0] & 1) {
    VmHostRegPath path;
    if (VmHostParseRegPath(text, length, &path) == 0 &&
        !(path.root && path.keyStart <= path.keyEnd && path.keyEnd < path.nameStart && path.nameStart <= length &&
          text[path.keyEnd] == '\\'))
      abort();
  } else {
    VmHostCommand command;
    if (VmHostSplitCommand(text, length, &command) == 0 &&
        !(command.nameStart < command.nameEnd && command.nameEnd <= command.argumentsStart &&
          command.argumentsStart <= length))
      abort();
  }
  return 0;
}
