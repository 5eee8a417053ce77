// Named shared memory and named semaphores of the engine.
#include "qnzplat/kernel.h"
#include "base/engine_limits.h"
#include "base/zd_files.h"
#include "base/zd_text.h"

// Shared memory and semaphores follow one path: the name is widened, the platform's create call
// serves both create and open, and the handle goes into an allocated record that the caller owns
// until the matching close. When opening, the create call gets a size or maximum of 0, which
// cannot make a new object, so a missing name fails. When creating, a name already in use is
// refused, though the platform hands back a handle to it. Each failing step first undoes the
// earlier ones.
static ZdShm* MapShm(ZdContext* ctx, const char* name, uint32_t size, bool create) {
  uint32_t code = create ? ZD_E_SHM_CREATE : ZD_E_SHM_OPEN;
  WCHAR* wide = ZdToWide(ctx, name);
  if (!wide) return nullptr;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, create ? size : 0, wide);
  // Read before ZdFree, since a later call may overwrite the last error.
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  ZdFree(wide);
  if (!mapping || (create && existed)) {
    if (mapping) CloseHandle(mapping);
    ZdSetError(ctx, code);
    return nullptr;
  }
  // Length 0 maps the whole object, so the view's extent comes from the object and not from size.
  void* address = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!address) {
    CloseHandle(mapping);
    ZdSetError(ctx, code);
    return nullptr;
  }
  ZdShm* shm = static_cast<ZdShm*>(ZdAlloc(ctx, sizeof(ZdShm)));
  if (!shm) {
    UnmapViewOfFile(address);
    CloseHandle(mapping);
    return nullptr;
  }
  shm->ctx = ctx;
  shm->mapping = mapping;
  shm->address = address;
  shm->size = size;
  return shm;
}

ZdShm* ZdShmCreate(ZdContext* ctx, const char* name, uint32_t size) { return MapShm(ctx, name, size, true); }
ZdShm* ZdShmOpen(ZdContext* ctx, const char* name, uint32_t size) { return MapShm(ctx, name, size, false); }
void* ZdShmAddress(ZdShm* shm) { return shm->address; }

void ZdShmClose(ZdShm* shm) {
  if (!shm) return;
  UnmapViewOfFile(shm->address);
  CloseHandle(shm->mapping);
  ZdFree(shm);
}

static ZdSem* MakeSem(ZdContext* ctx, const char* name, bool create) {
  uint32_t code = create ? ZD_E_SEM_CREATE : ZD_E_SEM_OPEN;
  WCHAR* wide = ZdToWide(ctx, name);
  if (!wide) return nullptr;
  // The count starts at 0, so a first wait blocks until someone releases.
  HANDLE h = CreateSemaphoreW(nullptr, 0, create ? KRT_SEM_MAX_COUNT : 0, wide);
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  ZdFree(wide);
  if (!h || (create && existed)) {
    if (h) CloseHandle(h);
    ZdSetError(ctx, code);
    return nullptr;
  }
  ZdSem* sem = static_cast<ZdSem*>(ZdAlloc(ctx, sizeof(ZdSem)));
  if (!sem) {
    CloseHandle(h);
    return nullptr;
  }
  sem->ctx = ctx;
  sem->handle = h;
  return sem;
}

ZdSem* ZdSemCreate(ZdContext* ctx, const char* name) { return MakeSem(ctx, name, true); }
ZdSem* ZdSemOpen(ZdContext* ctx, const char* name) { return MakeSem(ctx, name, false); }

int32_t ZdSemWaitTimeout(ZdSem* sem, uint32_t milliseconds) {
  DWORD r = WaitForSingleObject(sem->handle, milliseconds);
  if (r == WAIT_OBJECT_0) return 0;
  // Only a finite wait can answer 1; a time-out reported for INFINITE counts as a failure.
  if (r == WAIT_TIMEOUT && milliseconds != INFINITE) return 1;
  ZdSetError(sem->ctx, ZD_E_SEM_WAIT);
  return -1;
}

int32_t ZdSemWait(ZdSem* sem) { return ZdSemWaitTimeout(sem, INFINITE) == 0 ? 0 : -1; }

int32_t ZdSemRelease(ZdSem* sem) {
  // Fails, leaving the count unchanged, when one more would exceed the semaphore's maximum.
  if (!ReleaseSemaphore(sem->handle, 1, nullptr)) {
    ZdSetError(sem->ctx, ZD_E_SEM_RELEASE);
    return -1;
  }
  return 0;
}

void ZdSemClose(ZdSem* sem) {
  if (!sem) return;
  CloseHandle(sem->handle);
  ZdFree(sem);
}
