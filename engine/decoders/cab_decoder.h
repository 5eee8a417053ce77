// The CAB decoder: every file of a cabinet (MSZIP, Quantum, LZX) through libmspack.
#pragma once
#include "decoders/decoder.h"

// The decoder class ("CAB Decoder"), or null.
DecoderClass* CabDecoderCreate(ZdContext* ctx);
