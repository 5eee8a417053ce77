// Fuzz target of the storage-card list read from a device configuration text: any text gives
// at most the manager's number of cards, each with a valid single-component mount name.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fs/fs_limits.h"
#include "shell/card_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  // The input read both as a whole configuration and as the value itself.
  for (const std::string& value : {qnzshell::CardSettingOf(text), text}) {
    auto cards = qnzshell::ParseCardList(value);
    if (cards.size() > qnzfs::kMaxCards) __builtin_trap();
    for (const auto& c : cards) {
      if (c.mount.size() < 2 || c.mount.size() > qnzfs::kMaxCardNameUnits + 1 || c.mount[0] != u'\\') __builtin_trap();
      if (c.mount.find(u'\\', 1) != std::u16string::npos) __builtin_trap();
    }
  }
  return 0;
}
