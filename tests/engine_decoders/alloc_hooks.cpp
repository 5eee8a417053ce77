// Wrappers of the engine allocator (linked with --wrap) for leak counts and failure tests.
#include "alloc_hooks.h"
#include <mutex>
#include <set>
#include "base/zd_context.h"

// The linker wraps the (mangled) engine allocator names; these are the wrappers' names.
extern "C" {
// Stands between the engine and its allocator: an allocation first asks ShouldFail whether its
// turn to fail has come, then goes to the real function and is entered in a live set, from which a
// free removes it. One mutex guards the set and the failure countdown.
void* __real__Z7ZdAllocP9ZdContextm(ZdContext* ctx, size_t size);
void* __real__Z11ZdAllocZeroP9ZdContextm(ZdContext* ctx, size_t size);
void __real__Z6ZdFreePv(void* memory);
void* __wrap__Z7ZdAllocP9ZdContextm(ZdContext* ctx, size_t size);
void* __wrap__Z11ZdAllocZeroP9ZdContextm(ZdContext* ctx, size_t size);
void __wrap__Z6ZdFreePv(void* memory);
}

namespace {
std::mutex g_lock;
std::set<void*>& Live() {
  // The set is never destroyed, so frees that happen during process exit can still use it.
  static std::set<void*>* live = new std::set<void*>;
  return *live;
}
long g_failIn = -1;

bool ShouldFail(ZdContext* ctx) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_failIn < 0) return false;
  // With 2 set, two allocations pass and the third fails; the counter is then -1, so just one
  // allocation fails per call of FailAllocationAfter.
  if (g_failIn-- == 0) {
    if (ctx) ZdSetError(ctx, ZD_E_NO_MEMORY);
    return true;
  }
  return false;
}

void* Track(void* p) {
  if (p) {
    std::lock_guard<std::mutex> hold(g_lock);
    Live().insert(p);
  }
  return p;
}
}  // namespace

void* __wrap__Z7ZdAllocP9ZdContextm(ZdContext* ctx, size_t size) {
  if (ShouldFail(ctx)) return nullptr;
  return Track(__real__Z7ZdAllocP9ZdContextm(ctx, size));
}

void* __wrap__Z11ZdAllocZeroP9ZdContextm(ZdContext* ctx, size_t size) {
  if (ShouldFail(ctx)) return nullptr;
  return Track(__real__Z11ZdAllocZeroP9ZdContextm(ctx, size));
}

void __wrap__Z6ZdFreePv(void* memory) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The address leaves the set before the memory is released. Otherwise another thread could be
    // given the same address and enter it, and this erase would drop the new entry.
    Live().erase(memory);
  }
  __real__Z6ZdFreePv(memory);
}

size_t LiveAllocations() {
  std::lock_guard<std::mutex> hold(g_lock);
  return Live().size();
}

void FailAllocationAfter(long n) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_failIn = n;
}
