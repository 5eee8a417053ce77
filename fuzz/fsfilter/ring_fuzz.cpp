// Fuzz target: the on-access area's byte layer over an area that another process damaged.
// Input: slot byte (1..8 slots), then patches {u16 offset, u32 value} applied to the area
// header and ring up to 64 of them, terminated by offset 0xFFFF, then operation bytes
// (push, pop, peek, register, unregister, contains, excluded list). The area lives in a
// heap buffer of exactly its size, so any access outside it is caught by the sanitizer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "event_ring.h"
#include "fsfilter_limits.h"
#include "support/byte_order.h"

using namespace fsf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t slots = 1 + data[0] % 8;
  std::vector<uint8_t> memory((size_t)AreaBytes(slots));
  AreaView view{memory.data(), memory.size(), slots};
  AreaLayout(view);
  size_t at = 1;
  for (int i = 0; i < 64 && at + 6 <= size; ++i) {
    const uint16_t off = LoadLe16(data + at);
    const uint32_t value = LoadLe32(data + at + 2);
    at += 6;
    if (off == 0xFFFF) break;
    const size_t o = off % memory.size();
    for (size_t b = 0; b < 4 && o + b < memory.size(); ++b) memory[o + b] = (uint8_t)(value >> (8 * b));
  }
  // The attach-time check decides whether a damaged count is used at all.
  if (AreaCheckedSlots(memory.data(), memory.size()) == 0) view.slots = slots;
  uint8_t record[kRecordBytes];
  SYSTEMTIME t{};
  WCHAR name[500];
  for (size_t i = 0; i < 499; ++i) name[i] = (WCHAR)(u'a' + i % 26);
  name[499] = 0;
  for (; at < size; ++at) {
    const uint8_t op = data[at];
    switch (op & 7) {
      case 0: RecordBuildRefused(record, t, name + (op >> 3), op); RingPush(view, record); break;
      case 1: RecordBuildStatus(record, t, op, op); RingPush(view, record); break;
      case 2: RingPop(view, record); break;
      case 3: RingPeek(view, op >> 3, record); break;
      case 4: name[op >> 3] = 0; VolumeTableRegister(view, name + 400); name[op >> 3] = u'x'; break;
      case 5: VolumeTableUnregister(view, (int)(op >> 3) - 1); break;
      case 6: VolumeTableContains(view, name + 450); break;
      default: {
        const uint32_t ids[4] = {op, 2u, 3u, 4u};
        ExcludedSet(view, ids, op >> 5);
        for (uint32_t k = 0; k < ExcludedCount(view); ++k) ExcludedAt(view, k);
        RingUsed(view);
        break;
      }
    }
  }
  return 0;
}
