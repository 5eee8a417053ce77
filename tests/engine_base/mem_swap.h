// A paging memory over an in-memory swap area for tests, with fault switches.
#pragma once
#include <string.h>

#include <vector>

#include "base/paging_memory.h"

// Stands in for the swap file behind a paging memory: Ops hands out callbacks that work on a byte
// vector, so the object must outlive the paging memory made from it. Tests flip the fault switches
// between calls and read the counters, which include failed attempts.
struct MemSwap {
  std::vector<unsigned char> file;
  bool failWrites = false;
  bool failReads = false;
  int writes = 0;
  int reads = 0;
  uint64_t lastTruncate = ~0ull;

  static int32_t Read(void* user, uint64_t offset, void* buffer, uint32_t length) {
    MemSwap* s = static_cast<MemSwap*>(user);
    s->reads++;
    if (s->failReads || offset + length > s->file.size()) return -1;
    memcpy(buffer, s->file.data() + offset, length);
    return static_cast<int32_t>(length);
  }
  static int32_t Write(void* user, uint64_t offset, const void* bytes, uint32_t length) {
    MemSwap* s = static_cast<MemSwap*>(user);
    s->writes++;
    // Reports zero bytes written and leaves the area untouched, so the caller sees a short write,
    // whereas a failed read answers -1.
    if (s->failWrites) return 0;
    if (s->file.size() < offset + length) s->file.resize(offset + length);
    memcpy(s->file.data() + offset, bytes, length);
    return static_cast<int32_t>(length);
  }
  static int32_t Truncate(void* user, uint64_t size) {
    MemSwap* s = static_cast<MemSwap*>(user);
    s->lastTruncate = size;
    s->file.resize(size);
    return 0;
  }
  PgmOps Ops(uint32_t pageSize, uint32_t pageLimit, uint32_t swapPages) {
    return PgmOps{this, Read, Write, Truncate, nullptr, nullptr, nullptr, pageSize, pageLimit, swapPages};
  }
};
