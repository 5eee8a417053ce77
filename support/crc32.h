// CRC-32 (the reflected 0xEDB88320 polynomial of zip, gzip and PNG). The table is built at
// compile time, so there is no first-use initialisation for two threads to race on.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace crc32_detail {
struct Table {
  uint32_t v[256];
};
constexpr Table MakeTable() {
  Table t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.v[i] = c;
  }
  return t;
}
inline constexpr Table kTable = MakeTable();
}  // namespace crc32_detail

// The bare register step: no inversion before or after. Checks defined that way (the
// machine's CRC instructions, the settings seal) start from their own register value.
static inline uint32_t Crc32Register(uint32_t reg, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) reg = crc32_detail::kTable.v[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

// Continues a CRC: start with 0; Crc32Update(Crc32Update(0, a), b) == Crc32 of a then b.
static inline uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t n) {
  return ~Crc32Register(~crc, data, n);
}

static inline uint32_t Crc32(const uint8_t* data, size_t n) { return Crc32Update(0, data, n); }
