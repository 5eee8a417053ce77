// RemoteStream: an object the client holds, read and written through its call-backs.
#include "base/engine_stream.h"
#include "base/zd_text.h"

namespace {

// Gives a remote object a stream's position and size on top of the function pointers of a
// RemoteSource. Create stores the record itself as self in the interface table, so each call finds
// its state again. Reads and writes go to the source at the current position and advance it by the
// count transferred. The size is asked once at creation and later changes only through RsSetSize.
// The record starts with one reference; the last RsRelease frees it and its name but does nothing
// to the source.
struct RemoteStreamRecord {
  EngineStream iface;
  ZdContext* ctx;
  int32_t refs;
  RemoteSource source;
  int32_t contentType;
  int64_t position;
  int64_t size;
  char* name;
};

RemoteStreamRecord* Self(void* self) { return static_cast<RemoteStreamRecord*>(self); }

int32_t Refuse(RemoteStreamRecord* s) {
  ZdSetError(s->ctx, ZD_E_REMOTE_IO);
  return -1;
}

int32_t RsAddRef(void* self) {
  Self(self)->refs++;
  return 0;
}

int32_t RsRelease(void* self) {
  RemoteStreamRecord* s = Self(self);
  if (--s->refs > 0) return 0;
  ZdFree(s->name);
  ZdFree(s);
  return 0;
}

const char* RsGetName(void* self) { return Self(self)->name; }

// The mode is ignored; opening again just rewinds to the start.
int32_t RsOpen(void* self, int32_t) {
  Self(self)->position = 0;
  return 0;
}

int32_t RsClose(void*) { return 0; }

int64_t RsSeek(void* self, int64_t offset, int32_t origin) {
  RemoteStreamRecord* s = Self(self);
  int64_t target;
  switch (origin) {
    case ZD_SEEK_SET: target = offset; break;
    case ZD_SEEK_CUR: target = s->position + offset; break;
    case ZD_SEEK_END: target = s->size + offset; break;
    default: return -1;
  }
  // The end itself is a valid target: with size 10, ZD_SEEK_END accepts offset 0 and refuses 1. A
  // refused seek leaves the position alone.
  if (target < 0 || target > s->size) return -1;
  s->position = target;
  return target;
}

int32_t RsRead(void* self, void* buffer, int32_t n) {
  RemoteStreamRecord* s = Self(self);
  if (!s->source.Read) return Refuse(s);
  int64_t left = s->size - s->position;
  // With size 100 and position 90, a request for 64 becomes 10; at the end it becomes 0 and the
  // source is not called.
  if (n > left) n = static_cast<int32_t>(left > 0 ? left : 0);
  if (n <= 0) return 0;
  int32_t r = s->source.Read(s->source.user, s->position, buffer, n);
  if (r < 0) return Refuse(s);
  if (r > n) r = n;
  // A short count still consumed its bytes: sequential readers must not see them twice.
  s->position += r;
  return r;
}

int32_t RsWrite(void* self, const void* bytes, int32_t n) {
  RemoteStreamRecord* s = Self(self);
  if (!s->source.Write) return Refuse(s);
  if (n <= 0) return 0;
  int32_t r = s->source.Write(s->source.user, s->position, bytes, n);
  if (r < 0) return Refuse(s);
  // A source that claims more than it was given must not push the position too far.
  if (r > n) r = n;
  s->position += r;
  return r;
}

int32_t RsSetSize(void* self, int64_t size) {
  RemoteStreamRecord* s = Self(self);
  if (!s->source.SetSize || size < 0) return Refuse(s);
  if (s->source.SetSize(s->source.user, size) < 0) return Refuse(s);
  s->size = size;  // the object really has the new size now
  // After a shrink the position would lie past the end, so it is pulled back to it.
  if (s->position > size) s->position = size;
  return 0;
}

int32_t RsAttribute(void* self, int32_t value) {
  RemoteStreamRecord* s = Self(self);
  // A negative value only asks for the current content type.
  if (value >= 0) s->contentType = value;
  return s->contentType;
}

}  // namespace

EngineStream* RemoteStream::Create(ZdContext* ctx, const RemoteSource* source, const char* name) {
  RemoteStreamRecord* s = static_cast<RemoteStreamRecord*>(ZdAllocZero(ctx, sizeof(RemoteStreamRecord)));
  if (!s) return nullptr;
  s->name = ZdStrDup(ctx, name ? name : "");
  if (!s->name) {
    ZdFree(s);
    return nullptr;
  }
  s->iface = EngineStream{s, RsAddRef, RsRelease, RsGetName, RsOpen, RsClose, RsSeek, RsRead, RsWrite, RsSetSize,
                          RsAttribute};
  s->ctx = ctx;
  s->refs = 1;
  // The function pointers are copied, but the user object behind them must outlive the stream.
  s->source = *source;
  s->contentType = source->contentType;
  int64_t size = source->GetSize ? source->GetSize(source->user) : 0;
  // Without GetSize, or after a negative answer, the stream starts out empty.
  s->size = size > 0 ? size : 0;
  return &s->iface;
}
