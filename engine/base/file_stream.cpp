// FileStream: an engine file behind the stream interface, with counted nested opens.
#include "base/engine_stream.h"
#include "base/zd_text.h"

namespace {

struct FileStreamRecord {
  EngineStream iface;
  ZdContext* ctx;
  int32_t refs;
  int32_t mode;
  int32_t opens;
  ZdFile* file;
  char* path;
  int32_t contentType;
};

FileStreamRecord* Self(void* self) { return static_cast<FileStreamRecord*>(self); }

bool Closed(FileStreamRecord* s) {
  if (s->file) return false;
  ZdSetError(s->ctx, ZD_E_STREAM_CLOSED);
  return true;
}

int32_t FsAddRef(void* self) {
  Self(self)->refs++;
  return 0;
}

int32_t FsRelease(void* self) {
  FileStreamRecord* s = Self(self);
  if (--s->refs > 0) return 0;
  ZdFileClose(s->file);
  ZdFree(s->path);
  ZdFree(s);
  return 0;
}

const char* FsGetName(void* self) { return Self(self)->path; }

int32_t FsOpen(void* self, int32_t mode) {
  FileStreamRecord* s = Self(self);
  if (!s->file) {
    s->file = ZdFileOpen(s->ctx, s->path, mode);
    if (!s->file) return -1;
    s->mode = mode;
    s->opens = 1;
    return 0;
  }
  if ((mode & ZD_MODE_WRITE) && !(s->mode & ZD_MODE_WRITE)) {
    // Reopen with write added; every nested user now shares the wider mode.
    ZdFileClose(s->file);
    s->file = ZdFileOpen(s->ctx, s->path, mode | (s->mode & ZD_MODE_READ));
    if (!s->file) {
      s->opens = 0;
      return -1;
    }
    s->mode = mode | (s->mode & ZD_MODE_READ);
  }
  if (ZdFileSeek(s->file, 0, ZD_SEEK_SET) < 0) return -1;
  s->opens++;
  return 0;
}

int32_t FsClose(void* self) {
  FileStreamRecord* s = Self(self);
  if (Closed(s)) return -1;
  if (--s->opens <= 0) {
    ZdFileClose(s->file);
    s->file = nullptr;
    s->opens = 0;
  }
  return 0;
}

int64_t FsSeek(void* self, int64_t offset, int32_t origin) {
  FileStreamRecord* s = Self(self);
  return Closed(s) ? -1 : ZdFileSeek(s->file, offset, origin);
}

int32_t FsRead(void* self, void* buffer, int32_t n) {
  FileStreamRecord* s = Self(self);
  return Closed(s) ? -1 : ZdFileRead(s->file, buffer, n);
}

int32_t FsWrite(void* self, const void* bytes, int32_t n) {
  FileStreamRecord* s = Self(self);
  return Closed(s) ? -1 : ZdFileWrite(s->file, bytes, n);
}

int32_t FsSetSize(void* self, int64_t size) {
  FileStreamRecord* s = Self(self);
  return Closed(s) ? -1 : ZdFileSetSize(s->file, size);
}

int32_t FsAttribute(void* self, int32_t value) {
  FileStreamRecord* s = Self(self);
  if (value >= 0) s->contentType = value;
  return s->contentType;
}

}  // namespace

EngineStream* FileStream::Create(ZdContext* ctx, const char* name, int32_t contentType) {
  FileStreamRecord* s = static_cast<FileStreamRecord*>(ZdAllocZero(ctx, sizeof(FileStreamRecord)));
  if (!s) return nullptr;
  s->path = ZdStrDup(ctx, name);
  if (!s->path) {
    ZdFree(s);
    return nullptr;
  }
  s->iface = EngineStream{s, FsAddRef, FsRelease, FsGetName, FsOpen, FsClose, FsSeek, FsRead, FsWrite, FsSetSize,
                          FsAttribute};
  s->ctx = ctx;
  s->refs = 1;
  s->contentType = contentType;
  return &s->iface;
}

int32_t FileStream::IsFileStream(const EngineStream* stream) { return stream && stream->Open == FsOpen; }
