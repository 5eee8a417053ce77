// The CAB decoder: libmspack reads the source and writes each file through a system
// record over engine streams, which knows two fixed internal names only.
#include "decoders/cab_decoder.h"
#include <mspack.h>
#include <string.h>
#include "decoders/decoder_container.h"
#include "decoders/format_limits.h"
#include "base/zd_text.h"

namespace {

// The only names the library is given; nothing taken from the archive or its container's
// name can reach the output or another stream.
const char kInName[] = ":in:";
const char kOutName[] = ":out:";

struct CabContainer;

struct CabSystem {
  mspack_system sys;  // first: the library passes this record back to open
  CabContainer* container;
};

// The library hands its decompressors a copy of the system record, so alloc cannot find
// the container through its argument: the context of the call in progress is kept here.
thread_local ZdContext* tLibraryContext = nullptr;

struct LibraryCall {
  ZdContext* saved;
  explicit LibraryCall(ZdContext* ctx) : saved(tLibraryContext) { tLibraryContext = ctx; }
  ~LibraryCall() { tLibraryContext = saved; }
};

// One opened library file: a stream and the library's own position in it.
struct CabFile {
  EngineStream* stream;  // counted
  int64_t pos;
};

struct CabContainer {
  DecoderContainerBase base;
  CabSystem system;
  mscab_decompressor* cabd;
  mscabd_cabinet* cabinets;
  mscabd_file* current;
  EngineStream* output;  // the entry stream while a file is extracted
  char entryName[KRT_CAB_ENTRY_NAME];
};

CabContainer* Cc(void* self) { return static_cast<CabContainer*>(self); }
CabFile* Cf(mspack_file* f) { return reinterpret_cast<CabFile*>(f); }

mspack_file* SysOpen(mspack_system* self, const char* name, int) {
  CabContainer* c = reinterpret_cast<CabSystem*>(self)->container;
  EngineStream* s = nullptr;
  if (name && strcmp(name, kOutName) == 0) s = c->output;
  else if (name && strcmp(name, kInName) == 0) s = c->base.source;
  if (!s || StreamSeek(s, 0, ZD_SEEK_SET) != 0) return nullptr;
  CabFile* f = static_cast<CabFile*>(ZdAlloc(c->base.cls->ctx, sizeof(CabFile)));
  if (!f) return nullptr;
  StreamAddRef(s);
  f->stream = s;
  f->pos = 0;
  return reinterpret_cast<mspack_file*>(f);
}

void SysClose(mspack_file* file) {
  if (!file) return;
  StreamRelease(Cf(file)->stream);
  ZdFree(file);
}

// Every read and write seeks first: the source is shared with other readers. The library
// can hand back a file it never opened (null) after a damaged folder: that is an error.
int SysRead(mspack_file* file, void* buffer, int bytes) {
  CabFile* f = Cf(file);
  if (!f || bytes < 0) return -1;
  if (StreamSeek(f->stream, f->pos, ZD_SEEK_SET) != f->pos) return -1;
  int32_t got = StreamRead(f->stream, buffer, bytes);
  if (got > 0) f->pos += got;
  return got;
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  CabFile* f = Cf(file);
  if (!f || bytes < 0) return -1;
  if (StreamSeek(f->stream, f->pos, ZD_SEEK_SET) != f->pos) return -1;
  int32_t put = StreamWrite(f->stream, buffer, bytes);
  if (put > 0) f->pos += put;
  return put;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  CabFile* f = Cf(file);
  if (!f) return -1;
  int64_t base;
  switch (mode) {
    case MSPACK_SYS_SEEK_START: base = 0; break;
    case MSPACK_SYS_SEEK_CUR: base = f->pos; break;
    case MSPACK_SYS_SEEK_END:
      base = StreamSeek(f->stream, 0, ZD_SEEK_END);
      if (base < 0) return -1;
      break;
    default: return -1;
  }
  const int64_t off = static_cast<int64_t>(offset);
  if ((off < 0 && base < -off) || (off > 0 && off > INT64_MAX - base)) return -1;
  const int64_t target = base + off;
  if (StreamSeek(f->stream, target, ZD_SEEK_SET) != target) return -1;
  f->pos = target;
  return 0;
}

off_t SysTell(mspack_file* file) { return file ? static_cast<off_t>(Cf(file)->pos) : -1; }

void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, size_t bytes) { return ZdAlloc(tLibraryContext, bytes); }

