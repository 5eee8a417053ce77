// The engine context's error cell and the allocator that records out-of-memory.
#include "base/zd_context.h"

#include <stdlib.h>
#include <string.h>

void ZdSetError(ZdContext* ctx, uint32_t code) {
  if (ctx) ctx->error = code;
}

uint32_t ZdGetError(const ZdContext* ctx) { return ctx ? ctx->error : 0; }

void* ZdAlloc(ZdContext* ctx, size_t size) {
  // malloc(0) may answer null; the engine treats a zero-size request as one byte.
  void* p = malloc(size ? size : 1);
  if (!p) ZdSetError(ctx, ZD_E_NO_MEMORY);
  return p;
}

void* ZdAllocZero(ZdContext* ctx, size_t size) {
  void* p = ZdAlloc(ctx, size);
  if (p) memset(p, 0, size);
  return p;
}

void ZdFree(void* memory) { free(memory); }
