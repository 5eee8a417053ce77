// Feeds arbitrary bytes to the registry hive parser, as they come and again with a valid
// closing check sum (so the fuzzer reaches past it); whatever it accepts must write back to
// a file that parses to the same hive.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "registry/hive.h"

namespace {
void Check(const uint8_t* data, size_t size) {
  Hive hive;
  if (!HiveParse(data, size, &hive)) return;
  std::string again = HiveSerialize(hive);
  Hive back;
  if (!HiveParse((const uint8_t*)again.data(), again.size(), &back)) abort();
  if (HiveSerialize(back) != again) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size >= 4) {
    std::string sealed((const char*)data, size - 4);
    uint32_t crc = HiveCrc32((const uint8_t*)sealed.data(), sealed.size());
    for (int i = 0; i < 4; ++i) sealed.push_back((char)(crc >> (8 * i) & 0xFF));
    Check((const uint8_t*)sealed.data(), sealed.size());
  }
  return 0;
}
