// Little-endian loads and stores of 16-, 32- and 64-bit values at any byte address. Every
// file format and wire layout of the product is little-endian; these are the one set of
// helpers for reading and writing them.
#pragma once
#include <stdint.h>

static inline uint16_t LoadLe16(const uint8_t* p) { return (uint16_t)(p[0] | (uint16_t)p[1] << 8); }

static inline uint32_t LoadLe32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint64_t LoadLe64(const uint8_t* p) { return (uint64_t)LoadLe32(p) | (uint64_t)LoadLe32(p + 4) << 32; }

static inline int32_t LoadLeI32(const uint8_t* p) { return (int32_t)LoadLe32(p); }

static inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static inline void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, (uint32_t)v);
  StoreLe32(p + 4, (uint32_t)(v >> 32));
}

static inline void StoreLeI32(uint8_t* p, int32_t v) { StoreLe32(p, (uint32_t)v); }
