// The settings file's seal: a table-driven CRC-32 (reflected 0xEDB88320, register from 0,
// no final inversion) between two fixed 32-bit values.
#include "cmn_internal.h"

namespace {

struct CrcTable {
  uint32_t entry[256];
  constexpr CrcTable() : entry() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};
constexpr CrcTable kCrc;
static_assert(kCrc.entry[1] == 0x77073096u, "standard CRC-32 table");

uint32_t FeedWord(uint32_t reg, uint32_t value) {
  const uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
  return CmnSealFeed(reg, bytes, 4);
}

}  // namespace

uint32_t CmnSealFeed(uint32_t reg, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) reg = kCrc.entry[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t CmnSealBegin(void) { return FeedWord(0, CMN_SEAL_START_VALUE); }
uint32_t CmnSealFinish(uint32_t reg) { return FeedWord(reg, CMN_SEAL_END_VALUE); }
