// The interfaces that join the content decoders to the engine, and the decoder registry.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/engine_stream.h"
#include "base/zd_context.h"

struct DecoderHost;
struct DecoderBudget;

// One opened container: ten words; self is the container object.
struct DecoderContainer {
  void* self;
  int32_t (*AddRef)(void* self);
  int32_t (*Release)(void* self);  // at 0 the container ends
  const char* (*GetName)(void* self);  // the name given to Open, or "(nil)"
  int32_t (*First)(void* self);  // 1 an entry is current, 0 none, -1 error
  int32_t (*Next)(void* self);   // 1 an entry is current, 0 no more, -1 error
  const char* (*EntryName)(void* self);  // valid until the next First, Next or Release
  int32_t (*EntryKind)(void* self);      // DECODER_ENTRY_STREAM or DECODER_ENTRY_CONTAINER
  DecoderContainer* (*OpenContainer)(void* self);  // or null
  EngineStream* (*OpenStream)(void* self);  // new reference owned by the caller, or null
};

enum : int32_t {
  DECODER_ENTRY_STREAM = 1,
  DECODER_ENTRY_CONTAINER = 2,
};

// What Open fills when it accepts an object: the container, and a decoded stream (null for
// every container decoder; a decoder that turns an object into one stream fills it instead).
struct DecoderPair {
  DecoderContainer* container;
  EngineStream* stream;
};

// One record per decoder class.
struct DecoderClass {
  void* self;
  int32_t (*AddRef)(void* self);
  int32_t (*Release)(void* self);  // frees the class at 0
  // 0 accepted (pair filled) or -1 refused (pair untouched, nothing left allocated).
  int32_t (*Open)(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host);
  const char* (*GetName)(void* self);
  const char* name;
  int32_t refs;  // 1 at creation: the registry's reference
  ZdContext* ctx;
};

// Queries a decoder may put to its host. Answers are written into the buffer; the result is
// the number of bytes written or -1.
enum : int32_t {
  // The paging-memory handle (a Pgm pointer): needs room for a pointer.
  DECODER_QUERY_PAGING = 1,
  // The request's DecoderBudget (a pointer): needs room for a pointer. A host that does not
  // answer leaves each container with a budget of its own.
  DECODER_QUERY_BUDGET = 2,
  // The host's DecoderObserver (a pointer): needs room for a pointer. A host that does not
  // answer sees only the finished entry streams.
  DECODER_QUERY_OBSERVER = 3,
};

// Told the bytes of each entry a container extracts, as they are extracted, so the host can
// scan them alongside the extraction. Begin comes before the first byte, with the entry
// stream's content type and the size the entry declares (0: none known); Data with each
// piece, in order; End once after the last, with the bytes extracted and whether the
// extraction succeeded (when it did not, no stream is handed out for the entry).
struct DecoderObserver {
  void* user;
  void (*Begin)(void* user, int32_t contentType, uint64_t declaredSize);
  void (*Data)(void* user, const void* bytes, int32_t n);
  void (*End)(void* user, uint64_t size, int32_t ok);
};

// Given by the scan driver to every Open; kept alive by it for the containers' lives.
struct DecoderHost {
  void* user;
  int32_t (*query)(void* user, int32_t id, void* buffer, int32_t length);
};

// Makes a new class, or null.
typedef DecoderClass* (*DecoderFactory)(ZdContext* ctx);

// The decoder classes in the order objects are offered to them; null-terminated.
extern const DecoderFactory DecoderFactoryTable[];

// One node per accepting decoder.
struct DecoderResult {
  DecoderResult* next;
  DecoderContainer* container;  // or null
  EngineStream* stream;         // or null
};

struct DecoderRegistryNode {
  DecoderRegistryNode* next;
  DecoderRegistryNode* prev;
  DecoderClass* cls;
};

// One instance of every decoder class, in table order (circular list with a sentinel head).
struct DecoderRegistry {
  ZdContext* ctx;
  DecoderRegistryNode head;

  // Null when any factory or allocation fails (then nothing is left allocated).
  static DecoderRegistry* Create(ZdContext* ctx, const DecoderFactory* table);
  static void Destroy(DecoderRegistry* registry);  // ignores null
  // Offers the object to every class; *results gets the accepting decoders, the last in
  // table order first (null when none accepted). 0, or -1 when a node could not be had
  // (then nothing is left in *results).
  static int32_t OpenAll(DecoderRegistry* registry, EngineStream* stream, const char* name,
                         const DecoderHost* host, DecoderResult** results);
  static int32_t FreeResults(DecoderRegistry* registry, DecoderResult** results);
  static uint32_t Count(const DecoderRegistry* registry);
};

// Calls through the tables.
inline int32_t ContainerAddRef(DecoderContainer* c) { return c->AddRef(c->self); }
inline int32_t ContainerRelease(DecoderContainer* c) { return c->Release(c->self); }
inline const char* ContainerName(DecoderContainer* c) { return c->GetName(c->self); }
inline int32_t ContainerFirst(DecoderContainer* c) { return c->First(c->self); }
inline int32_t ContainerNext(DecoderContainer* c) { return c->Next(c->self); }
inline const char* ContainerEntryName(DecoderContainer* c) { return c->EntryName(c->self); }
inline int32_t ContainerEntryKind(DecoderContainer* c) { return c->EntryKind(c->self); }
inline DecoderContainer* ContainerOpenContainer(DecoderContainer* c) { return c->OpenContainer(c->self); }
inline EngineStream* ContainerOpenStream(DecoderContainer* c) { return c->OpenStream(c->self); }
