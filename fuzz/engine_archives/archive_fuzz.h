// The shared body of the archive fuzz targets: the input as a container for one decoder
// class, every entry opened and read to its end.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"
#include "base/engine_stream.h"

namespace archfuzz {

inline int32_t Query(void* user, int32_t id, void* buffer, int32_t length) {
  if (length < static_cast<int32_t>(sizeof(void*))) return -1;
  void* answer = nullptr;
  if (id == DECODER_QUERY_BUDGET) answer = user;
  else if (id != DECODER_QUERY_PAGING) return -1;
  __builtin_memcpy(buffer, &answer, sizeof(answer));
  return sizeof(void*);
}

inline int WalkOne(DecoderFactory factory, const uint8_t* data, size_t size) {
  static ZdContext ctx{};
  DecoderClass* cls = factory(&ctx);
  if (!cls) return 0;
  // A smaller byte budget than the engine's keeps each run quick; bombs still reach it.
  DecoderBudget budget;
  DecoderBudgetInit(&budget, &ctx);
  budget.bytesMax = 64u << 20;
  budget.entriesMax = 5000;
  DecoderHost host{&budget, Query};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, data, size, "fuzz", 7);
  DecoderPair pair{nullptr, nullptr};
  if (s && cls->Open(cls->self, s, "fuzz", &pair, &host) == 0) {
    char buf[4096];
    for (int32_t k = ContainerFirst(pair.container); k == 1; k = ContainerNext(pair.container)) {
      (void)ContainerEntryName(pair.container);
      EngineStream* e = ContainerOpenStream(pair.container);
      if (!e) continue;
      StreamSeek(e, 0, ZD_SEEK_SET);
      while (StreamRead(e, buf, sizeof(buf)) > 0) {
      }
      StreamRelease(e);
    }
    ContainerRelease(pair.container);
  }
  if (s) StreamRelease(s);
  cls->Release(cls->self);
  return 0;
}

}  // namespace archfuzz
