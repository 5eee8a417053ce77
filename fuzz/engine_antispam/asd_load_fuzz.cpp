// Fuzzes the krt.asd loader; a store that loads classifies the input itself as a text.
#include <stddef.h>
#include <stdint.h>
#include "base/engine_stream.h"
#include "vm/antispam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZdContext ctx{0};
  EngineStream* file = MemStream::CreateFromBytes(&ctx, data, size, "krt.asd", KRT_CONTENT_CLIENT);
  if (!file) return 0;
  SpamDb* db = SpamDb::Load(&ctx, file);
  StreamRelease(file);
  if (!db) return 0;
  EngineStream* text = MemStream::CreateFromBytes(&ctx, data, size, "text", KRT_CONTENT_CLIENT);
  if (text) {
    SpamVerdict v{};
    if (SpamDb::Classify(db, text, &v) == 0 && (v.score < 0 || v.score > v.scale)) __builtin_trap();
    StreamRelease(text);
  }
  SpamDb::Free(db);
  return 0;
}
