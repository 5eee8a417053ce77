// Fuzz target: the verdict cache under paths as any program may spell them. Input: records
// {op byte, u16 length, length x u16 units}; ops store, look up, invalidate, clear and move
// the epoch. After every operation: a path just stored is found under every spelling the
// file system resolves alike, a path just forgotten is not, and the count stays in bounds.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fsfilter_limits.h"
#include "support/byte_order.h"
#include "verdict_cache.h"

using fsf::VerdictCache;

namespace {

// The same name with separators swapped, doubled and the ASCII letters' case flipped.
std::u16string Respelled(const std::u16string& p) {
  std::u16string out;
  for (char16_t c : p) {
    if (c == u'\\' || c == u'/') {
      out += c == u'\\' ? u"//" : u"\\";
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      out += (char16_t)(c ^ 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VerdictCache cache;
  uint32_t epoch = 0;
  size_t at = 0;
  for (int n = 0; n < 256 && at + 3 <= size; ++n) {
    const uint8_t op = data[at];
    const uint32_t units = LoadLe16(data + at + 1) % (fsf::kPathUnits + 40);
    at += 3;
    std::u16string path;
    for (uint32_t i = 0; i < units && at + 2 <= size; ++i, at += 2) {
      const char16_t c = (char16_t)LoadLe16(data + at);
      if (c) path += c;
    }
    WCHAR key[fsf::kPathUnits];
    uint32_t length = 0;
    const bool keyed = VerdictCache::MakeKey(path.c_str(), key, &length);
    if (keyed && (length == 0 || length >= fsf::kPathUnits || key[length] != 0)) __builtin_trap();
    switch (op % 5) {
      case 0:
        cache.Store(path.c_str(), cache.Generation());
        if (keyed && (!cache.Lookup(path.c_str()) || !cache.Lookup(Respelled(path).c_str()))) __builtin_trap();
        break;
      case 1:
        cache.Lookup(path.c_str());
        break;
      case 2:
        cache.Invalidate(path.c_str());
        if (cache.Lookup(path.c_str())) __builtin_trap();
        break;
      case 3:
        cache.Clear();
        if (cache.Count() != 0) __builtin_trap();
        break;
      default:
        cache.SyncEpoch(++epoch);
        if (cache.Count() != 0) __builtin_trap();
        break;
    }
    if (cache.Count() > fsf::kVerdictEntries) __builtin_trap();
  }
  return 0;
}
