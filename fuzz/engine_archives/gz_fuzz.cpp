// Fuzz target: the input as a gz container, every entry opened and read.
#include "archive_fuzz.h"
#include "decoders/gz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archfuzz::WalkOne(GzDecoderCreate, data, size);
}
