// Fuzz target: the input as a body for each transfer decoding; the first byte picks the
// range's end so that decoders stopping short of the data are reached too.
#include <stddef.h>
#include <stdint.h>
#include "base/engine_stream.h"
#include "decoders/mime_transfer.h"

namespace {

int32_t Take(void* user, const void*, int32_t n) {
  *static_cast<uint64_t*>(user) += static_cast<uint64_t>(n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZdContext ctx{};
  if (size < 1) return 0;
  const int64_t cut = static_cast<int64_t>(size - 1) - data[0];
  const int64_t end = cut > 0 ? cut : static_cast<int64_t>(size - 1);
  EngineStream* s = MemStream::CreateFromBytes(&ctx, data + 1, size - 1, "body", 7);
  if (!s) return 0;
  MimeReader reader;
  if (MimeReaderInit(&reader, &ctx, s) == 0) {
    uint64_t total = 0;
    MimeOutput out{&total, Take};
    (void)MimeCopyBody(&reader, 0, end, &out);
    (void)Base64DecodeBody(&reader, 0, end, &out);
    (void)QpDecodeBody(&reader, 0, end, &out);
    (void)UuDecodePart(&reader, 0, end, &out);
    MimeReaderFree(&reader);
  }
  StreamRelease(s);
  return 0;
}
