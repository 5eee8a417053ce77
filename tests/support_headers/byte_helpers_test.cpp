// The shared little-endian loads and stores and the CRC-32 against fixed vectors.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "support/byte_order.h"
#include "support/crc32.h"

namespace {

static_assert(crc32_detail::kTable.v[1] == 0x77073096u, "table of the reflected 0xEDB88320 polynomial");
static_assert(crc32_detail::kTable.v[255] == 0x2D02EF8Du, "table of the reflected 0xEDB88320 polynomial");

TEST(ByteOrder, LoadsAndStoresAtOddAddresses) {
  // Byte 0 is a guard: every access starts at an odd address and must leave it alone.
  uint8_t b[10] = {0xEE, 0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0x88, 0xEE};
  EXPECT_EQ(0x8201u, LoadLe16(b + 1));
  EXPECT_EQ(0x84038201u, LoadLe32(b + 1));
  EXPECT_EQ(0x8807860584038201ull, LoadLe64(b + 1));
  EXPECT_EQ((int32_t)0x84038201u, LoadLeI32(b + 1));
  EXPECT_LT(LoadLeI32(b + 1), 0);

  uint8_t o[10];
  memset(o, 0xEE, sizeof o);
  StoreLe64(o + 1, 0x8807860584038201ull);
  EXPECT_EQ(0, memcmp(o, b, sizeof b));
  memset(o, 0xEE, sizeof o);
  StoreLe32(o + 1, 0x84038201u);
  StoreLe32(o + 5, 0x88078605u);
  EXPECT_EQ(0, memcmp(o, b, sizeof b));
  memset(o, 0xEE, sizeof o);
  StoreLe16(o + 1, 0x8201);
  StoreLeI32(o + 3, (int32_t)0x86058403u);
  StoreLe16(o + 7, 0x8807);
  EXPECT_EQ(0, memcmp(o, b, sizeof b));
}

TEST(Crc32, KnownVectorsAndChaining) {
  const uint8_t* check = (const uint8_t*)"123456789";
  EXPECT_EQ(0xCBF43926u, Crc32(check, 9));
  EXPECT_EQ(0u, Crc32(check, 0));
  EXPECT_EQ(0x352441C2u, Crc32((const uint8_t*)"abc", 3));
  // Pieces fed one after another give the CRC of the whole.
  for (size_t cut = 0; cut <= 9; ++cut) EXPECT_EQ(0xCBF43926u, Crc32Update(Crc32Update(0, check, cut), check + cut, 9 - cut));
}

TEST(Crc32, BareRegisterHasNoInversions) {
  EXPECT_EQ(0xCA6598D0u, Crc32Register(0, (const uint8_t*)"abc", 3));
  EXPECT_EQ(0u, Crc32Register(0, (const uint8_t*)"", 0));
  EXPECT_EQ(0x1234u, Crc32Register(0x1234u, (const uint8_t*)"", 0));
  const uint8_t* check = (const uint8_t*)"123456789";
  EXPECT_EQ(0xCBF43926u, ~Crc32Register(0xFFFFFFFFu, check, 9));
  EXPECT_EQ(Crc32Register(Crc32Register(7, check, 4), check + 4, 5), Crc32Register(7, check, 9));
}

}  // namespace
