// MemStream: a ChunkBuffer behind the stream interface.
#include "base/engine_stream.h"
#include "base/zd_text.h"

namespace {

// Lets code written for an EngineStream read and write a ChunkBuffer in memory. The function table
// sits inside the record, and its self pointer leads back to the record, which is how each call
// finds the buffer. References start at 1; the last release frees the record, and the buffer too
// if it is owned. Closing does nothing, so the content outlasts a close and can be opened again.
struct MemStreamRecord {
  EngineStream iface;
  ZdContext* ctx;
  int32_t refs;
  int32_t ownsBuffer;
  ChunkBuffer* buffer;
  char* name;
  int32_t contentType;
};

MemStreamRecord* Self(void* self) { return static_cast<MemStreamRecord*>(self); }

int32_t MsAddRef(void* self) {
  Self(self)->refs++;
  return 0;
}

int32_t MsRelease(void* self) {
  MemStreamRecord* s = Self(self);
  if (--s->refs > 0) return 0;
  if (s->ownsBuffer) ChunkBuffer::Free(s->buffer);
  ZdFree(s->name);
  ZdFree(s);
  return 0;
}

const char* MsGetName(void* self) { return Self(self)->name; }
// The mode is ignored and only the position is reset, so opening for writing does not empty the
// buffer; a writer of shorter content has to set the size.
int32_t MsOpen(void* self, int32_t) { return ChunkBuffer::Seek(Self(self)->buffer, 0, ZD_SEEK_SET) < 0 ? -1 : 0; }
int32_t MsClose(void*) { return 0; }
int64_t MsSeek(void* self, int64_t offset, int32_t origin) { return ChunkBuffer::Seek(Self(self)->buffer, offset, origin); }
int32_t MsRead(void* self, void* buffer, int32_t n) { return ChunkBuffer::Read(Self(self)->buffer, buffer, n); }
int32_t MsWrite(void* self, const void* bytes, int32_t n) { return ChunkBuffer::Write(Self(self)->buffer, bytes, n); }
int32_t MsSetSize(void* self, int64_t size) { return ChunkBuffer::SetSize(Self(self)->buffer, size); }

// A negative value only asks; the type in force after the call is returned either way.
int32_t MsAttribute(void* self, int32_t value) {
  MemStreamRecord* s = Self(self);
  if (value >= 0) s->contentType = value;
  return s->contentType;
}

}  // namespace

// Ownership of the buffer passes only on success: after a null return the caller still has it,
// whatever ownsBuffer says.
EngineStream* MemStream::Create(ZdContext* ctx, ChunkBuffer* buffer, const char* name, int32_t contentType,
                                int32_t ownsBuffer) {
  MemStreamRecord* s = static_cast<MemStreamRecord*>(ZdAllocZero(ctx, sizeof(MemStreamRecord)));
  if (!s) return nullptr;
  s->name = ZdStrDup(ctx, name ? name : "");
  if (!s->name) {
    ZdFree(s);
    return nullptr;
  }
  s->iface = EngineStream{s, MsAddRef, MsRelease, MsGetName, MsOpen, MsClose, MsSeek, MsRead, MsWrite, MsSetSize,
                          MsAttribute};
  s->ctx = ctx;
  s->refs = 1;
  s->ownsBuffer = ownsBuffer;
  s->buffer = buffer;
  s->contentType = contentType;
  return &s->iface;
}

EngineStream* MemStream::CreateFromBytes(ZdContext* ctx, const void* bytes, size_t length, const char* name,
                                         int32_t contentType) {
  // ChunkBuffer::Write counts in int32_t, so a greater length could not be passed to it.
  if (length > 0x7FFFFFFFu) {
    ZdSetError(ctx, ZD_E_NO_MEMORY);
    return nullptr;
  }
  ChunkBuffer* buffer = ChunkBuffer::Create(ctx, nullptr);
  if (!buffer) return nullptr;
  int32_t n = static_cast<int32_t>(length);
  // Empty input skips the write. The rewind lets reading begin at the first byte even if the
  // stream is never opened.
  if ((n > 0 && ChunkBuffer::Write(buffer, bytes, n) != n) || ChunkBuffer::Seek(buffer, 0, ZD_SEEK_SET) < 0) {
    ChunkBuffer::Free(buffer);
    return nullptr;
  }
  EngineStream* s = Create(ctx, buffer, name, contentType, 1);
  if (!s) ChunkBuffer::Free(buffer);
  return s;
}

// The Open pointer serves as the type tag: a stream of another kind has a different one and gives
// null.
ChunkBuffer* MemStream::Buffer(EngineStream* stream) {
  return (stream && stream->Open == MsOpen) ? Self(stream->self)->buffer : nullptr;
}
