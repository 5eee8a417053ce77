// SpamDbBuild: lays out the krt.asd header and records.
#include "vm/antispam_builder.h"
#include <string.h>
#include "support/byte_order.h"
#include "vm/antispam.h"

// Serialises spam tokens into one buffer: a header, then per token a little-endian score, a length
// byte and the token's bytes, with no padding. The first loop sums the size, so a null out is a
// way to ask for it.
int64_t SpamDbBuild(const SpamToken* tokens, uint32_t count, uint32_t headerCount, uint8_t* out,
                    uint64_t capacity) {
  uint64_t size = KRT_ASD_HEADER_SIZE;
  for (uint32_t i = 0; i < count; ++i) size += KRT_ASD_RECORD_FIXED + tokens[i].length;
  if (!out) return static_cast<int64_t>(size);
  if (capacity < size) return -1;
  memcpy(out, KRT_ASD_MAGIC, 4);
  StoreLe32(out + 4, KRT_ASD_VERSION);
  StoreLe32(out + 8, headerCount);
  uint8_t* p = out + KRT_ASD_HEADER_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    StoreLe16(p, tokens[i].score);
    p[2] = tokens[i].length;
    if (tokens[i].length) memcpy(p + 3, tokens[i].bytes, tokens[i].length);
    p += KRT_ASD_RECORD_FIXED + tokens[i].length;
  }
  return static_cast<int64_t>(size);
}

uint16_t SpamScoreFromProbability(double probability) {
  // Written negated so that NaN also scores 0.
  if (!(probability > 0.0)) return 0;
  if (probability >= 1.0) return 65535;
  // For 0.5 this is 32767.5 + 0.5 = 32768.
  return static_cast<uint16_t>(probability * 65535.0 + 0.5);
}
