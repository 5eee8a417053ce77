// The pull/push contract shared by the two legacy ZIP decompressors (explode, unshrink).
#pragma once
#include <stdint.h>

struct ZipLegacyIo {
  // Hands out the next piece of compressed bytes through *where; its length, or 0 when
  // nothing is left or the read failed.
  uint32_t (*input)(void* inputData, const uint8_t** where, uint64_t consumed, uint32_t compressedSize);
  void* inputData;
  // Receives the decoded bytes in order; negative to stop.
  int32_t (*output)(void* outputData, const uint8_t* bytes, uint32_t length);
  void* outputData;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint32_t flags;  // the entry's general-purpose flags
};
