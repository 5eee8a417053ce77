// Fuzz target: the input as a cabinet, every file extracted through libmspack and read.
#include "../engine_archives/archive_fuzz.h"
#include "decoders/cab_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archfuzz::WalkOne(CabDecoderCreate, data, size);
}
