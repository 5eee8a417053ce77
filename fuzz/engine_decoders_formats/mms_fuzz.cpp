// Fuzz target: the input as an MMS message, every entry extracted and read.
#include "../engine_archives/archive_fuzz.h"
#include "decoders/mms_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archfuzz::WalkOne(MmsDecoderCreate, data, size);
}
