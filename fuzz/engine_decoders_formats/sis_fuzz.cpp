// Fuzz target: the input as a SIS package, every file variant extracted and read.
#include "../engine_archives/archive_fuzz.h"
#include "decoders/sis_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archfuzz::WalkOne(SisDecoderCreate, data, size);
}