void SysFree(void* p) { ZdFree(p); }

void SysCopy(void* src, void* dst, size_t bytes) { memmove(dst, src, bytes); }

int32_t Settle(CabContainer* c, mscabd_file* f) {
  c->current = f;
  if (!f) return 0;
  ZdStrNCopy(c->entryName, f->filename ? f->filename : "", sizeof(c->entryName));
  return 1;
}

// Only the first cabinet found in the source is walked.
int32_t CabFirst(void* self) {
  CabContainer* c = Cc(self);
  return Settle(c, c->cabinets ? c->cabinets->files : nullptr);
}

int32_t CabNext(void* self) {
  CabContainer* c = Cc(self);
  return c->current ? Settle(c, c->current->next) : 0;
}

const char* CabEntryName(void* self) { return Cc(self)->entryName; }

EngineStream* CabOpenStream(void* self) {
  CabContainer* c = Cc(self);
  mscabd_file* f = c->current;
  if (!f) return nullptr;
  // The library decodes the folder from its start up to the file: that much is charged.
  const uint64_t cost = static_cast<uint64_t>(f->offset) + f->length;
  if (DecoderBudgetChargeBytes(c->base.budget, cost) != 0) return nullptr;
  ChunkBuffer* buffer = ChunkBuffer::Create(c->base.cls->ctx, c->base.pgm);
  if (!buffer) return nullptr;
  EngineStream* out = DecoderEntryStream(&c->base, buffer, c->entryName);
  if (!out) return nullptr;
  c->output = out;
  LibraryCall call(c->base.cls->ctx);
  int rc = c->cabd->extract(c->cabd, f, kOutName);
  c->output = nullptr;
  if (rc != MSPACK_ERR_OK || StreamSeek(out, 0, ZD_SEEK_END) != static_cast<int64_t>(f->length)) {
    StreamRelease(out);
    return nullptr;
  }
  StreamSeek(out, 0, ZD_SEEK_SET);
  return out;
}

void CabEnd(void* self) {
  CabContainer* c = Cc(self);
  LibraryCall call(c->base.cls->ctx);
  if (c->cabd) {
    if (c->cabinets) c->cabd->close(c->cabd, c->cabinets);
    mspack_destroy_cab_decompressor(c->cabd);
  }
  c->cabinets = nullptr;
  c->cabd = nullptr;
}

const DecoderContainerOps kCabOps = {CabFirst, CabNext, CabEntryName, nullptr, nullptr, nullptr, CabOpenStream, CabEnd};

int32_t CabOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (!stream || !pair) return -1;
  char magic[4];
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0 || StreamRead(stream, magic, 4) != 4 || memcmp(magic, "MSCF", 4) != 0)
    return -1;
  DecoderContainerBase* base = DecoderContainerNew(cls, sizeof(CabContainer), name, stream, host, &kCabOps);
  if (!base) return -1;
  CabContainer* c = Cc(base);
  c->system.sys = mspack_system{SysOpen, SysClose, SysRead, SysWrite, SysSeek, SysTell, SysMessage,
                                SysAlloc, SysFree, SysCopy, nullptr};
  c->system.container = c;
  LibraryCall call(cls->ctx);
  c->cabd = mspack_create_cab_decompressor(&c->system.sys);
  if (c->cabd) c->cabinets = c->cabd->search(c->cabd, kInName);
  if (!c->cabinets) {
    DecoderContainerRelease(base);
    return -1;
  }
  return DecoderPairAccept(pair, base);
}

}  // namespace

DecoderClass* CabDecoderCreate(ZdContext* ctx) {
  return DecoderClassNew(ctx, sizeof(DecoderClass), "CAB Decoder", CabOpen);
}
