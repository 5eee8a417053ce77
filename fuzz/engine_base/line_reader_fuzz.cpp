// Fuzz target: BufReader line reading and push-back over input handed out in odd pieces.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/base_library.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
  size_t piece;
};

int32_t ReadInput(void* user, void* buffer, int32_t want, void*) {
  Input* in = static_cast<Input*>(user);
  size_t n = in->size - in->at;
  if (n > static_cast<size_t>(want)) n = static_cast<size_t>(want);
  if (n > in->piece) n = in->piece;
  memcpy(buffer, in->data + in->at, n);
  in->at += n;
  return static_cast<int32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the line maximum and the piece size of the source.
  uint32_t lineMax = 2 + data[0];
  Input in{data + 2, size - 2, 0, 1u + data[1]};
  ZdContext ctx{0};
  BufReader* r = BufReader::Create(&ctx, &in, ReadInput, lineMax);
  if (!r) return 0;
  size_t total = 0;
  size_t length = 0;
  int step = 0;
  for (;;) {
    if (++step % 3 == 0) {
      int c = BufReader::GetByte(r);
      if (c < 0) break;
      if (BufReader::UngetByte(r, c) != 0) abort();
      continue;
    }
    char* line = BufReader::ReadLine(r, nullptr, &length);
    if (!line) break;
    if (length > lineMax - 1 || strlen(line) > length) abort();
    total += length + 1;
    if (total > 2 * in.size + 16) abort();  // every line consumes input
  }
  BufReader::Free(r);
  return 0;
}
