// The tar decoder: every member of a tar archive whose name does not end in "/".
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "decoders/decoder.h"
#include "decoders/decoder_source.h"

// The decoder class ("TAR Decoder"), or null.
DecoderClass* TarDecoderCreate(ZdContext* ctx);

// A numeric header field as the tar tool reads it: octal digits between blanks (leading)
// and blanks or zero bytes (trailing), or GNU base-256 (non-negative only). 0 or -1.
int32_t TarParseOctal(const uint8_t* field, size_t length, uint64_t* value);
