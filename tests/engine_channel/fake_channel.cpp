// In-process named objects for channel tests: mappings are heap buffers, semaphores are a
// count under a mutex with a condition variable.
#include "fake_channel.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Backs every platform call-back of the channel with one heap-allocated world, so both sides of
// the protocol can run as threads of one process. FakeChannelConfig puts the functions into the
// ops table and passes the world as their user value. Create and open calls look names up in the
// world's tables and hand out raw pointers to the entries, which stay valid until the world is
// freed. The world's mutex guards the tables and test settings, while each semaphore's count has
// its own mutex, so a blocked wait never holds up the rest of the world.
struct FakeSemaphore {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

// The vector is sized once, at creation, so the address given out for it never moves.
struct FakeMap {
  std::vector<uint8_t> bytes;
};

}  // namespace

struct FakeChannelWorld {
  std::mutex m;
  std::map<std::string, std::unique_ptr<FakeSemaphore>> semaphores;
  std::map<std::string, std::unique_ptr<FakeMap>> maps;
  // Negative means no limit, 0 means every allocation fails, and a positive value counts down by
  // one per success.
  int allocationsLeft = -1;
  uint32_t identity = 0;  // what claiming clients record; 0 unknown
  std::vector<uint32_t> dead;
};

namespace {

// The user value is the world itself.
FakeChannelWorld* W(void* user) { return static_cast<FakeChannelWorld*>(user); }

// With allocationsLeft at 2, two calls succeed (2 to 1 to 0) and the third returns null; 0 is
// never decremented, so it cannot slip into the unlimited negative range.
void* Allocate(void* user, size_t n) {
  FakeChannelWorld* w = W(user);
  {
    std::lock_guard<std::mutex> g(w->m);
    if (w->allocationsLeft == 0) return nullptr;
    if (w->allocationsLeft > 0) --w->allocationsLeft;
  }
  // malloc(0) may return null, which a caller would take for a failed allocation.
  return malloc(n ? n : 1);
}
void Release(void*, void* p) { free(p); }

ShmMapping* CreateMapping(void* user, const char* name, uint32_t size) {
  FakeChannelWorld* w = W(user);
  std::lock_guard<std::mutex> g(w->m);
  // Indexing inserts an empty slot for a new name, so a filled slot means the name is taken.
  // Lookup and fill share one lock, so of two racing creators exactly one gets the mapping.
  auto& slot = w->maps[name];
  if (slot) return nullptr;
  slot = std::make_unique<FakeMap>();
  slot->bytes.assign(size, 0);
  return reinterpret_cast<ShmMapping*>(slot.get());
}
// Uses find, not indexing, so a failed open leaves no empty slot behind. Every opener gets the
// same object and so sees the same bytes.
ShmMapping* OpenMapping(void* user, const char* name) {
  FakeChannelWorld* w = W(user);
  std::lock_guard<std::mutex> g(w->m);
  auto it = w->maps.find(name);
  return it == w->maps.end() ? nullptr : reinterpret_cast<ShmMapping*>(it->second.get());
}
uint8_t* MappingAddress(void*, ShmMapping* m) { return reinterpret_cast<FakeMap*>(m)->bytes.data(); }
void CloseMapping(void*, ShmMapping*) {}  // the world keeps every object until it is freed

void* CreateSem(void* user, const char* name, int32_t initial) {
  FakeChannelWorld* w = W(user);
  std::lock_guard<std::mutex> g(w->m);
  auto& slot = w->semaphores[name];
  if (slot) return nullptr;
  slot = std::make_unique<FakeSemaphore>();
  slot->count = initial;
  return slot.get();
}
void* OpenSem(void* user, const char* name) {
  FakeChannelWorld* w = W(user);
  std::lock_guard<std::mutex> g(w->m);
  auto it = w->semaphores.find(name);
  return it == w->semaphores.end() ? nullptr : it->second.get();
}
// A wait of 0 ms is a poll: the predicate is tested first, so a positive count is taken without
// sleeping.
int WaitSem(void*, void* sem, uint32_t ms) {
  auto* s = static_cast<FakeSemaphore*>(sem);
  std::unique_lock<std::mutex> g(s->m);
  auto ready = [s] { return s->count > 0; };
  if (ms == SHM_WAIT_FOREVER) {
    s->cv.wait(g, ready);
  } else if (!s->cv.wait_for(g, std::chrono::milliseconds(ms), ready)) {
    return SHM_WAIT_TIMED_OUT;
  }
  // Still under the mutex that saw count above 0, so one unit can satisfy only one waiter.
  --s->count;
  return SHM_WAIT_SIGNALLED;
}
int ReleaseSem(void*, void* sem, int32_t n) {
  auto* s = static_cast<FakeSemaphore*>(sem);
  std::lock_guard<std::mutex> g(s->m);
  // A release is all or nothing: a refused one leaves the count as it was.
  if (n <= 0 || s->count + n > SHM_SEMAPHORE_MAX) return -1;
  s->count += n;
  // One release may add several units, so all waiters wake; those that find the count back at 0
  // sleep again.
  s->cv.notify_all();
  return 0;
}
void CloseSem(void*, void*) {}

// The lock is a semaphore of count 1 here: no holder dies inside one process.
void* CreateLock(void* user, const char* name) { return CreateSem(user, name, 1); }
// The first acquire takes the count from 1 to 0. There is no owner, so a second acquire by the
// same thread waits like any other.
int AcquireLock(void* user, void* lock, uint32_t ms) { return WaitSem(user, lock, ms); }
void ReleaseLock(void* user, void* lock) { ReleaseSem(user, lock, 1); }

void SelfIdentity(void* user, uint32_t* pid, uint64_t* start) {
  FakeChannelWorld* w = W(user);
  std::lock_guard<std::mutex> g(w->m);
  *pid = w->identity;
  *start = 1;
}
// The start time is ignored, as SelfIdentity reports 1 for everyone. A pid is alive unless a test
// marked it dead.
int ProcessAlive(void* user, uint32_t pid, uint64_t) {
  FakeChannelWorld* w = W(user);
  std::lock_guard<std::mutex> g(w->m);
  for (uint32_t d : w->dead)
    if (d == pid) return 0;
  return 1;
}

}  // namespace

