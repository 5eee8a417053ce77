// Unshrink: the decompressor of shrunk ZIP entries (method 1).
#pragma once
#include "decoders/zip_legacy.h"
#include "base/zd_context.h"

// 0 success, or negative: -1 read failure, -2 output refused, -3 no memory,
// -4 a code or string past the table's limits.
int32_t UnshrinkEntry(ZdContext* ctx, const ZipLegacyIo* io);
