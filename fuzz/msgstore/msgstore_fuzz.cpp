// Feeds arbitrary bytes to the message store decoder, as they come and again with a valid
// closing check sum (so the fuzzer reaches past it); whatever it accepts must encode to a
// file that decodes to the same bytes again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "msgstore/store_codec.h"
#include "support/byte_order.h"
#include "support/crc32.h"

namespace {
void Check(const uint8_t* data, size_t size) {
  MsDb db;
  if (!MsDecode(data, size, &db)) return;
  std::string again;
  if (!MsEncode(db, &again)) abort();
  MsDb back;
  if (!MsDecode((const uint8_t*)again.data(), again.size(), &back)) abort();
  std::string third;
  if (!MsEncode(back, &third) || third != again) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size >= 4) {
    std::string sealed((const char*)data, size - 4);
    uint8_t crc[4];
    StoreLe32(crc, Crc32((const uint8_t*)sealed.data(), sealed.size()));
    sealed.append((const char*)crc, 4);
    Check((const uint8_t*)sealed.data(), sealed.size());
  }
  return 0;
}
