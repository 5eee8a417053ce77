// The engine's paging memory over its swap file, and its geometry from the environment.
#include "base/paging_memory.h"

#include "base/engine_limits.h"
#include "base/zd_files.h"

namespace {

// Connects the paging memory to a swap file through callbacks whose user pointer is the
// PagingMemory. Reads and writes share one cached file position, so consecutive slots cost no
// extra seeks; anything that makes the position uncertain sets it to -1. Opening builds the file
// first and the Pgm on top of it, and closing goes in reverse. With no swap slots there is no
// file, and blocks then simply cannot be evicted.
PagingMemory* Self(void* user) { return static_cast<PagingMemory*>(user); }

// Seeks only when the offset differs from the cached position.
bool SeekTo(PagingMemory* m, uint64_t offset) {
  if (m->position == static_cast<int64_t>(offset)) return true;
  if (ZdFileSeek(m->swap, static_cast<int64_t>(offset), ZD_SEEK_SET) < 0) {
    // The real position is unknown after a failed seek; -1 makes the next transfer seek again.
    m->position = -1;
    return false;
  }
  m->position = static_cast<int64_t>(offset);
  return true;
}

int32_t SwapRead(void* user, uint64_t offset, void* buffer, uint32_t length) {
  PagingMemory* m = Self(user);
  if (!m->swap || !SeekTo(m, offset)) return -1;
  int32_t r = ZdFileRead(m->swap, buffer, static_cast<int32_t>(length));
  // Advances by the count actually read. With 4096-byte pages, reading slot 3 ends at 16384, just
  // where slot 4 begins.
  m->position = r >= 0 ? m->position + r : -1;
  return r;
}

int32_t SwapWrite(void* user, uint64_t offset, const void* bytes, uint32_t length) {
  PagingMemory* m = Self(user);
  if (!m->swap || !SeekTo(m, offset)) return -1;
  int32_t r = ZdFileWrite(m->swap, bytes, static_cast<int32_t>(length));
  // A short count goes back unchanged; SwapOut compares it with the page size and abandons the
  // eviction.
  m->position = r >= 0 ? m->position + r : -1;
  return r;
}

int32_t SwapTruncate(void* user, uint64_t size) {
  PagingMemory* m = Self(user);
  // Size 0 must succeed without a file, because PgmCreate begins by truncating to 0 and would
  // otherwise fail.
  if (!m->swap) return size == 0 ? 0 : -1;
  m->position = -1;  // set-size may leave the pointer at the new end
  return ZdFileSetSize(m->swap, static_cast<int64_t>(size));
}

void* Alloc(void* user, size_t size) { return ZdAlloc(Self(user)->ctx, size); }
void Free(void*, void* memory) { ZdFree(memory); }

}  // namespace

// When a product is too large only the page count falls back to its default; the page size is
// kept.
void PgmGeometryFromEnv(ZdContext* ctx, PgmGeometry* out) {
  out->pageSize = ZdGetEnvNumber(ctx, "KRT_PGM_PAGESIZE", KRT_PGM_PAGESIZE_DEFAULT, KRT_PGM_PAGESIZE_MIN,
                                 KRT_PGM_PAGESIZE_MAX);
  out->pageLimit = ZdGetEnvNumber(ctx, "KRT_PGM_PAGES", KRT_PGM_PAGES_DEFAULT, KRT_PGM_PAGES_MIN, KRT_PGM_PAGES_MAX);
  out->swapPages = ZdGetEnvNumber(ctx, "KRT_PGM_SWAPPAGES", KRT_PGM_SWAPPAGES_DEFAULT, KRT_PGM_SWAPPAGES_MIN,
                                  KRT_PGM_SWAPPAGES_MAX);
  // Each value may be in range while the products are not.
  if (static_cast<uint64_t>(out->pageSize) * out->pageLimit > KRT_PGM_RESIDENT_BYTES_MAX)
    out->pageLimit = KRT_PGM_PAGES_DEFAULT;
  if (static_cast<uint64_t>(out->pageSize) * out->swapPages > KRT_PGM_SWAP_BYTES_MAX)
    out->swapPages = KRT_PGM_SWAPPAGES_DEFAULT;
}

PagingMemory* PagingMemory::Open(ZdContext* ctx, const char* swapName, const PgmGeometry* geometry) {
  PagingMemory* m = static_cast<PagingMemory*>(ZdAllocZero(ctx, sizeof(PagingMemory)));
  if (!m) return nullptr;
  m->ctx = ctx;
  m->position = -1;
  if (geometry->swapPages > 0) {
    m->swap = ZdFileOpen(ctx, swapName, ZD_MODE_READWRITE | ZD_MODE_CREATE | ZD_MODE_DELETE);
    if (!m->swap) {
      ZdFree(m);
      return nullptr;
    }
  }
  // The callbacks receive m itself, so it must outlive the Pgm. Its ctx and swap have to be set by
  // now, since PgmCreate already truncates and allocates through them.
  PgmOps ops{m, SwapRead, SwapWrite, SwapTruncate, Alloc, Free, nullptr,
             geometry->pageSize, geometry->pageLimit, geometry->swapPages};
  m->pgm = PgmCreate(&ops);
  if (!m->pgm) {
    ZdSetError(ctx, ZD_E_PAGING);
    ZdFileClose(m->swap);
    ZdFree(m);
    return nullptr;
  }
  return m;
}

void PagingMemory::Close(PagingMemory* m) {
  if (!m) return;
  // Must precede closing the file: freeing blocks can truncate it, and the callbacks still use m.
  PgmDestroy(m->pgm);
  ZdFileClose(m->swap);  // opened to be deleted when closed
  ZdFree(m);
}
