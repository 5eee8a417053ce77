// SHA-256 over input given in any piece sizes.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Sha256State {
  uint32_t h[8];
  uint64_t bytes;      // message length so far
  uint8_t block[64];
  uint32_t filled;     // bytes waiting in block
};

void Sha256Init(Sha256State* state);
void Sha256Update(Sha256State* state, const void* data, size_t length);
// Writes the 32-byte digest; the state must be initialised again before reuse.
void Sha256Final(Sha256State* state, uint8_t digest[32]);
// One 64-byte block into the chaining values.
void Sha256Transform(uint32_t h[8], const uint8_t block[64]);
