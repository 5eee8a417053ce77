// The registry hive: its in-memory form and its file format (parse and write).
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct HiveValue {
  std::u16string name;  // as first written
  uint32_t type = 0;
  std::string data;     // bytes, exactly as set
};

struct HiveKey {
  std::u16string path;  // full path as first written, "HKEY_LOCAL_MACHINE\SOFTWARE\..."
  uint64_t lastWrite = 0;
  std::vector<HiveValue> values;  // in order of creation
};

// Keys by lower-case full path.
typedef std::map<std::u16string, HiveKey> Hive;

// Lower-case form of a name or path (ASCII and Latin-1).
std::u16string HiveFold(const std::u16string& s);
// Parses a hive file; false when it is malformed (nothing of it is taken then).
bool HiveParse(const uint8_t* data, size_t size, Hive* out);
std::string HiveSerialize(const Hive& hive);
// The check sum that closes a hive file (CRC-32, reflected 0xEDB88320).
uint32_t HiveCrc32(const uint8_t* p, size_t n);
