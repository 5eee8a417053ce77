// The gzip decoder: the decompressed members of a gzip file as one entry.
#pragma once
#include "decoders/decoder.h"

// The decoder class ("GZ Decoder"), or null.
DecoderClass* GzDecoderCreate(ZdContext* ctx);
