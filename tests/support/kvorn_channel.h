// What tests and benchmarks against a real kvorn share: its channel's presence, request
// words, and the standard anti-virus test file.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "channel/wire_client.h"

namespace qnztest {

// Whether kvorn's channel objects exist (it is up, or died without clean-up).
inline bool KvornChannelExists() { return WireChannelExists() != 0; }

// A request or reply payload of 32-bit words.
inline std::vector<uint8_t> RequestWords(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> out(4 * words.size());
  size_t i = 0;
  for (int32_t w : words) IpcPutI32(out.data() + 4 * i++, w);
  return out;
}

// One request to the device's kvorn (hello, request, reply) with waits of waitMs; the
// reply payload, empty when none came.
inline std::vector<uint8_t> KvornRequest(const std::vector<uint8_t>& payload, uint32_t waitMs) {
  uint8_t* reply = nullptr;
  uint32_t n = 0;
  std::vector<uint8_t> out;
  if (WireRequestOnce(payload.data(), (uint32_t)payload.size(), waitMs, &reply, &n) == 0) out.assign(reply, reply + n);
  free(reply);
  return out;
}

// The 68-byte standard anti-virus test file, put together where it is needed.
inline std::string StandardTestFileBytes() {
  std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  s += std::string("EI") + "CAR" + "-STANDARD-ANTIVIRUS-TEST-FILE!";
  return s + "$H+H*";
}

}  // namespace qnztest
