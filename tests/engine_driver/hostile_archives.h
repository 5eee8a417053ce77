// A small generator of hostile archives: archives the standard tools unpack although they
// bend the format, and archives built to run into the engine's bounds.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "archive_util.h"

namespace hostile {

archtest::ZipItem Stored(const std::string& name, const std::string& data);
archtest::ZipItem Deflated(const std::string& name, const std::string& data);

// The payload deflated in a zip, that zip stored in another, levels zips in all.
std::string NestedZip(int levels, const std::string& payload);
// count directory entries sharing one local entry of data, then the payload deflated.
std::string ManyEntriesZip(uint32_t count, const std::string& data, const std::string& payload);

// One tar header and its data. Numeric fields are given as their 12- and 8-byte texts
// (empty: plain octal); checksumDelta spoils the checksum.
struct TarMember {
  std::string name;
  std::string data;
  std::string sizeField;
  std::string modeField;
  int32_t checksumDelta = 0;
};
std::string Tar(const std::vector<TarMember>& members);
// An octal field of width bytes (digits, then a zero byte).
std::string Octal(uint64_t value, size_t width);
// The same size, base-256 in 12 bytes.
std::string Base256(uint64_t value);

// A gzip member with the given file name.
std::string Gzip(const std::string& name, const std::string& data);

}  // namespace hostile
