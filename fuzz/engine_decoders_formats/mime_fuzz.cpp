// Fuzz target: the input as a MIME message, every part decoded and read.
#include "../engine_archives/archive_fuzz.h"
#include "decoders/mime_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archfuzz::WalkOne(MimeDecoderCreate, data, size);
}
