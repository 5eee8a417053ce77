// The parts every decoder shares: the class record, the container's common fields and
// operations, the extraction sink and the entry stream.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"

struct Pgm;
struct DecoderSink;

// A decoder's own container operations; the common ones (AddRef, Release, GetName) and the
// budget charge before every First and Next come from the framework.
struct DecoderContainerOps {
  int32_t (*First)(void* self);
  int32_t (*Next)(void* self);
  const char* (*EntryName)(void* self);
  int32_t (*EntryKind)(void* self);            // null: every entry is a stream
  DecoderContainer* (*OpenContainer)(void* self);  // null: none
  // Writes the current entry into the sink: 0 or -1. With it, OpenStream is the framework's
  // (chunk buffer, extraction, joined name, inherited content type, memory stream).
  int32_t (*Extract)(void* self, DecoderSink* sink);
  // A decoder that builds its entry streams itself sets this instead of Extract.
  EngineStream* (*OpenStream)(void* self);
  // Ends the decoder's format state when the last reference goes (may be null).
  void (*End)(void* self);
};

// Every container object begins with this record.
struct DecoderContainerBase {
  DecoderClass* cls;  // counted
  int32_t refs;
  DecoderContainer iface;  // self points at the container object
  char* name;              // own copy; "(nil)" when Open had no name
  Pgm* pgm;                // the host's paging memory (may be null: heap chunks)
  EngineStream* source;    // counted
  DecoderHost host;        // not counted
  DecoderBudget* budget;   // the request's, or ownBudget
  DecoderBudget ownBudget;
  const DecoderContainerOps* ops;
};

// Appends extracted bytes to an entry's buffer, charging the byte budget first.
// A decoder that knows the entry's size sets declaredSize before its first write.
struct DecoderSink {
  DecoderContainerBase* container;
  ChunkBuffer* buffer;
  uint64_t written;
  uint64_t declaredSize;  // 0: not known
  const DecoderObserver* observer;  // the host's, or null
  int32_t observed;       // Begin was called
};
// n, or -1 (budget spent, buffer write failed).
int32_t DecoderSinkWrite(DecoderSink* sink, const void* bytes, int32_t n);

// A class record of size bytes (at least sizeof(DecoderClass), the record first) with the
// common AddRef, Release and GetName; null when memory runs out.
DecoderClass* DecoderClassNew(ZdContext* ctx, size_t size, const char* name,
                              int32_t (*open)(void* self, EngineStream* stream, const char* name,
                                              DecoderPair* pair, const DecoderHost* host));

// The common part of New: asks the host for the paging memory (null when it gives none),
// allocates size cleared bytes (the base first), copies the name, takes the budget, fills the
// container record, and takes references on the source and the class. Null on failure.
DecoderContainerBase* DecoderContainerNew(DecoderClass* cls, size_t size, const char* name, EngineStream* source,
                                          const DecoderHost* host, const DecoderContainerOps* ops);
// Drops one reference; at 0 ends the format state and frees everything.
int32_t DecoderContainerRelease(DecoderContainerBase* container);
// Open's last step: the container into the pair, no decoded stream. Returns 0.
int32_t DecoderPairAccept(DecoderPair* pair, DecoderContainerBase* container);

// Steps after extraction: the entry's stream over buffer, named "source name|entry name",
// with the source's content type; owns the buffer. On failure frees the buffer, null.
EngineStream* DecoderEntryStream(DecoderContainerBase* container, ChunkBuffer* buffer, const char* entryName);

// The paging-memory handle a host gives for DECODER_QUERY_PAGING: 0 with *out, or -1.
int32_t DecoderHostPaging(const DecoderHost* host, Pgm** out);
// The request's budget from the host, or null.
DecoderBudget* DecoderHostBudget(const DecoderHost* host);
// The host's entry observer, or null.
const DecoderObserver* DecoderHostObserver(const DecoderHost* host);
