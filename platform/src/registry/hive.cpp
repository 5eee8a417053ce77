// The hive file format: "QNZH", version, key count, then per key its path, last write time
// and values (name, type, data), all little-endian with explicit lengths, and a CRC-32 of
// everything before it so a torn or foreign file is refused.
#include "registry/hive.h"

#include <string.h>

#include "platform_limits.h"
#include "qnzplat/wstr.h"
#include "support/byte_order.h"
#include "support/crc32.h"

namespace {

// Turns a hive into one checksummed byte string and back. HiveSerialize writes the keys in map
// order, and HiveParse reads the fields back in the order they were written through Reader, so the
// two must change together. Parsing checks size, checksum and header first, then bounds each
// length before using it, and hands over the result only when the whole input fits.
constexpr uint32_t kHiveMagic = 0x485A4E51;  // "QNZH"
constexpr uint32_t kHiveVersion = 1;

}  // namespace

uint32_t HiveCrc32(const uint8_t* p, size_t n) { return Crc32(p, n); }

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  size_t off = 0;
  bool U32(uint32_t* v) {
    // off never passes n, so the subtraction cannot wrap.
    if (n - off < 4) return false;
    *v = LoadLe32(p + off);
    off += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi)) return false;
    *v = (uint64_t)hi << 32 | lo;
    return true;
  }
  bool Text(std::u16string* s, uint32_t maxUnits) {
    uint32_t units;
    // The count is in 16-bit units, doubled in 64 bits so it cannot wrap, and checked before the
    // string is sized.
    if (!U32(&units) || units > maxUnits || (uint64_t)units * 2 > n - off) return false;
    s->resize(units);
    for (uint32_t i = 0; i < units; ++i) (*s)[i] = (char16_t)LoadLe16(p + off + 2 * i);
    off += (size_t)units * 2;
    return true;
  }
  bool Bytes(std::string* s, uint32_t maxBytes) {
    uint32_t len;
    if (!U32(&len) || len > maxBytes || len > n - off) return false;
    s->assign((const char*)p + off, len);
    off += len;
    return true;
  }
};

void PutU32(std::string& o, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  o.append((const char*)b, 4);
}

// The length is written in units, not bytes: AB becomes 2 as four bytes, then 41 00 42 00.
void PutText(std::string& o, const std::u16string& s) {
  PutU32(o, (uint32_t)s.size());
  for (char16_t c : s) {
    uint8_t b[2];
    StoreLe16(b, (uint16_t)c);
    o.append((const char*)b, 2);
  }
}

}  // namespace

std::u16string HiveFold(const std::u16string& s) {
  std::u16string r(s);
  for (char16_t& c : r) c = WCharLower(c);
  return r;
}

bool HiveParse(const uint8_t* data, size_t size, Hive* out) {
  // Three header words and the checksum make 16 bytes, the size of an empty hive.
  if (size < 16 || size > kRegMaxHiveBytes) return false;
  Reader r{data, size - 4};
  uint32_t magic, version, keys, crc;
  Reader tail{data + size - 4, 4};
  if (!tail.U32(&crc) || HiveCrc32(data, size - 4) != crc) return false;
  if (!r.U32(&magic) || magic != kHiveMagic || !r.U32(&version) || version != kHiveVersion || !r.U32(&keys) ||
      keys > kRegMaxKeys)
    return false;
  Hive hive;
  for (uint32_t k = 0; k < keys; ++k) {
    HiveKey key;
    uint32_t values;
    if (!r.Text(&key.path, kRegMaxKeyPathUnits) || key.path.empty() || !r.U64(&key.lastWrite) || !r.U32(&values) ||
        values > kRegMaxValuesPerKey)
      return false;
    for (uint32_t v = 0; v < values; ++v) {
      HiveValue val;
      if (!r.Text(&val.name, kRegMaxNameUnits) || !r.U32(&val.type) || !r.Bytes(&val.data, kRegMaxValueBytes))
        return false;
      for (const HiveValue& other : key.values)
        if (HiveFold(other.name) == HiveFold(val.name)) return false;  // one value per name
      key.values.push_back(std::move(val));
    }
    std::u16string folded = HiveFold(key.path);
    // Two paths that differ only in case are one key, so the second makes the file invalid.
    if (hive.count(folded)) return false;
    hive.emplace(folded, std::move(key));
  }
  // Bytes left over after the last key also mean a malformed file.
  if (r.off != r.n) return false;
  // Swapped in only now, so out is untouched by each failure above.
  out->swap(hive);
  return true;
}

std::string HiveSerialize(const Hive& hive) {
  std::string o;
  PutU32(o, kHiveMagic);
  PutU32(o, kHiveVersion);
  PutU32(o, (uint32_t)hive.size());
  for (const auto& kv : hive) {
    const HiveKey& k = kv.second;
    PutText(o, k.path);
    PutU32(o, (uint32_t)(k.lastWrite & 0xFFFFFFFFu));
    PutU32(o, (uint32_t)(k.lastWrite >> 32));
    PutU32(o, (uint32_t)k.values.size());
    for (const HiveValue& v : k.values) {
      PutText(o, v.name);
      PutU32(o, v.type);
      PutU32(o, (uint32_t)v.data.size());
      o += v.data;
    }
  }
  // The checksum is computed before PutU32 appends it, so it covers everything in front, as
  // HiveParse expects.
  PutU32(o, HiveCrc32((const uint8_t*)o.data(), o.size()));
  return o;
}
