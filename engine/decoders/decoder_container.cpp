// The decoder class record, the common container fields and operations, and entry streams.
#include "decoders/decoder_container.h"
#include <string.h>
#include "base/base_library.h"
#include "base/zd_text.h"

namespace {

// Does the work common to all container kinds, so that a decoder supplies only an ops table. A
// call through iface lands in a Base function, which charges the budget where a step costs
// something and then forwards to ops. Opening an entry runs the decoder's Extract, whose pieces
// come back through DecoderSinkWrite into a chunk buffer, and DecoderEntryStream turns the filled
// buffer into a stream. The host is queried for paging memory, budget and observer. Each container
// holds a reference on its class and its source, so both outlast it.
const char kNilName[] = "(nil)";

// The cast adjusts nothing, so self must be the address of the base record itself; a decoder's
// larger object therefore has to begin with it.
DecoderContainerBase* Base(void* self) { return static_cast<DecoderContainerBase*>(self); }

int32_t ClassAddRef(void* self) {
  static_cast<DecoderClass*>(self)->refs++;
  return 0;
}

// Each live container holds a reference too, so the record is freed only after both the creator
// and the last container have let go.
int32_t ClassRelease(void* self) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (--cls->refs <= 0) ZdFree(cls);
  return 0;
}

const char* ClassGetName(void* self) { return static_cast<DecoderClass*>(self)->name; }

int32_t BaseAddRef(void* self) {
  Base(self)->refs++;
  return 0;
}

int32_t BaseRelease(void* self) { return DecoderContainerRelease(Base(self)); }

const char* BaseGetName(void* self) { return Base(self)->name; }

// The charge comes first: a refused step returns -1 without reaching the decoder, and a step that
// finds no entry still costs one. With entriesMax 3, First and two Next calls pass and a fourth
// step is refused.
int32_t BaseFirst(void* self) {
  DecoderContainerBase* c = Base(self);
  if (DecoderBudgetChargeEntry(c->budget) != 0) return -1;
  return c->ops->First(self);
}

int32_t BaseNext(void* self) {
  DecoderContainerBase* c = Base(self);
  if (DecoderBudgetChargeEntry(c->budget) != 0) return -1;
  return c->ops->Next(self);
}

const char* BaseEntryName(void* self) { return Base(self)->ops->EntryName(self); }

int32_t BaseEntryKind(void* self) {
  DecoderContainerBase* c = Base(self);
  return c->ops->EntryKind ? c->ops->EntryKind(self) : DECODER_ENTRY_STREAM;
}

DecoderContainer* BaseOpenContainer(void* self) {
  DecoderContainerBase* c = Base(self);
  return c->ops->OpenContainer ? c->ops->OpenContainer(self) : nullptr;
}

EngineStream* BaseOpenStream(void* self) {
  DecoderContainerBase* c = Base(self);
  // A decoder's own OpenStream takes precedence over Extract; with neither set the entry cannot be
  // opened and the result is null.
  if (c->ops->OpenStream) return c->ops->OpenStream(self);
  if (!c->ops->Extract) return nullptr;
  // Nothing is extracted once the byte budget is spent.
  if (DecoderBudgetChargeBytes(c->budget, 0) != 0) return nullptr;
  ChunkBuffer* buffer = ChunkBuffer::Create(c->cls->ctx, c->pgm);
  if (!buffer) return nullptr;
  DecoderSink sink{c, buffer, 0, 0, DecoderHostObserver(&c->host), 0};
  const int32_t extracted = c->ops->Extract(self, &sink);
  EngineStream* stream = nullptr;
  // After a failed extraction the buffer still belongs to this function. After a good one
  // DecoderEntryStream takes it over, even when it returns null, so freeing it here as well would
  // be a double free.
  if (extracted != 0) {
    ChunkBuffer::Free(buffer);
  } else {
    const char* entry = c->ops->EntryName(self);
    stream = DecoderEntryStream(c, buffer, entry ? entry : "");
  }
  // End is sent only if Begin was, so an entry that wrote no bytes reports neither. The ok flag
  // follows the stream: an extraction that succeeded but got no stream is reported as 0.
  if (sink.observed) sink.observer->End(sink.observer->user, sink.written, stream != nullptr);
  return stream;
}

}  // namespace

int32_t DecoderSinkWrite(DecoderSink* sink, const void* bytes, int32_t n) {
  if (n < 0) return -1;
  if (n == 0) return 0;
  // A piece is charged whole or refused whole. With bytesMax 10 and 8 charged, a 4-byte piece gets
  // -1 and the total stays 8. If the buffer write after it fails, the charge is not given back.
  if (DecoderBudgetChargeBytes(sink->container->budget, static_cast<uint64_t>(n)) != 0) return -1;
  if (ChunkBuffer::Write(sink->buffer, bytes, n) != n) return -1;
  sink->written += static_cast<uint64_t>(n);
  if (const DecoderObserver* o = sink->observer) {
    // Begin waits for the first stored piece, which gives Extract time to set declaredSize. Empty
    // writes return earlier and do not trigger it.
    if (!sink->observed) {
      sink->observed = 1;
      o->Begin(o->user, StreamAttribute(sink->container->source, -1), sink->declaredSize);
    }
    o->Data(o->user, bytes, n);
  }
  return n;
}

