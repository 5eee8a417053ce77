// An in-memory EngineStream for the store tests, with injectable short reads and failed writes.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/engine_stream.h"

// Serves a growable byte vector through a table of captureless lambdas that find their TestStream
// again through the self pointer. Seek, Read and Write share one position; Open returns it to 0
// and keeps the bytes unless mode bit 4 is set, so contents written earlier survive a close and
// reopen. A test can set writesLeft or shortReadFrom to inject failures, and can inspect or damage
// the stored bytes with the little-endian accessors.
struct TestStream {
  EngineStream iface;
  std::vector<uint8_t> data;
  int64_t pos = 0;
  int32_t openCount = 0;
  int32_t lastMode = 0;
  int64_t writesLeft = -1;  // >= 0: that many more writes succeed, then every write fails
  int64_t shortReadFrom = -1;  // >= 0: reads that reach this offset stop there

  TestStream() {
    iface.self = this;
    // Reference counts are ignored because the test owns the object, so a TestStream must outlive
    // its users.
    iface.AddRef = [](void*) -> int32_t { return 0; };
    iface.Release = [](void*) -> int32_t { return 0; };
    iface.GetName = [](void*) -> const char* { return "test"; };
    iface.Open = [](void* s, int32_t mode) -> int32_t {
      TestStream* t = (TestStream*)s;
      if (mode & 4) t->data.clear();  // the tests only create new files
      t->lastMode = mode;
      t->openCount++;
      t->pos = 0;
      return 0;
    };
    iface.Close = [](void* s) -> int32_t {
      TestStream* t = (TestStream*)s;
      if (t->openCount <= 0) return -1;
      t->openCount--;
      return 0;
    };
    iface.Seek = [](void* s, int64_t offset, int32_t origin) -> int64_t {
      TestStream* t = (TestStream*)s;
      // Origin 0 is the start, 1 the current position, anything else the end. Seeking past the end
      // is allowed: a read there returns 0 and a write fills the gap with zeros.
      int64_t base = origin == 0 ? 0 : origin == 1 ? t->pos : (int64_t)t->data.size();
      if (base + offset < 0) return -1;
      t->pos = base + offset;
      return t->pos;
    };
    iface.Read = [](void* s, void* buffer, int32_t n) -> int32_t {
      TestStream* t = (TestStream*)s;
      int64_t end = t->pos + n;
      if (end > (int64_t)t->data.size()) end = (int64_t)t->data.size();
      // With 100 bytes, pos 10, n 20 and shortReadFrom 16, end drops from 30 to 16 and 6 bytes are
      // read; the next read returns 0.
      if (t->shortReadFrom >= 0 && end > t->shortReadFrom) end = t->shortReadFrom > t->pos ? t->shortReadFrom : t->pos;
      int32_t got = end > t->pos ? (int32_t)(end - t->pos) : 0;
      if (got) memcpy(buffer, t->data.data() + t->pos, (size_t)got);
      t->pos += got;
      return got;
    };
    iface.Write = [](void* s, const void* bytes, int32_t n) -> int32_t {
      TestStream* t = (TestStream*)s;
      if (t->writesLeft == 0) return -1;
      // A negative count is left alone, so the default -1 never runs out.
      if (t->writesLeft > 0) t->writesLeft--;
      if (t->pos + n > (int64_t)t->data.size()) t->data.resize((size_t)(t->pos + n));
      memcpy(t->data.data() + t->pos, bytes, (size_t)n);
      t->pos += n;
      return n;
    };
    iface.SetSize = [](void* s, int64_t size) -> int32_t {
      ((TestStream*)s)->data.resize((size_t)size);
      return 0;
    };
    iface.Attribute = [](void*, int32_t) -> int32_t { return 0; };
  }
  // A copy's iface.self would still point at the source object.
  TestStream(const TestStream&) = delete;
  TestStream& operator=(const TestStream&) = delete;

  EngineStream* stream() { return &iface; }
  uint32_t U32(size_t at) const {
    return (uint32_t)data[at] | ((uint32_t)data[at + 1] << 8) | ((uint32_t)data[at + 2] << 16) |
           ((uint32_t)data[at + 3] << 24);
  }
  uint16_t U16(size_t at) const { return (uint16_t)(data[at] | (data[at + 1] << 8)); }
  void PutU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = (uint8_t)(v >> (8 * i));
  }
  void PutU16(size_t at, uint16_t v) {
    data[at] = (uint8_t)v;
    data[at + 1] = (uint8_t)(v >> 8);
  }
};
