// The hostile archive generator: zips nested and overlapping, tars with bent headers,
// gzip members with long names.
#include "hostile_archives.h"

#include <stdio.h>

using archtest::Put16;
using archtest::Put32;
using archtest::ZipItem;

namespace hostile {

// Builds archive bytes in memory for the scan tests, bent or oversized in chosen ways. Stored and
// Deflated describe zip entries whose fields a caller may alter before archtest::BuildZip lays
// them out; NestedZip and ManyEntriesZip build on them. Tar and Gzip write their own headers, with
// Octal and Base256 making tar's numeric fields.
ZipItem Stored(const std::string& name, const std::string& data) {
  ZipItem it;
  it.name = name;
  it.payload = data;
  it.crc = archtest::Crc(data);
  it.usize = static_cast<uint32_t>(data.size());
  return it;
}

ZipItem Deflated(const std::string& name, const std::string& data) {
  ZipItem it = Stored(name, data);
  it.method = 8;
  it.payload = archtest::RawDeflate(data);
  return it;
}

std::string NestedZip(int levels, const std::string& payload) {
  std::string z = archtest::BuildZip({Deflated("e.com", payload)});
  // Wraps from the inside out: for levels 3 the zip holding e.com becomes l2.zip, and that zip
  // becomes l1.zip in the outermost one.
  for (int i = levels - 1; i > 0; --i) z = archtest::BuildZip({Stored("l" + std::to_string(i) + ".zip", z)});
  return z;
}

std::string ManyEntriesZip(uint32_t count, const std::string& data, const std::string& payload) {
  std::vector<ZipItem> items;
  items.reserve(count + 1);
  items.push_back(Deflated("f0", data));
  for (uint32_t i = 1; i < count; ++i) {
    ZipItem it = items[0];
    it.name = "f" + std::to_string(i);
    it.pointAt = 0;
    items.push_back(it);
  }
  items.push_back(Deflated("e.com", payload));
  return archtest::BuildZip(items);
}

std::string Octal(uint64_t value, size_t width) {
  char buf[32];
  snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  return std::string(buf) + std::string(1, '\0');
}

std::string Base256(uint64_t value) {
  std::string f(12, '\0');
  f[0] = '\x80';
  // Fills big-endian from the last byte: 300 (0x12C) puts 0x2C in f[11] and 0x01 in f[10].
  for (int i = 11; i > 0 && value; --i, value >>= 8) f[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
  return f;
}

std::string Tar(const std::vector<TarMember>& members) {
  std::string out;
  for (const TarMember& m : members) {
    std::string h(512, '\0');
    h.replace(0, m.name.size(), m.name);
    const std::string mode = m.modeField.empty() ? Octal(0644, 8) : m.modeField;
    const std::string size = m.sizeField.empty() ? Octal(m.data.size(), 12) : m.sizeField;
    h.replace(100, mode.size(), mode);
    h.replace(108, 8, Octal(01750, 8));
    h.replace(116, 8, Octal(01750, 8));
    h.replace(124, size.size(), size);
    h.replace(136, 12, Octal(014500000000ull, 12));
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    // The checksum is taken with its own field blank, so these eight blanks must be in place
    // before summing.
    h.replace(148, 8, "        ");
    uint32_t sum = 0;
    for (unsigned char c : h) sum += c;
    h.replace(148, 8, Octal(sum + static_cast<uint32_t>(m.checksumDelta), 7) + " ");
    out += h + m.data;
    // The outer modulo adds nothing to data that already fills its blocks: 700 bytes get 324
    // zeros, 512 get none.
    out.resize(out.size() + (512 - m.data.size() % 512) % 512, '\0');
  }
  return out + std::string(1024, '\0');
}

std::string Gzip(const std::string& name, const std::string& data) {
  // The length is passed because the literal contains zero bytes; flag byte 8 announces the file
  // name.
  std::string g("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
  g += name;
  g.push_back('\0');
  g += archtest::RawDeflate(data);
  Put32(&g, archtest::Crc(data));
  Put32(&g, static_cast<uint32_t>(data.size()));
  return g;
}

}  // namespace hostile
