// Explode: the decompressor of imploded ZIP entries (method 6).
#pragma once
#include "decoders/zip_legacy.h"
#include "base/zd_context.h"

// 0 success, or negative: -1 input past the compressed bytes, -2 input failed early,
// -3 output refused, bad tables or codes, -4 no memory.
int32_t ExplodeEntry(ZdContext* ctx, const ZipLegacyIo* io);
