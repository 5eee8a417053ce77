// Helpers of the store tests: record bodies built item by item and databases holding them.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "store/sdb.h"
#include "store/sig_record_writer.h"
#include "test_stream.h"

using Bytes = std::vector<uint8_t>;

// Raw item, with padding, exactly as the record layout has it (for malformed bodies too).
inline void AppendItem(Bytes& body, uint16_t type, const Bytes& data, int32_t lengthField = -1) {
  uint16_t len = lengthField < 0 ? (uint16_t)data.size() : (uint16_t)lengthField;
  body.push_back((uint8_t)len);
  body.push_back((uint8_t)(len >> 8));
  body.push_back((uint8_t)type);
  body.push_back((uint8_t)(type >> 8));
  body.insert(body.end(), data.begin(), data.end());
  while (body.size() % 4) body.push_back(0);
}

inline Bytes PatternData(uint32_t start, uint32_t length, const std::string& pattern) {
  Bytes d;
  for (int i = 0; i < 4; ++i) d.push_back((uint8_t)(start >> (8 * i)));
  for (int i = 0; i < 4; ++i) d.push_back((uint8_t)(length >> (8 * i)));
  d.push_back((uint8_t)pattern.size());
  d.insert(d.end(), pattern.begin(), pattern.end());
  return d;
}

struct RecordSpec {
  std::vector<uint8_t> categories;
  std::string name;
  struct Pattern {
    uint32_t start, length;
    std::string bytes;
  };
  std::vector<Pattern> patterns;
};

// Bytes exactly as given (patterns are not folded here, so upper case can be tested).
inline Bytes Body(const RecordSpec& r) {
  Bytes body;
  Bytes cats{(uint8_t)r.categories.size()};
  cats.insert(cats.end(), r.categories.begin(), r.categories.end());
  AppendItem(body, 1, cats);
  if (!r.name.empty()) AppendItem(body, 2, Bytes(r.name.begin(), r.name.end()));
  for (const auto& p : r.patterns) AppendItem(body, 7, PatternData(p.start, p.length, p.bytes));
  return body;
}

// A formatted database holding the records, open for reading; null when a step failed.
inline SdbHandle* MakeDb(ZdContext* ctx, TestStream& file, const std::vector<std::pair<uint32_t, Bytes>>& records) {
  // The default geometry, grown for large record sets (room for two blocks a record).
  const uint32_t inodes = records.size() + 8 > 400 ? (uint32_t)records.size() + 8 : 400;
  const uint32_t size = SDB_DEFAULT_FILE_SIZE + (inodes - 400) * (SDB_INODE_SIZE + 2 * (SDB_DEFAULT_BLOCK_SIZE + 2));
  if (SdbFormat(ctx, file.stream(), "t", size, SDB_DEFAULT_BLOCK_SIZE, inodes) != 0) return nullptr;
  SdbHandle* db = SdbOpen(ctx, file.stream());
  if (!db || SdbSetMode(db, SDB_MODE_WRITE) != 0) return SdbFree(db), nullptr;
  for (const auto& r : records) {
    if (SdbCreate(db, r.first, nullptr) != 0 ||
        SdbWrite(db, 0, r.second.data(), (uint32_t)r.second.size()) != (int32_t)r.second.size())
      return SdbFree(db), nullptr;
  }
  if (SdbClose(db) != 0 || SdbSetMode(db, SDB_MODE_READ) != 0) return SdbFree(db), nullptr;
  return db;
}
