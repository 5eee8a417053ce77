// An EngineStream over a file of the host, so krtsdb can build databases outside a device.
#include "host_stream.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Implements the engine's stream interface with plain descriptor calls. HostStreamCreate fills the
// function table and hands out the embedded iface, whose self pointer leads each call back to its
// HostStream. Opens are counted in nested: the first one opens the descriptor, later ones only
// rewind it, and it closes when the last Close balances them. fd is -1 while closed, and reading,
// writing, seeking and resizing then return -1.
struct HostStream {
  EngineStream iface;
  char* path;
  int fd;
  int nested;
};

HostStream* Self(void* s) { return (HostStream*)s; }

int32_t Open(void* s, int32_t mode) {
  HostStream* h = Self(s);
  if (h->fd >= 0) {
    // A nested open does not look at mode: the descriptor keeps its first access, and create does
    // not empty the file again.
    h->nested++;
    return lseek(h->fd, 0, SEEK_SET) == 0 ? 0 : -1;
  }
  int flags = (mode & ZD_MODE_WRITE) ? ((mode & ZD_MODE_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (mode & ZD_MODE_CREATE) flags |= O_CREAT | O_TRUNC;
  h->fd = open(h->path, flags, 0644);
  if (h->fd < 0) return -1;
  h->nested = 1;
  return 0;
}

int32_t Close(void* s) {
  HostStream* h = Self(s);
  if (h->fd < 0) return -1;
  if (--h->nested == 0) {
    close(h->fd);
    h->fd = -1;
  }
  return 0;
}

int64_t Seek(void* s, int64_t offset, int32_t origin) {
  HostStream* h = Self(s);
  if (h->fd < 0 || origin < 0 || origin > 2) return -1;
  off_t r = lseek(h->fd, (off_t)offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  return r < 0 ? -1 : (int64_t)r;
}

int32_t Read(void* s, void* buffer, int32_t n) {
  HostStream* h = Self(s);
  if (h->fd < 0 || n < 0) return -1;
  int32_t done = 0;
  while (done < n) {
    ssize_t r = read(h->fd, (char*)buffer + done, (size_t)(n - done));
    if (r < 0) return -1;
    // End of file is no error: the caller gets the shorter count, 0 when nothing was left.
    if (r == 0) break;
    done += (int32_t)r;
  }
  return done;
}

int32_t Write(void* s, const void* bytes, int32_t n) {
  HostStream* h = Self(s);
  if (h->fd < 0 || n < 0) return -1;
  int32_t done = 0;
  while (done < n) {
    ssize_t r = write(h->fd, (const char*)bytes + done, (size_t)(n - done));
    if (r <= 0) return -1;
    done += (int32_t)r;
  }
  return done;
}

int32_t SetSize(void* s, int64_t size) {
  HostStream* h = Self(s);
  return h->fd >= 0 && ftruncate(h->fd, (off_t)size) == 0 ? 0 : -1;
}

int32_t Nothing(void*) { return 0; }
const char* Name(void* s) { return Self(s)->path; }
int32_t Attribute(void*, int32_t) { return 0; }

}  // namespace

EngineStream* HostStreamCreate(const char* path) {
  HostStream* h = (HostStream*)calloc(1, sizeof(HostStream));
  if (!h) return nullptr;
  h->path = strdup(path);
  if (!h->path) {
    free(h);
    return nullptr;
  }
  h->fd = -1;
  h->iface = EngineStream{h, Nothing, Nothing, Name, Open, Close, Seek, Read, Write, SetSize, Attribute};
  return &h->iface;
}

void HostStreamFree(EngineStream* stream) {
  if (!stream) return;
  HostStream* h = Self(stream->self);
  // Closes the descriptor whatever the nesting count, so opens left unbalanced do not leak it.
  if (h->fd >= 0) close(h->fd);
  free(h->path);
  free(h);
}
