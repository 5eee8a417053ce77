// Minimal test-side encoders for the legacy ZIP methods: shrink (LZW, 9 to 13 bits) and
// implode (Shannon-Fano trees over a 4 or 8 KiB dictionary).
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace archtest {

// Packs values least-significant bit first.
struct BitWriter {
  std::string out;
  uint32_t acc = 0, count = 0;
  void Put(uint32_t value, uint32_t bits);
  std::string Finish();  // pads the last byte with zero bits
};

// Shrinks data without partial clears (codes grow by the 256,1 command).
std::string Shrink(const std::string& data);
// Codes of the given sizes, packed as a shrunk stream (for hand-made sequences).
std::string PackCodes(const std::vector<std::pair<uint32_t, uint32_t>>& codesAndSizes);

struct ImplodeToken {
  bool literal;
  uint8_t byte;       // literal
  uint32_t distance;  // match: 1..window
  uint32_t length;    // match: at least 2 (3 with a literal tree)
};

// Greedy tokens for data (matches up to the window's reach).
std::vector<ImplodeToken> ImplodeTokens(const std::string& data, bool literalTree, bool bigWindow);
// The imploded stream of tokens; flags bit 2 = literalTree, bit 1 = bigWindow.
std::string Implode(const std::vector<ImplodeToken>& tokens, bool literalTree, bool bigWindow);

}  // namespace archtest
