// DecoderRegistry: one instance of every decoder class, and the offer of an object to all.
#include "decoders/decoder.h"

namespace {

// Keeps one instance of each decoder class and offers every object to all of them, so several may
// accept the same one. Create appends the classes in table order, and OpenAll walks that order but
// puts each acceptance at the front of the results. The caller returns those results through
// FreeResults, which drops the references they hold. The list is circular around a sentinel head,
// so linking and unlinking need no special case at either end.
void Unlink(DecoderRegistryNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

void ReleasePair(DecoderPair* pair) {
  if (pair->container) ContainerRelease(pair->container);
  if (pair->stream) StreamRelease(pair->stream);
}

}  // namespace

DecoderRegistry* DecoderRegistry::Create(ZdContext* ctx, const DecoderFactory* table) {
  DecoderRegistry* r = static_cast<DecoderRegistry*>(ZdAllocZero(ctx, sizeof(DecoderRegistry)));
  if (!r) return nullptr;
  r->ctx = ctx;
  // The head must point at itself before the loop, because Destroy stops only on reaching it
  // again.
  r->head.next = &r->head;
  r->head.prev = &r->head;
  r->head.cls = nullptr;
  for (const DecoderFactory* f = table; f && *f; ++f) {
    DecoderClass* cls = (*f)(ctx);
    if (!cls) {
      Destroy(r);
      return nullptr;
    }
    DecoderRegistryNode* node = static_cast<DecoderRegistryNode*>(ZdAlloc(ctx, sizeof(DecoderRegistryNode)));
    if (!node) {
      // The class is not in the list yet, so Destroy would not find it.
      cls->Release(cls->self);
      Destroy(r);
      return nullptr;
    }
    node->cls = cls;
    node->next = &r->head;
    node->prev = r->head.prev;
    r->head.prev->next = node;
    r->head.prev = node;
  }
  return r;
}

void DecoderRegistry::Destroy(DecoderRegistry* r) {
  if (!r) return;
  while (r->head.next != &r->head) {
    DecoderRegistryNode* node = r->head.next;
    Unlink(node);
    // This drops just the registry's reference; a class with open containers lives until the last
    // of them is released.
    node->cls->Release(node->cls->self);
    ZdFree(node);
  }
  ZdFree(r);
}

int32_t DecoderRegistry::OpenAll(DecoderRegistry* r, EngineStream* stream, const char* name, const DecoderHost* host,
                                 DecoderResult** results) {
  *results = nullptr;
  for (DecoderRegistryNode* node = r->head.next; node != &r->head; node = node->next) {
    DecoderPair pair{nullptr, nullptr};
    DecoderClass* cls = node->cls;
    // A refusal is an ordinary outcome, and the next class is asked.
    if (cls->Open(cls->self, stream, name, &pair, host) != 0) continue;
    DecoderResult* result = static_cast<DecoderResult*>(ZdAlloc(r->ctx, sizeof(DecoderResult)));
    if (!result) {
      // This pair has no result node yet, so FreeResults cannot reach it and it is released
      // separately.
      ReleasePair(&pair);
      FreeResults(r, results);
      return -1;
    }
    result->container = pair.container;
    result->stream = pair.stream;
    // If A accepts and then B, the list reads B, A.
    result->next = *results;
    *results = result;
  }
  return 0;
}

int32_t DecoderRegistry::FreeResults(DecoderRegistry*, DecoderResult** results) {
  DecoderResult* node = *results;
  while (node) {
    DecoderResult* next = node->next;
    DecoderPair pair{node->container, node->stream};
    ReleasePair(&pair);
    ZdFree(node);
    node = next;
  }
  *results = nullptr;
  return 0;
}

uint32_t DecoderRegistry::Count(const DecoderRegistry* r) {
  uint32_t n = 0;
  for (const DecoderRegistryNode* node = r->head.next; node != &r->head; node = node->next) n++;
  return n;
}
