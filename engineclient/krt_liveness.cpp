// Sliced client waits on the channel: between slices the server's process is looked for,
// so a dead server fails the wait instead of holding its client for ever.
#include "krt_transport.h"

namespace {

// Wraps a channel's platform operations so that a wait on a semaphore ends when the server process
// has gone. KrtGuardLink saves the original operations and their user pointer in the guard, then
// puts these wrappers and the guard in their place. Each wrapper gets the guard back as its user
// pointer and forwards the call with the saved one; only SlicedWait adds behaviour of its own. The
// guard must therefore live as long as the link uses it.
KrtLinkGuard* GuardOf(void* user) { return static_cast<KrtLinkGuard*>(user); }

void* Allocate(void* u, size_t n) { return GuardOf(u)->inner.allocate(GuardOf(u)->innerUser, n); }
void Release(void* u, void* m) { GuardOf(u)->inner.release(GuardOf(u)->innerUser, m); }
ShmMapping* CreateMapping(void* u, const char* name, uint32_t size) {
  return GuardOf(u)->inner.createMapping(GuardOf(u)->innerUser, name, size);
}
ShmMapping* OpenMapping(void* u, const char* name) { return GuardOf(u)->inner.openMapping(GuardOf(u)->innerUser, name); }
uint8_t* MappingAddress(void* u, ShmMapping* m) { return GuardOf(u)->inner.mappingAddress(GuardOf(u)->innerUser, m); }
void CloseMapping(void* u, ShmMapping* m) { GuardOf(u)->inner.closeMapping(GuardOf(u)->innerUser, m); }
void* CreateSem(void* u, const char* name, int32_t count) {
  return GuardOf(u)->inner.createSemaphore(GuardOf(u)->innerUser, name, count);
}
void* OpenSem(void* u, const char* name) { return GuardOf(u)->inner.openSemaphore(GuardOf(u)->innerUser, name); }
int ReleaseSem(void* u, void* s, int32_t count) {
  return GuardOf(u)->inner.releaseSemaphore(GuardOf(u)->innerUser, s, count);
}
void CloseSem(void* u, void* s) { GuardOf(u)->inner.closeSemaphore(GuardOf(u)->innerUser, s); }
void* CreateLock(void* u, const char* name) { return GuardOf(u)->inner.createLock(GuardOf(u)->innerUser, name); }
void* OpenLock(void* u, const char* name) { return GuardOf(u)->inner.openLock(GuardOf(u)->innerUser, name); }
// The lock needs no slices: a dead server's lock is freed by the kernel.
int AcquireLock(void* u, void* l, uint32_t ms) { return GuardOf(u)->inner.acquireLock(GuardOf(u)->innerUser, l, ms); }
void ReleaseLock(void* u, void* l) { GuardOf(u)->inner.releaseLock(GuardOf(u)->innerUser, l); }
void CloseLock(void* u, void* l) { GuardOf(u)->inner.closeLock(GuardOf(u)->innerUser, l); }
void SelfIdentity(void* u, uint32_t* pid, uint64_t* start) {
  GuardOf(u)->inner.selfIdentity(GuardOf(u)->innerUser, pid, start);
}
int ProcessAlive(void* u, uint32_t pid, uint64_t start) {
  return GuardOf(u)->inner.processAlive(GuardOf(u)->innerUser, pid, start);
}

// A wait of 500 ms runs as slices of 200, 200 and 100, with the server looked for after the first
// two. A wait of 0 polls once and times out without that look.
int SlicedWait(void* u, void* semaphore, uint32_t ms) {
  KrtLinkGuard* g = GuardOf(u);
  uint64_t left = ms;
  for (;;) {
    const uint32_t slice = ms == SHM_WAIT_FOREVER || left > KRT_CLIENT_WAIT_SLICE_MS ? KRT_CLIENT_WAIT_SLICE_MS
                                                                                     : (uint32_t)left;
    const int r = g->inner.waitSemaphore(g->innerUser, semaphore, slice);
    // Only a timed-out slice goes on; a signal or a failure goes straight to the caller.
    if (r != SHM_WAIT_TIMED_OUT) return r;
    if (ms != SHM_WAIT_FOREVER) {
      // The slice is never larger than what is left, so this cannot wrap below zero. Time spent
      // looking for the server is not counted.
      left -= slice;
      if (left == 0) return SHM_WAIT_TIMED_OUT;
    }
    if (g->serverAlive && !g->serverAlive()) return SHM_WAIT_FAILED;
  }
}

}  // namespace

int KrtServerAlive(void) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPNOHEAPS, 0);
  if (!snapshot || snapshot == INVALID_HANDLE_VALUE) return 1;  // cannot tell: keep waiting
  PROCESSENTRY32W entry;
  // The toolhelp call requires the record's size to be set before the first entry is read.
  entry.dwSize = sizeof entry;
  int alive = 0;
  // An empty list or one without the server's image name leaves the answer at 0.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !alive; more = Process32NextW(snapshot, &entry))
    alive = WStrICmp(entry.szExeFile, KRT_SERVER_IMAGE) == 0;
  CloseToolhelp32Snapshot(snapshot);
  return alive;
}

// Call this once for a guard and its config: a second call would save the wrappers as the inner
// operations, and they would then call themselves without end.
void KrtGuardLink(KrtLinkGuard* guard, ShmChannelConfig* config) {
  guard->inner = config->link.ops;
  guard->innerUser = config->link.user;
  // A check set beforehand is kept, so the field must hold null or a valid function on entry.
  if (!guard->serverAlive) guard->serverAlive = KrtServerAlive;
  ShmPlatformOps& ops = config->link.ops;
  ops.allocate = Allocate;
  ops.release = Release;
  ops.createMapping = CreateMapping;
  ops.openMapping = OpenMapping;
  ops.mappingAddress = MappingAddress;
  ops.closeMapping = CloseMapping;
  ops.createSemaphore = CreateSem;
  ops.openSemaphore = OpenSem;
  ops.waitSemaphore = SlicedWait;
  ops.releaseSemaphore = ReleaseSem;
  ops.closeSemaphore = CloseSem;
  ops.createLock = CreateLock;
  ops.openLock = OpenLock;
  ops.acquireLock = AcquireLock;
  ops.releaseLock = ReleaseLock;
  ops.closeLock = CloseLock;
  ops.selfIdentity = SelfIdentity;
  ops.processAlive = ProcessAlive;
  // The wrappers cast this pointer to the guard, so it has to change together with the table.
  config->link.user = guard;
}
