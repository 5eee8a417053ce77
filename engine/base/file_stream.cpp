// FileStream: an engine file behind the stream interface, with counted nested opens and reads
// bounded by the size the file had when opened.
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
  int64_t position;  // of the open file, kept here so reads need no extra seek
  int64_t limit;     // the size at the open (moved by writes and size changes only)
  int32_t grew;      // a close found the file larger than the limit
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

// The file's size now (its end), leaving the position where it was; -1 on failure.
int64_t FileEnd(FileStreamRecord* s) {
  const int64_t end = ZdFileSeek(s->file, 0, ZD_SEEK_END);
  if (end < 0 || ZdFileSeek(s->file, s->position, ZD_SEEK_SET) != s->position) return -1;
  return end;
}

// A fresh open takes the file's size as the read limit.
int32_t OpenFile(FileStreamRecord* s, int32_t mode) {
  s->file = ZdFileOpen(s->ctx, s->path, mode);
  if (!s->file) return -1;
  s->position = 0;
  s->limit = FileEnd(s);
  if (s->limit < 0) {
    ZdFileClose(s->file);
    s->file = nullptr;
    return -1;
  }
  s->mode = mode;
  return 0;
}

void CloseFile(FileStreamRecord* s) {
  if (FileEnd(s) > s->limit) s->grew = 1;
  ZdFileClose(s->file);
  s->file = nullptr;
}

int32_t FsOpen(void* self, int32_t mode) {
  FileStreamRecord* s = Self(self);
  if (!s->file) {
    if (OpenFile(s, mode) != 0) return -1;
    s->opens = 1;
    return 0;
  }
  if ((mode & ZD_MODE_WRITE) && !(s->mode & ZD_MODE_WRITE)) {
    // Reopen with write added; every nested user now shares the wider mode.
    CloseFile(s);
    if (OpenFile(s, mode | (s->mode & ZD_MODE_READ)) != 0) {
      s->opens = 0;
      return -1;
    }
  }
  if (ZdFileSeek(s->file, 0, ZD_SEEK_SET) < 0) return -1;
  s->position = 0;
  s->opens++;
  return 0;
}

int32_t FsClose(void* self) {
  FileStreamRecord* s = Self(self);
  if (Closed(s)) return -1;
  if (--s->opens <= 0) {
    CloseFile(s);
    s->opens = 0;
  }
  return 0;
}

// The end is the limit: what a file gained after its open is not part of the object.
int64_t FsSeek(void* self, int64_t offset, int32_t origin) {
  FileStreamRecord* s = Self(self);
  if (Closed(s)) return -1;
  if (origin == ZD_SEEK_END) {
    if (offset > INT64_MAX - s->limit) {
      ZdSetError(s->ctx, ZD_E_FILE_SEEK);
      return -1;
    }
    offset += s->limit;
    origin = ZD_SEEK_SET;
  }
  const int64_t to = ZdFileSeek(s->file, offset, origin);
  if (to >= 0) s->position = to;
  return to;
}

int32_t FsRead(void* self, void* buffer, int32_t n) {
  FileStreamRecord* s = Self(self);
  if (Closed(s)) return -1;
  if (n > 0 && s->position >= s->limit) return 0;
  if (n > 0 && (uint64_t)n > (uint64_t)(s->limit - s->position)) n = (int32_t)(s->limit - s->position);
  const int32_t got = ZdFileRead(s->file, buffer, n);
  if (got > 0) s->position += got;
  return got;
}

int32_t FsWrite(void* self, const void* bytes, int32_t n) {
  FileStreamRecord* s = Self(self);
  if (Closed(s)) return -1;
  const int32_t put = ZdFileWrite(s->file, bytes, n);
  if (put > 0) {
    s->position += put;
    if (s->position > s->limit) s->limit = s->position;
  }
  return put;
}

int32_t FsSetSize(void* self, int64_t size) {
  FileStreamRecord* s = Self(self);
  if (Closed(s) || ZdFileSetSize(s->file, size) != 0) return -1;
  // The file call leaves the position where it was, or at the new end when that is before it.
  if (s->position > size) s->position = size;
  s->limit = size;
  return 0;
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

int32_t FileStream::Grew(const EngineStream* stream) {
  return IsFileStream(stream) ? Self(stream->self)->grew : 0;
}
