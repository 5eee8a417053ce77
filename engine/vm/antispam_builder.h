// Writes krt.asd files from token lists (for the krtasd tool and for test fixtures).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct SpamToken {
  uint16_t score;        // spam probability x 65535
  uint8_t length;
  const uint8_t* bytes;
};

// The file for count tokens with headerCount in the count field (normally count; other
// values make damaged fixtures). Lengths are written as given, so short tokens can be
// written too: checking them is the caller's business. Answers the file's size; writes
// only when out is not null and capacity holds the whole file (else -1).
int64_t SpamDbBuild(const SpamToken* tokens, uint32_t count, uint32_t headerCount, uint8_t* out,
                    uint64_t capacity);
// Score of a probability in [0, 1], rounded to the nearest step.
uint16_t SpamScoreFromProbability(double probability);
