// The object window: an 8192-byte buffered view of the scanned object.
#include "vm/scan_vm_internal.h"

// Keeps one block of the object in memory: bytes base to base + fill, with pos as the cursor
// inside it. Reads and writes both ask Refill for the bytes left at the cursor; once none are
// left, it writes changed bytes back and loads the next block. A write only alters the buffer and
// sets dirty, so the object changes when Flush runs: on leaving the window, on a size change or on
// close. Open has to succeed before data can be moved.
static int64_t ObjTell(ScanVmWindow* w) { return w->ops.tell ? w->ops.tell(w->ops.user) : -1; }
static int64_t ObjSeek(ScanVmWindow* w, int64_t off, int whence) {
  return w->ops.seek ? w->ops.seek(w->ops.user, off, whence) : -1;
}
static int64_t ObjRead(ScanVmWindow* w, void* buf, uint32_t n) {
  return w->ops.read ? w->ops.read(w->ops.user, buf, n) : -1;
}
static int64_t ObjWrite(ScanVmWindow* w, const void* buf, uint32_t n) {
  return w->ops.write ? w->ops.write(w->ops.user, buf, n) : -1;
}

// One Read into the buffer; the object may answer more than asked, which is not trusted.
static int FillBuffer(ScanVmWindow* w) {
  // Reads from wherever the object stands, so each caller first seeks it to base.
  int64_t got = ObjRead(w, w->buffer, w->capacity);
  if (got < 0 || got > (int64_t)w->capacity) return VM_E_OBJECT_READ;
  // Bytes past the recorded size (a size change the caller has not applied yet) are not
  // part of the object.
  uint64_t inside = w->size > w->base ? w->size - w->base : 0;
  // With base 8192, size 10000 and 8192 bytes read, inside is 1808 and fill becomes 1808.
  w->fill = (uint32_t)((uint64_t)got < inside ? (uint64_t)got : inside);
  w->pos = 0;
  return 0;
}

int ScanVmStreamOpen(ScanVmWindow* w, ScanVm* vm, const ScanVmObjectOps* ops) {
  memset(w, 0, sizeof(*w));
  w->vm = vm;
  w->ops = *ops;
  int64_t start = ObjTell(w);
  if (start < 0) return VM_E_OBJECT_SEEK;
  int64_t size = ObjSeek(w, 0, 2);
  // r58 and r60 are 32-bit: a larger object cannot be addressed.
  if (size < start || size > (int64_t)UINT32_MAX) return VM_E_OBJECT_SEEK;
  // Measuring the size moved the object to its end; the first fill must start at the original
  // position, which becomes base.
  if (ObjSeek(w, start, 0) != start) return VM_E_OBJECT_SEEK;
  w->base = (uint64_t)start;
  w->size = (uint64_t)size;
  w->capacity = VM_WINDOW_CAPACITY;
  w->buffer = (uint8_t*)ScanVmAlloc(vm, w->capacity);
  if (!w->buffer) return VM_E_MAGIC;
  if (FillBuffer(w) < 0) {
    ScanVmFree(vm, w->buffer);
    w->buffer = nullptr;
    return VM_E_OBJECT_READ;
  }
  return 0;
}

int ScanVmStreamFlush(ScanVmWindow* w) {
  if (!w->dirty || w->fill == 0) {
    w->dirty = 0;
    return 0;
  }
  w->dirty = 0;
  // Filling moved the object past these bytes, so it must return to base before they are written
  // back.
  if (ObjSeek(w, (int64_t)w->base, 0) != (int64_t)w->base) return VM_E_OBJECT_SEEK;
  if (ObjWrite(w, w->buffer, w->fill) != (int64_t)w->fill) return VM_E_OBJECT_WRITE;
  return 0;
}

int ScanVmStreamSeek(ScanVmWindow* w, uint64_t p) {
  if (!w->buffer) return VM_E_NO_OBJECT;
  if (p >= w->base && p < w->base + w->fill) {
    w->pos = (uint32_t)(p - w->base);
    return 0;
  }
  // Reached only with an empty window, for example one at the object's end. A later Refill loads
  // from base + 0, the same place.
  if (p == w->base) {
    w->pos = 0;
    return 0;
  }
  int rc = ScanVmStreamFlush(w);
  if (rc < 0) return rc;
  if (p > (uint64_t)INT64_MAX || ObjSeek(w, (int64_t)p, 0) != (int64_t)p) return VM_E_OBJECT_SEEK;
  w->base = p;
  w->fill = 0;
  w->pos = 0;
  if (p >= w->size) return 0;  // nothing to read past the end
  return FillBuffer(w);
}

int ScanVmStreamRefill(ScanVmWindow* w) {
  if (w->pos < w->fill) return (int)(w->fill - w->pos);
  int rc = ScanVmStreamFlush(w);
  if (rc < 0) return rc;
  // Steps by the bytes held, not by capacity: after a short read of 5000 bytes at 0, the next
  // block starts at 5000.
  uint64_t next = w->base + w->fill;
  w->base = next;
  w->fill = 0;
  w->pos = 0;
  if (next >= w->size) return 0;
  if (ObjSeek(w, (int64_t)next, 0) != (int64_t)next) return VM_E_OBJECT_SEEK;
  rc = FillBuffer(w);
  if (rc < 0) return rc;
  return (int)w->fill;
}

int64_t ScanVmStreamRead(ScanVmWindow* w, uint8_t* out, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    int avail = ScanVmStreamRefill(w);
    if (avail < 0) return avail;
    if (avail == 0) break;
    uint32_t take = (uint32_t)avail < n - done ? (uint32_t)avail : n - done;
    const uint8_t* src = w->buffer + w->pos;
    // Folding changes only the caller's copy; the buffer keeps the object's own bytes for a later
    // flush.
    if (w->fold) {
      for (uint32_t i = 0; i < take; ++i) out[done + i] = ScanVmFoldByte(src[i]);
    } else {
      memcpy(out + done, src, take);
    }
    w->pos += take;
    done += take;
  }
  return done;
}

int64_t ScanVmStreamWrite(ScanVmWindow* w, const uint8_t* in, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    int avail = ScanVmStreamRefill(w);
    if (avail < 0) return avail;
    if (avail == 0) break;  // writes never extend the object
    uint32_t take = (uint32_t)avail < n - done ? (uint32_t)avail : n - done;
    memcpy(w->buffer + w->pos, in + done, take);
    w->dirty = 1;
    w->pos += take;
    done += take;
  }
  return done;
}

int ScanVmStreamSetSize(ScanVmWindow* w, uint64_t s) {
  // Must come before fill is cut, because Flush writes only fill bytes.
  int rc = ScanVmStreamFlush(w);
  if (rc < 0) return rc;
  if (s == w->size) return 0;
  if (w->base >= s) {
    w->base = s;
    w->fill = 0;
    w->pos = 0;
  } else if (s < w->base + w->pos) {
    // With base 0, pos 6000 and fill 8192, a size of 5000 pulls both pos and fill to 5000, while
    // 7000 only lowers fill.
    w->pos = w->fill = (uint32_t)(s - w->base);
  } else if (s < w->base + w->fill) {
    w->fill = (uint32_t)(s - w->base);
  }
  w->size = s;
  return 0;
}

void ScanVmStreamClose(ScanVmWindow* w) {
  if (!w->buffer) return;
  ScanVmStreamFlush(w);
  ScanVmFree(w->vm, w->buffer);
  w->buffer = nullptr;
  w->fill = 0;
  w->pos = 0;
}
