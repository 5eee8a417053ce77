// The ZIP decoder: every file entry of a ZIP archive (stored, shrunk, imploded, deflated).
#pragma once
#include "decoders/decoder.h"

// The decoder class ("Zip Decoder"), or null.
DecoderClass* ZipDecoderCreate(ZdContext* ctx);
