// The settings file's seal: a table-driven CRC-32 (reflected 0xEDB88320, register from 0,
// no final inversion) between two fixed 32-bit values.
#include "cmn_internal.h"

#include "support/byte_order.h"
#include "support/crc32.h"

namespace {

uint32_t FeedWord(uint32_t reg, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  return CmnSealFeed(reg, bytes, 4);
}

}  // namespace

uint32_t CmnSealFeed(uint32_t reg, const void* data, size_t size) {
  return Crc32Register(reg, static_cast<const uint8_t*>(data), size);
}

uint32_t CmnSealBegin(void) { return FeedWord(0, CMN_SEAL_START_VALUE); }
uint32_t CmnSealFinish(uint32_t reg) { return FeedWord(reg, CMN_SEAL_END_VALUE); }
