// The tar decoder: every member of a tar archive whose name does not end in "/".
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "decoders/decoder.h"
#include "decoders/decoder_source.h"

// The decoder class ("TAR Decoder"), or null.
DecoderClass* TarDecoderCreate(ZdContext* ctx);

// An octal header field (one trailing zero or space dropped, then one more): 0 or -1.
int32_t TarParseOctal(const uint8_t* field, size_t length, uint64_t* value);