FakeChannelWorld* FakeChannelWorldNew(void) { return new FakeChannelWorld(); }
// Ends every mapping and semaphore at once, so no thread may still be using or waiting on one.
void FakeChannelWorldFree(FakeChannelWorld* world) { delete world; }

void FakeChannelFailAllocationsAfter(FakeChannelWorld* world, int okCount) {
  std::lock_guard<std::mutex> g(world->m);
  world->allocationsLeft = okCount;
}

void FakeChannelSetIdentity(FakeChannelWorld* world, uint32_t pid) {
  std::lock_guard<std::mutex> g(world->m);
  world->identity = pid;
}

void FakeChannelMarkDead(FakeChannelWorld* world, uint32_t pid) {
  std::lock_guard<std::mutex> g(world->m);
  world->dead.push_back(pid);
}

// Locks the world first, then the semaphore. WaitSem and ReleaseSem take only the second, so the
// nesting cannot deadlock.
int FakeChannelSemaphoreCount(FakeChannelWorld* world, const char* name) {
  std::lock_guard<std::mutex> g(world->m);
  auto it = world->semaphores.find(name);
  if (it == world->semaphores.end()) return -1;
  std::lock_guard<std::mutex> g2(it->second->m);
  return it->second->count;
}

void FakeChannelConfig(FakeChannelWorld* world, ShmChannelConfig* config, uint32_t serverWaitMs,
                       uint32_t clientWaitMs) {
  static const char* const kNames[SHM_SEMAPHORE_COUNT] = {"ZdServerSem", "ZdXTalkMutex", "ZdAcWaitersSem",
                                                          "ZdWaitersSem0", "ZdWaitersSem1"};
  memset(config, 0, sizeof *config);
  ShmLink& l = config->link;
  l.user = world;
  // The table is filled by position, so the order must match ShmPlatformOps. OpenSem and CloseSem
  // appear twice because locks are semaphores here.
  l.ops = ShmPlatformOps{Allocate,   Release,     CreateMapping, OpenMapping, MappingAddress,
                         CloseMapping, CreateSem, OpenSem,      WaitSem,     ReleaseSem,
                         CloseSem,   CreateLock,  OpenSem,       AcquireLock, ReleaseLock,
                         CloseSem,   SelfIdentity, ProcessAlive};
  strcpy(l.chunkName, "ZdServerChunk");
  l.chunkSize = SHM_CHUNK_SIZE;
  // The position in kNames is the semaphore's index in the link, so reordering the names would
  // swap their roles.
  for (int i = 0; i < SHM_SEMAPHORE_COUNT; ++i) strcpy(l.semaphoreNames[i], kNames[i]);
  l.serverWaitMs = serverWaitMs;
  l.clientWaitMs = clientWaitMs;
  l.claimWaitMs = clientWaitMs;
}
