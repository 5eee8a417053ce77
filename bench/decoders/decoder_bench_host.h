// What the decoder benchmarks share: the clock, the decoder host's query (a budget and no
// paging memory, so entries go to heap chunk buffers) and timing a tool's command line.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#include "decoders/decoder.h"

namespace benchhost {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

inline int32_t Query(void* user, int32_t id, void* buffer, int32_t length) {
  if (length < static_cast<int32_t>(sizeof(void*))) return -1;
  void* answer = nullptr;
  if (id == DECODER_QUERY_BUDGET)
    answer = user;
  else if (id != DECODER_QUERY_PAGING)
    return -1;
  memcpy(buffer, &answer, sizeof(answer));
  return sizeof(void*);
}

// Seconds the command took, or -1 when it failed.
inline double ToolSeconds(const std::string& command) {
  Clock::time_point a = Clock::now();
  if (system(command.c_str()) != 0) return -1;
  return Seconds(a, Clock::now());
}

}  // namespace benchhost
