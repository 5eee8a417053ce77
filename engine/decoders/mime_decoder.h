// The MIME decoder: the transfer-decoded leaf parts of a mail message as entries.
#pragma once
#include "decoders/decoder.h"

// The decoder class ("MIME Decoder"), or null.
DecoderClass* MimeDecoderCreate(ZdContext* ctx);

// 1 when text (the zero-terminated head of an object) starts with a header line.
int32_t MimeDecoderProbe(const char* text);
