// The decoder table of the test build of kvorn: the engine's own decoders and the test
// container decoder.
#include "box_decoder.h"
#include "server/engine_state.h"

namespace {

// Room for every engine decoder, the box decoder and the end mark.
const int kTableMax = 32;

}  // namespace

const DecoderFactory* EngineDecoderFactories(void) {
  static DecoderFactory table[kTableMax];
  if (!table[0]) {
    int n = 0;
    for (const DecoderFactory* f = DecoderFactoryTable; *f && n < kTableMax - 2; ++f) table[n++] = *f;
    table[n++] = BoxDecoderCreate;
    table[n] = nullptr;
  }
  return table;
}
