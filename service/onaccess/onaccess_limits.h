// Sizes and fixed values of the on-access event listener and the service's clean-name cache.
#pragma once
#include <stdint.h>

// Units of a refused file's name in a ring record, with its terminator.
constexpr int kOnAccessNameUnits = 388;
// Records one drain reads at most; the ring holds far fewer, and records posted meanwhile
// leave the event set for the next wait.
constexpr int kOnAccessDrainMax = 4096;
// The service's opening of the shared clean-name cache.
constexpr uint32_t kServiceNameCacheBytes = 260000;
constexpr uint32_t kServiceNameCacheBuckets = 1000;
