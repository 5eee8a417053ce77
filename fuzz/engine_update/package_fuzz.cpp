// Fuzzes the update package reader: parts, header lines and bodies.
#include <stddef.h>
#include <stdint.h>

#include "base/engine_stream.h"
#include "update/update_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, data, size, "package", 0);
  if (!s) return 0;
  UpdatePackage* p = UpdatePackage::Open(&ctx, s);
  if (p) {
    uint8_t buf[1024];
    for (int more = UpdatePackage::FirstPart(p), parts = 0; more == 1 && parts < 100000;
         more = UpdatePackage::NextPart(p), ++parts) {
      UpdatePartHeaders headers;
      // The result is not checked, so the body is read even after headers that were refused.
      UpdatePartReadHeaders(p, &headers);
      uint64_t total = 0;
      int32_t got;
      while ((got = UpdatePackage::ReadBody(p, buf, sizeof buf)) > 0) total += (uint64_t)got;
      // Only a read that ends with 0 must have delivered the whole declared length; a negative
      // result is a failed read and may stop short.
      if (got == 0 && total != UpdatePackage::BodyLength(p)) __builtin_trap();
    }
    // The package was opened over the stream, so it is closed before the stream is released.
    UpdatePackage::Close(p);
  }
  StreamRelease(s);
  return 0;
}
