// The MMS decoder: the parts of a binary MMS message's multipart body as entries.
#pragma once
#include <stdint.h>
#include "decoders/decoder.h"

// The decoder class ("MMS Decoder"), or null.
DecoderClass* MmsDecoderCreate(ZdContext* ctx);

// 1 when the first of count bytes is a PDU header field code (0x81..0x98).
int32_t MmsDecoderProbe(const uint8_t* bytes, int32_t count);