// The name pointer is stored as it is, so the string must outlive the class record.
DecoderClass* DecoderClassNew(ZdContext* ctx, size_t size, const char* name,
                              int32_t (*open)(void* self, EngineStream* stream, const char* name,
                                              DecoderPair* pair, const DecoderHost* host)) {
  if (size < sizeof(DecoderClass)) size = sizeof(DecoderClass);
  DecoderClass* cls = static_cast<DecoderClass*>(ZdAllocZero(ctx, size));
  if (!cls) return nullptr;
  cls->self = cls;
  cls->AddRef = ClassAddRef;
  cls->Release = ClassRelease;
  cls->Open = open;
  cls->GetName = ClassGetName;
  cls->name = name;
  cls->refs = 1;
  cls->ctx = ctx;
  return cls;
}

int32_t DecoderHostPaging(const DecoderHost* host, Pgm** out) {
  if (!host || !host->query) return -1;
  // The handle is a pointer: ask with room for exactly one.
  Pgm* pgm = nullptr;
  // Only an answer of exactly one pointer's size counts. A null handle answered that way is still
  // success, and on failure *out stays untouched.
  if (host->query(host->user, DECODER_QUERY_PAGING, &pgm, static_cast<int32_t>(sizeof(pgm))) !=
      static_cast<int32_t>(sizeof(pgm)))
    return -1;
  *out = pgm;
  return 0;
}

DecoderBudget* DecoderHostBudget(const DecoderHost* host) {
  if (!host || !host->query) return nullptr;
  DecoderBudget* budget = nullptr;
  if (host->query(host->user, DECODER_QUERY_BUDGET, &budget, static_cast<int32_t>(sizeof(budget))) !=
      static_cast<int32_t>(sizeof(budget)))
    return nullptr;
  return budget;
}

const DecoderObserver* DecoderHostObserver(const DecoderHost* host) {
  if (!host || !host->query) return nullptr;
  DecoderObserver* observer = nullptr;
  if (host->query(host->user, DECODER_QUERY_OBSERVER, &observer, static_cast<int32_t>(sizeof(observer))) !=
      static_cast<int32_t>(sizeof(observer)))
    return nullptr;
  return observer;
}

DecoderContainerBase* DecoderContainerNew(DecoderClass* cls, size_t size, const char* name, EngineStream* source,
                                          const DecoderHost* host, const DecoderContainerOps* ops) {
  if (!cls || !source || !ops || !ops->First || !ops->Next || !ops->EntryName) return nullptr;
  Pgm* pgm = nullptr;
  // A missing host or an unanswered paging query ends construction here, so the code below can
  // copy *host without a check.
  if (DecoderHostPaging(host, &pgm) != 0) return nullptr;
  if (size < sizeof(DecoderContainerBase)) size = sizeof(DecoderContainerBase);
  DecoderContainerBase* c = static_cast<DecoderContainerBase*>(ZdAllocZero(cls->ctx, size));
  if (!c) return nullptr;
  c->name = ZdStrDup(cls->ctx, name ? name : kNilName);
  if (!c->name) {
    ZdFree(c);
    return nullptr;
  }
  c->refs = 1;
  c->cls = cls;
  c->source = source;
  // The host record is copied, so the caller's struct may go away, but whatever its user pointer
  // refers to must stay alive as long as the container.
  c->host = *host;
  c->pgm = pgm;
  c->ops = ops;
  c->budget = DecoderHostBudget(host);
  if (!c->budget) {
    DecoderBudgetInit(&c->ownBudget, cls->ctx);
    // From here budget points into the container itself, so the object must not be moved or copied
    // bytewise.
    c->budget = &c->ownBudget;
  }
  c->iface = DecoderContainer{c,           BaseAddRef,    BaseRelease,       BaseGetName,   BaseFirst,
                              BaseNext,    BaseEntryName, BaseEntryKind,     BaseOpenContainer, BaseOpenStream};
  // References are taken after the last step that can fail, which is why the error exits above
  // only free memory.
  StreamAddRef(source);
  cls->AddRef(cls->self);
  return c;
}

int32_t DecoderContainerRelease(DecoderContainerBase* c) {
  if (--c->refs > 0) return 0;
  // End runs while the source, name and budget are still in place, so the decoder may use them.
  // The class pointer is read out before the container is freed, and its reference is dropped
  // last.
  if (c->ops->End) c->ops->End(c);
  DecoderClass* cls = c->cls;
  StreamRelease(c->source);
  ZdFree(c->name);
  ZdFree(c);
  cls->Release(cls->self);
  return 0;
}

int32_t DecoderPairAccept(DecoderPair* pair, DecoderContainerBase* container) {
  pair->container = &container->iface;
  pair->stream = nullptr;
  return 0;
}

EngineStream* DecoderEntryStream(DecoderContainerBase* c, ChunkBuffer* buffer, const char* entryName) {
  ZdContext* ctx = c->cls->ctx;
  const char* sourceName = StreamName(c->source);
  char* joined = JoinItemName(ctx, sourceName ? sourceName : "", entryName ? entryName : "");
  if (!joined) {
    ChunkBuffer::Free(buffer);
    return nullptr;
  }
  int32_t contentType = StreamAttribute(c->source, -1);
  EngineStream* s = MemStream::Create(ctx, buffer, joined, contentType, 1);
  ZdFree(joined);
  if (!s) {
    ChunkBuffer::Free(buffer);
    return nullptr;
  }
  // The driver opens (and so rewinds) it; start at 0 for callers that read at once.
  ChunkBuffer::Seek(buffer, 0, ZD_SEEK_SET);
  return s;
}
