// An independent reader and writer of the quarantine item file as docs/formats.md describes
// it, written from the document and not from the store's code, so the two keep each other
// honest.
#pragma once
#include <stdint.h>

#include <string>

namespace qlayout {

// The documented scramble byte.
constexpr uint8_t kKey = 0x5A;

struct Item {
  uint32_t flags = 0;
  uint16_t engine = 0, dat = 0;
  uint32_t date = 0, time = 0;
  uint32_t dataSize = 0;
  std::string originalPath, empty, hostName, detectionName;
  uint8_t status = 0, revision = 1;
  uint32_t attributes = 0;
  uint16_t extraValue = 0;
  std::string extra1, extra2;
  std::string body;  // unscrambled
  uint32_t trailerLength = 0;
};

// Parses a whole item file; false (with why) when it does not follow the layout.
bool Parse(const std::string& file, Item* out, std::string* why);
// Builds an item file from the fields (body unscrambled; trailer length computed).
std::string Build(const Item& item);

}  // namespace qlayout
