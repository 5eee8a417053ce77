// Fuzz target: INI text parsing, then the write-back and re-parse of what was accepted.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/engine_stream.h"
#include "base/ini_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZdContext ctx{0};
  EngineStream* in = MemStream::CreateFromBytes(&ctx, data, size, "in", 0);
  if (!in) return 0;
  IniStore* store = IniStore::Load(&ctx, in);
  if (store) {
    const char* v = nullptr;
    IniStore::GetValue(store, "default", "UpdateURL", &v);
    // Whatever loads must write back and load again to the same sections.
    EngineStream* out = MemStream::CreateFromBytes(&ctx, "", 0, "out", 0);
    if (out) {
      if (IniStore::WriteTo(store, out) != 0) abort();  // whatever loads can be saved
      StreamSeek(out, 0, ZD_SEEK_SET);
      IniStore* again = IniStore::Load(&ctx, out);
      if (!again || IniStore::SectionCount(again) != IniStore::SectionCount(store)) abort();
      IniStore::Close(again, 0);
    }
    if (out) StreamRelease(out);
    IniStore::Close(store, 0);
  }
  StreamRelease(in);
  return 0;
}
