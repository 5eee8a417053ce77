// Fuzz target: the input as a tar container, every entry opened and read.
#include "archive_fuzz.h"
#include "decoders/tar_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archfuzz::WalkOne(TarDecoderCreate, data, size);
}
