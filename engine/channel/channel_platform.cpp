// The channel's platform call-backs over the system's named objects, its standard
// configuration and the server's open and close.
#include <stdlib.h>
#include <string.h>

#include "qnzplat/kernel.h"
#include "qnzplat/process.h"
#include "channel/channel.h"

// Backs the channel's call-back table with named kernel objects and heap memory, and builds the
// configuration that carries the table. Creating and opening share one helper per kind of object,
// which reads the last-error value to tell a new object from an existing one. ShmServerOpen makes
// a configuration and passes it to ShmServerCreate; ShmServerClose destroys the end before it
// frees the configuration, because link.user points at that record. The call-backs here ignore
// their user value.
struct ShmMapping {
  HANDLE handle;
  uint8_t* view;
};

namespace {

// Object names are 8-bit texts widened byte by byte.
void Widen(const char* name, WCHAR* out, size_t cap) {
  size_t i = 0;
  // Stops at cap - 1 characters to leave room for the terminator, so cap must be at least 1. The
  // unsigned cast keeps a byte such as 0xE9 at 0x00E9 where plain char is signed; sign extension
  // would give 0xFFE9 and a different name.
  for (; name[i] && i + 1 < cap; ++i) out[i] = (WCHAR)(unsigned char)name[i];
  out[i] = 0;
}

void* Allocate(void*, size_t bytes) { return malloc(bytes); }
void Release(void*, void* memory) { free(memory); }

ShmMapping* MapNamed(const char* name, uint32_t size, bool create) {
  WCHAR wide[SHM_NAME_MAX];
  Widen(name, wide, SHM_NAME_MAX);
  // Clears a leftover ERROR_ALREADY_EXISTS, which would otherwise be taken for this call's result.
  SetLastError(0);
  // With no file behind it a mapping cannot be created at size 0, so opening a name that does not
  // exist fails here.
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, create ? size : 0, wide);
  if (!h) return nullptr;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // Rejects both mismatches: create with an object already there (true, true) and open with none
  // there (false, false).
  if (existed == create) {
    CloseHandle(h);
    return nullptr;
  }
  // A length of 0 maps the whole object, so the opening side need not know its size.
  void* view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view) {
    CloseHandle(h);
    return nullptr;
  }
  auto* m = static_cast<ShmMapping*>(malloc(sizeof(ShmMapping)));
  if (!m) {
    UnmapViewOfFile(view);
    CloseHandle(h);
    return nullptr;
  }
  m->handle = h;
  m->view = static_cast<uint8_t*>(view);
  return m;
}

ShmMapping* CreateMapping(void*, const char* name, uint32_t size) { return MapNamed(name, size, true); }
ShmMapping* OpenMapping(void*, const char* name) { return MapNamed(name, 0, false); }
uint8_t* MappingAddress(void*, ShmMapping* m) { return m ? m->view : nullptr; }

void CloseMapping(void*, ShmMapping* m) {
  if (!m) return;
  UnmapViewOfFile(m->view);
  CloseHandle(m->handle);
  free(m);
}

