// Fuzz target of the item-file trailer reader: the input is a whole item file (the
// quarantine folder is writable by anyone). A trailer that reads must encode again within
// the writer's bounds and read back with the same numbers; version texts from the input
// must pack without reading past their terminator.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "quarantine/quarantine_item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader sees at most the last kQuarantineTrailerMax bytes, copied exactly so any
  // read outside them is caught.
  size_t tailLen = size < kQuarantineTrailerMax ? size : kQuarantineTrailerMax;
  std::vector<uint8_t> tail(data + size - tailLen, data + size);
  QuarantineTrailer t;
  if (QuarantineTrailerDecode(tail.data(), tail.size(), size, &t) == 0) {
    if ((uint64_t)t.dataSize > size) abort();
    std::vector<uint8_t> again(kQuarantineTrailerMax);
    int cut = 0;
    size_t len = QuarantineTrailerEncode(&t, again.data(), again.size(), &cut);
    if (len < kQuarantineTrailerMin || len > kQuarantineTrailerMax) abort();
    // Re-encoded over an empty body: the same numbers come back.
    QuarantineTrailer back;
    t.dataSize = 0;
    len = QuarantineTrailerEncode(&t, again.data(), again.size(), &cut);
    std::vector<uint8_t> exact(again.begin(), again.begin() + (long)len);
    if (QuarantineTrailerDecode(exact.data(), exact.size(), exact.size(), &back) != 0) abort();
    if (back.status != t.status || back.attributes != t.attributes || back.extraValue != t.extraValue ||
        back.engineVersion != t.engineVersion || back.datVersion != t.datVersion ||
        memcmp(&back.time, &t.time, sizeof t.time) != 0 || back.result != t.result)
      abort();
    if (strlen(back.originalPath) > kQuarantineTextMaxBytes || strlen(back.extraText1) > kQuarantineTextMaxBytes) abort();
  }

  std::vector<WCHAR> text(size / 2 + 1, 0);
  memcpy(text.data(), data, (size / 2) * 2);
  WCHAR out[kQuarantineVersionUnits];
  QuarantineUnpackDatVersion(QuarantinePackVersion(text.data()), out, kQuarantineVersionUnits);

  std::vector<char> bytes(data, data + size);
  bytes.push_back(0);
  if (QuarantineUtf8CutLength(bytes.data(), kQuarantineTextMaxBytes) > kQuarantineTextMaxBytes) abort();
  return 0;
}
