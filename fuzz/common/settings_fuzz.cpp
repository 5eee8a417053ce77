// Fuzz target: the settings file parser, checked and unchecked. A file that loads must
// format and load back to the same items.
#include <string.h>
#include <string>
#include <vector>
#include "cmn_internal.h"

namespace {
// Flattens a store into one string per item, in iteration order: key, then "=" for an integer item
// or ":" for any other, then the value text. The separator makes an item that changed type compare
// as different even when its text stayed the same.
std::vector<std::string> Items(CmnSettings* s) {
  std::vector<std::string> out;
  CmnSettingsItem* iterator = nullptr;
  for (CmnSettingsItem* it = CmnSettingsFirst(s, &iterator); it; it = CmnSettingsNext(s, &iterator)) {
    // The value text is allocated for the caller, so it is copied and then freed on each pass; a
    // null one counts as empty.
    char* v = CmnSettingsItemValueText(it);
    out.push_back(std::string(CmnSettingsItemKey(it)) + (CmnSettingsItemIsInt(it) ? "=" : ":") + (v ? v : ""));
    CmnFree(v);
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = CmnInit() == 0;
  if (!ready || size == 0) return 0;
  // The low bit of the first byte picks checked or unchecked loading, and the file text starts at
  // the second byte.
  int check = data[0] & 1;
  CmnSettings* store = CmnSettingsCreate();
  if (!store) return 0;
  if (CmnSettingsLoadBuffer(store, data + 1, size - 1, check) == 0) {
    char* text = nullptr;
    size_t len = 0;
    if (CmnSettingsFormat(store, &text, &len) != 0) __builtin_trap();
    CmnSettings* back = CmnSettingsCreate();
    // The reload is always checked, so even a store loaded unchecked must format to text that the
    // checked parser accepts.
    if (CmnSettingsLoadBuffer(back, text, len, 1) != 0) __builtin_trap();
    if (Items(store) != Items(back)) __builtin_trap();
    CmnSettingsDestroy(back);
    CmnFree(text);
  }
  CmnSettingsDestroy(store);
  return 0;
}