void* NamedSemaphore(const char* name, int32_t initial, bool create) {
  WCHAR wide[SHM_NAME_MAX];
  Widen(name, wide, SHM_NAME_MAX);
  SetLastError(0);
  // A maximum count of 0 is invalid for a new semaphore, so an open cannot bring one into being;
  // for an existing semaphore both counts are ignored.
  HANDLE h = CreateSemaphoreW(nullptr, create ? initial : 0, create ? SHM_SEMAPHORE_MAX : 0, wide);
  if (!h) return nullptr;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (existed == create) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

void* CreateSem(void*, const char* name, int32_t initial) { return NamedSemaphore(name, initial, true); }
void* OpenSem(void*, const char* name) { return NamedSemaphore(name, 0, false); }

int WaitSem(void*, void* sem, uint32_t ms) {
  // SHM_WAIT_FOREVER has the same value as INFINITE and passes through unchanged.
  const DWORD r = WaitForSingleObject(sem, ms);
  if (r == WAIT_OBJECT_0) return SHM_WAIT_SIGNALLED;
  if (r == WAIT_TIMEOUT) return SHM_WAIT_TIMED_OUT;
  return SHM_WAIT_FAILED;
}

// The lock is a mutex: the kernel frees it when its holder's thread or process ends, and
// the next waiter gets it (WAIT_ABANDONED) and re-checks the header like after any wait.
void* NamedLock(const char* name, bool create) {
  WCHAR wide[SHM_NAME_MAX];
  Widen(name, wide, SHM_NAME_MAX);
  SetLastError(0);
  // Created unowned, so the creator has to acquire it like everyone else. Unlike the other two
  // kinds, this call does make a new object when an open finds none; the test below then closes it
  // again.
  HANDLE h = CreateMutexW(nullptr, FALSE, wide);
  if (!h) return nullptr;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (existed == create) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

void* CreateLock(void*, const char* name) { return NamedLock(name, true); }
void* OpenLock(void*, const char* name) { return NamedLock(name, false); }

int AcquireLock(void*, void* lock, uint32_t ms) {
  const DWORD r = WaitForSingleObject(lock, ms);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return SHM_WAIT_SIGNALLED;
  if (r == WAIT_TIMEOUT) return SHM_WAIT_TIMED_OUT;
  return SHM_WAIT_FAILED;
}

void ReleaseLock(void*, void* lock) { ReleaseMutex(lock); }
void CloseLock(void*, void* lock) { CloseHandle(lock); }

void SelfIdentity(void*, uint32_t* pid, uint64_t* start) {
  PLAT_PROCESS_IDENTITY id{};
  // A failed lookup leaves pid 0, which the owner record uses for no known process.
  if (!PlatGetCurrentProcessIdentity(&id)) id = PLAT_PROCESS_IDENTITY{};
  *pid = id.pid;
  *start = id.startTime;
}

int ProcessAlive(void*, uint32_t pid, uint64_t start) {
  PLAT_PROCESS_IDENTITY id{};
  // The start time must match as well, since the system can give an ended process's pid to a new
  // one. A failed lookup counts as not running.
  return PlatGetProcessIdentity(pid, &id) && id.startTime == start ? 1 : 0;
}

// A release that would take the count above SHM_SEMAPHORE_MAX fails and leaves the count as it
// was.
int ReleaseSem(void*, void* sem, int32_t count) { return ReleaseSemaphore(sem, count, nullptr) ? 0 : -1; }
void CloseSem(void*, void* sem) { CloseHandle(sem); }

// Indexed by ShmSemaphore, so the order must match that enum; entry 1 names the lock.
const char* const kSemaphoreNames[SHM_SEMAPHORE_COUNT] = {"ZdServerSem", "ZdXTalkMutex", "ZdAcWaitersSem",
                                                          "ZdWaitersSem0", "ZdWaitersSem1"};

}  // namespace

void ShmDefaultPlatformOps(ShmPlatformOps* ops) {
  ops->allocate = Allocate;
  ops->release = Release;
  ops->createMapping = CreateMapping;
  ops->openMapping = OpenMapping;
  ops->mappingAddress = MappingAddress;
  ops->closeMapping = CloseMapping;
  ops->createSemaphore = CreateSem;
  ops->openSemaphore = OpenSem;
  ops->waitSemaphore = WaitSem;
  ops->releaseSemaphore = ReleaseSem;
  ops->closeSemaphore = CloseSem;
  ops->createLock = CreateLock;
  ops->openLock = OpenLock;
  ops->acquireLock = AcquireLock;
  ops->releaseLock = ReleaseLock;
  ops->closeLock = CloseLock;
  ops->selfIdentity = SelfIdentity;
  ops->processAlive = ProcessAlive;
}

ShmChannelConfig* ShmChannelConfigNew(struct ZdContext* ctx) {
  auto* config = static_cast<ShmChannelConfig*>(malloc(sizeof(ShmChannelConfig)));
  if (!config) return nullptr;
  memset(config, 0, sizeof *config);
  config->ctx = ctx;
  // The record points at itself, so a byte copy of it would still carry the old address.
  config->link.user = config;
  ShmDefaultPlatformOps(&config->link.ops);
  strcpy(config->link.chunkName, "ZdServerChunk");
  config->link.chunkSize = SHM_CHUNK_SIZE;
  for (int i = 0; i < SHM_SEMAPHORE_COUNT; ++i) strcpy(config->link.semaphoreNames[i], kSemaphoreNames[i]);
  config->link.serverWaitMs = SHM_SERVER_WAIT_MS;
  config->link.clientWaitMs = SHM_WAIT_FOREVER;
  config->link.claimWaitMs = SHM_WAIT_FOREVER;
  return config;
}

// Frees the record alone; a server end still held in it has to be destroyed first, as
// ShmServerClose does.
void ShmChannelConfigFree(ShmChannelConfig* config) { free(config); }

ShmChannelConfig* ShmServerOpen(struct ZdContext* ctx) {
  ShmChannelConfig* config = ShmChannelConfigNew(ctx);
  if (!config) return nullptr;
  if (!ShmServerCreate(config)) {
    ShmChannelConfigFree(config);
    return nullptr;
  }
  return config;
}

void ShmServerClose(ShmChannelConfig* config) {
  if (!config) return;
  ShmServerDestroy(config->end);
  config->end = nullptr;
  ShmChannelConfigFree(config);
}
