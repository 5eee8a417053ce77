// Fuzzes the signed trailer check against the built-in key: lengths, magic, signature block.
#include <stddef.h>
#include <stdint.h>

#include "base/engine_stream.h"
#include "update/update_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, data, size, "trailer", 0);
  if (!s) return 0;
  int32_t rc = PackageVerifyTrailer(&ctx, s);
  int64_t after = StreamSeek(s, 0, ZD_SEEK_END);
  // A refusal leaves the stream whole.
  if (rc != 0 && after != (int64_t)size) __builtin_trap();
  StreamRelease(s);
  return 0;
}
