// The independent item-file reader and writer of the tests.
#include "quarantine_layout.h"

namespace qlayout {
namespace {

// Reads and writes item files held in strings. A file is the scrambled body followed by the
// trailer, whose last two bytes give its own length, so Parse starts at the end, finds the
// trailer's start and walks forward through fixed fields, texts and end mark. Build writes the
// same order. Le does not check bounds; Parse does so before it calls it.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | (uint8_t)s[at + i];
  return v;
}
void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back((char)(v >> (8 * i)));
}
// Moves the position past the NUL only on success. A terminator at or after end does not count, so
// a text cannot reach into the length word.
bool Text(const std::string& s, size_t* at, size_t end, std::string* out) {
  size_t z = s.find('\0', *at);
  if (z == std::string::npos || z >= end) return false;
  *out = s.substr(*at, z - *at);
  *at = z + 1;
  return true;
}

}  // namespace

bool Parse(const std::string& file, Item* out, std::string* why) {
  if (file.size() < 2) return *why = "too short", false;
  uint32_t T = Le(file, file.size() - 2, 2);
  // 47 is 28 fixed bytes, four empty texts, 8 status bytes, the 5-byte end mark and the 2-byte
  // length.
  if (T < 47 || T > file.size()) return *why = "trailer length out of range", false;
  size_t base = file.size() - T;
  if (file.compare(base, 4, std::string("ORQ\0", 4)) != 0) return *why = "no magic", false;
  Item it;
  it.trailerLength = T;
  it.flags = Le(file, base + 4, 4);
  it.engine = (uint16_t)Le(file, base + 8, 2);
  if (Le(file, base + 10, 2) != 0 || Le(file, base + 14, 2) != 0) return *why = "padding not zero", false;
  it.dat = (uint16_t)Le(file, base + 12, 2);
  it.date = Le(file, base + 16, 4);
  it.time = Le(file, base + 20, 4);
  it.dataSize = Le(file, base + 24, 4);
  // Added in 64 bits, so that a huge dataSize cannot wrap round to the right sum.
  if ((uint64_t)it.dataSize + T != file.size()) return *why = "dataSize + T != size", false;
  size_t at = base + 28, end = file.size() - 2;
  if (!Text(file, &at, end, &it.originalPath) || !Text(file, &at, end, &it.empty) ||
      !Text(file, &at, end, &it.hostName) || !Text(file, &at, end, &it.detectionName))
    return *why = "texts", false;
  if (at + 8 > end) return *why = "status word", false;
  uint32_t word = Le(file, at, 2);
  it.status = (uint8_t)word;
  it.revision = (uint8_t)(word >> 8);
  it.attributes = Le(file, at + 2, 4);
  it.extraValue = (uint16_t)Le(file, at + 6, 2);
  at += 8;
  if (it.revision != 0 && (!Text(file, &at, end, &it.extra1) || !Text(file, &at, end, &it.extra2)))
    return *why = "extra texts", false;
  // The mark must end exactly at the length word, so leftover bytes before or after it are
  // refused.
  if (file.compare(at, 5, std::string("DUST\0", 5)) != 0 || at + 5 != end) return *why = "end mark", false;
  for (size_t i = 0; i < it.dataSize; ++i) it.body.push_back((char)(((uint8_t)file[i] + 1) ^ kKey));
  *out = it;
  return true;
}

std::string Build(const Item& it) {
  std::string f;
  for (char c : it.body) f.push_back((char)(((uint8_t)c ^ kKey) - 1));
  std::string t("ORQ\0", 4);
  PutLe(&t, it.flags, 4);
  PutLe(&t, it.engine, 2);
  PutLe(&t, 0, 2);
  PutLe(&t, it.dat, 2);
  PutLe(&t, 0, 2);
  PutLe(&t, it.date, 4);
  PutLe(&t, it.time, 4);
  // The size comes from the body; the item's own dataSize and trailerLength are ignored.
  PutLe(&t, (uint32_t)it.body.size(), 4);
  for (const std::string* s : {&it.originalPath, &it.empty, &it.hostName, &it.detectionName}) {
    t += *s;
    t.push_back('\0');
  }
  PutLe(&t, it.status | ((uint32_t)it.revision << 8), 2);
  PutLe(&t, it.attributes, 4);
  PutLe(&t, it.extraValue, 2);
  if (it.revision != 0) {
    for (const std::string* s : {&it.extra1, &it.extra2}) {
      t += *s;
      t.push_back('\0');
    }
  }
  t += std::string("DUST\0", 5);
  // The 2 added counts the length word itself.
  PutLe(&t, (uint32_t)(t.size() + 2), 2);
  return f + t;
}

}  // namespace qlayout
