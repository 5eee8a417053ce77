// Fuzzes the krtsdb record list parser and prints every record it accepts back.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "record_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<ListedRecord> records;
  std::string error;
  // No base folder worth reading from and no assembler: only the list itself is parsed.
  if (ParseRecordList(std::string_view((const char*)data, size), "/nonexistent", nullptr, &records, &error) == 0) {
    for (const auto& r : records) (void)FormatRecord(r.key, r.body.data(), (uint32_t)r.body.size());
  }
  return 0;
}
