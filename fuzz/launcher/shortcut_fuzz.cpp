// Feeds arbitrary bytes to the shortcut file parser and the split of its target: a target
// it accepts is bounded, writes back to a file that parses to the same target, and splits
// into a program that is a part of it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "shell/shortcut_file.h"
#include "qnzplat/shortcuts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes((const char*)data, size);
  std::u16string target;
  if (!ShortcutParse(bytes, &target)) return 0;
  if (target.empty() || target.size() > PLAT_SHORTCUT_TARGET_MAX) abort();
  std::u16string again;
  if (!ShortcutParse(ShortcutFormat(target), &again) || again != target) abort();
  std::u16string program, args;
  if (ShortcutSplitTarget(target, &program, &args) &&
      (program.empty() || program.size() > target.size() || target.find(program) == std::u16string::npos))
    abort();
  return 0;
}
