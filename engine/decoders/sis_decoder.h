// The SIS decoder: every file of an installation package (release 5 and 6), once per
// language variant.
#pragma once
#include "decoders/decoder.h"

// The decoder class ("SIS Decoder"), or null.
DecoderClass* SisDecoderCreate(ZdContext* ctx);
