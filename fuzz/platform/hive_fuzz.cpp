// Feeds arbitrary bytes to the registry hive parser; whatever it accepts must write back
// to a file that parses to the same hive.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Hive hive;
  if (!HiveParse(data, size, &hive)) return 0;
  std::string again = HiveSerialize(hive);
  Hive back;
  if (!HiveParse((const uint8_t*)again.data(), again.size(), &back)) abort();
  if (HiveSerialize(back) != again) abort();
  return 0;
}
