// Events, semaphores, mutexes and named shared memory: create-or-open by name, state
// changes and views.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "kernel/ktable.h"
#include "qnzplat/kernel.h"

namespace {

// Implements Win32-style events, semaphores, mutexes, file mappings and handle duplication over a
// shared kernel table. The create and open calls funnel into CreateOrOpen, which finds or fills a
// slot under the table lock and then wraps its reference in a handle. State changes go through
// WithSlot, which pins the handle, locks the table, edits the slot and signals waiters if the
// change can release them. Mapped views hold their own slot reference and are tracked per process
// by address, so a view outlives its mapping handle.
uint32_t NameLen(LPCWSTR name) {
  if (!name) return 0;
  uint32_t n = 0;
  while (name[n] && n < kObjectNameMax) ++n;
  return n;
}

// Create-or-open under the table lock. init fills a new slot; answers the handle.
template <typename Init>
HANDLE CreateOrOpen(uint32_t kind, LPCWSTR name, bool openOnly, DWORD openOnlyError, Init init) {
  uint32_t len = NameLen(name);
  // NameLen stops counting at kObjectNameMax, so a result equal to the limit means the name is too
  // long, not that it fits exactly.
  if (len >= kObjectNameMax) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  KTable* t = KTableCurrent();
  if (!t) return nullptr;
  KLock(t);
  int slot = len ? KFindName(t, name, len) : -1;
  DWORD err = 0;
  if (slot >= 0) {
    if (t->slots[slot].kind != kind) {
      KUnlock(t);
      SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to another kind of object
      return nullptr;
    }
    // The reference is taken before the lock is dropped; otherwise the last holder elsewhere could
    // free the slot before the handle exists.
    if (KAddRef(t, slot) != 0) {
      KUnlock(t);
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
    err = ERROR_ALREADY_EXISTS;
  } else {
    if (openOnly) {
      KUnlock(t);
      SetLastError(openOnlyError);
      return nullptr;
    }
    slot = KAllocSlot(t, kind, name, len);
    if (slot < 0) {
      KUnlock(t);
      return nullptr;
    }
    if (!init(t, slot)) {
      // Saved before the cleanup, so that nothing KRelease does can replace the error that init
      // reported.
      DWORD e = GetLastError();
      KRelease(t, slot);
      KUnlock(t);
      SetLastError(e ? e : ERROR_GEN_FAILURE);
      return nullptr;
    }
  }
  // KMakeHandle must run unlocked: when the handle table is full it calls CloseKObject, which
  // takes this non-recursive lock itself. The reference already held keeps the slot from being
  // freed in between.
  KUnlock(t);
  HANDLE h = KMakeHandle(t, slot, KHandleKindOf(kind));
  if (h) SetLastError(err);
  return h;
}

HANDLE OpenExisting(uint32_t kind, LPCWSTR name) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The init callback is a placeholder: with openOnly set, a missing name returns before any slot
  // is allocated.
  HANDLE h = CreateOrOpen(kind, name, true, ERROR_FILE_NOT_FOUND, [](KTable*, int) { return true; });
  if (h) SetLastError(0);
  return h;
}

// Runs fn on the slot behind h (of handle kind hk) under the table lock.
template <typename Fn>
BOOL WithSlot(HANDLE h, DWORD hk, Fn fn) {
  PlatHandleObject* o = PlatHandleAcquire(h, hk);
  if (!o) return FALSE;
  // The cast relies on PlatHandleObject being the first member of KObjectHandle.
  KObjectHandle* k = (KObjectHandle*)o;
  KLock(k->table);
  BOOL ok = fn(k->table, k->table->slots[k->slot], k->slot);
  // Unlock before releasing: if another thread closed the handle meanwhile, the release runs
  // CloseKObject, which locks the same table.
  KUnlock(k->table);
  PlatHandleRelease(o);
  return ok;
}

struct View {
  KTable* table;
  int slot;
  size_t bytes;
};
std::mutex g_viewsLock;
// Heap-allocated and not deleted, so views can still be looked up while static destructors run.
std::map<uintptr_t, View>* g_views = new std::map<uintptr_t, View>();

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  // The callback runs for a new event only; opening an existing name ignores both flags and leaves
  // its state as it is.
  return CreateOrOpen(kKEvent, name, false, 0, [&](KTable* t, int slot) {
    t->slots[slot].manualReset = manualReset ? 1 : 0;
    t->slots[slot].signaled = initialState ? 1 : 0;
    return true;
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenExisting(kKEvent, name); }

BOOL EventModify(HANDLE h, DWORD func) {
  if (func != EVENT_SET && func != EVENT_RESET && func != EVENT_PULSE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithSlot(h, kHandleEvent, [&](KTable* t, KSlot& s, int slot) {
    if (func == EVENT_SET) {
      s.signaled = 1;
      KSignalSlot(t, slot);
    } else if (func == EVENT_RESET) {
      s.signaled = 0;
    } else {
      // Releases the waiters present now (one for auto reset) and leaves the event reset.
      s.signaled = 0;
      // A pulse with no waiter has no later effect, since no count or token is recorded for
      // threads that arrive afterwards.
      if (s.waiting) {
        s.pulseCount++;
        s.pulseTokens = s.manualReset ? 0 : 1;
        KSignalSlot(t, slot);
      }
    }
    return TRUE;
  });
}

BOOL SetEvent(HANDLE h) { return EventModify(h, EVENT_SET); }
BOOL ResetEvent(HANDLE h) { return EventModify(h, EVENT_RESET); }
BOOL PulseEvent(HANDLE h) { return EventModify(h, EVENT_PULSE); }

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  // A maximum of zero or less can't describe a new semaphore, so the call turns into an open by
  // name.
  bool openOnly = maximumCount <= 0;
  if (openOnly && NameLen(name) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateOrOpen(kKSemaphore, name, openOnly, ERROR_INVALID_PARAMETER, [&](KTable* t, int slot) {
    // Checked only when creating: initial 5 with maximum 3 fails for a new name but still opens an
    // existing semaphore.
    if (initialCount < 0 || initialCount > maximumCount) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    t->slots[slot].count = initialCount;
    t->slots[slot].maximum = maximumCount;
    return true;
  });
}

BOOL ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous) {
  return WithSlot(h, kHandleSemaphore, [&](KTable* t, KSlot& s, int slot) {
    if (count <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The sum is done in 64 bits so it can't overflow. With count 2 and maximum 3, releasing 2
    // gives 4 and is refused whole, leaving the count at 2.
    if ((int64_t)s.count + (int64_t)count > (int64_t)s.maximum) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previous) *previous = s.count;
    s.count += count;
    KSignalSlot(t, slot);
    return TRUE;
  });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  bool took = false;
  HANDLE h = CreateOrOpen(kKMutex, name, false, 0, [&](KTable* t, int slot) {
    if (initialOwner) {
      KSlot& s = t->slots[slot];
      s.ownerPid = KSelfPid();
      s.ownerTid = KSelfTid();
      s.ownerStart = KSelfStart();
      s.recursion = 1;
      // Set only when this call created the mutex. Opening an existing one doesn't grant
      // ownership, even if initialOwner was asked for.
      took = true;
    }
    return true;
  });
  if (took) {
    // Keeps the result of CreateOrOpen from being overwritten by the bookkeeping call.
    DWORD e = GetLastError();
    KNoteMutexTaken();
    SetLastError(e);
  }
  return h;
}

BOOL ReleaseMutex(HANDLE h) {
  bool left = false;
  BOOL ok = WithSlot(h, kHandleMutex, [&](KTable* t, KSlot& s, int slot) {
    if (s.ownerTid != KSelfTid() || s.ownerPid != KSelfPid() || s.recursion == 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // Ownership ends with the outermost release: at recursion 2 the first call leaves 1 and wakes
    // nobody, the second clears the owner and signals.
    if (--s.recursion == 0) {
      s.ownerTid = 0;
      s.ownerPid = 0;
      s.ownerStart = 0;
      left = true;
      KSignalSlot(t, slot);
    }
    return TRUE;
  });
  if (left) KNoteMutexLeft();
  return ok;
}

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name) {
  if (hFile != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);  // only mappings over the paging file
    return nullptr;
  }
  (void)protect;
  // High 1 and low 0x1000 give 0x100001000. A size of zero with a name means open only, and an
  // existing mapping keeps its own size whatever is passed here.
  uint64_t size = ((uint64_t)sizeHigh << 32) | sizeLow;
  if (size == 0 && NameLen(name) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (size >= kMappingMaxBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return CreateOrOpen(kKMapping, name, size == 0, ERROR_INVALID_PARAMETER, [&](KTable* t, int slot) {
    KSlot& s = t->slots[slot];
    s.size = size;
    s.mapId = t->hdr->nextMapId++;
    // On wraparound 0 is skipped, because FreeSlot reads mapId 0 as a mapping without backing
    // storage.
    if (t->hdr->nextMapId == 0) t->hdr->nextMapId = 1;
    int fd = KMappingOpen(t, slot, true);
    if (fd < 0) {
      // Clears the id so that the KRelease in CreateOrOpen doesn't try to remove backing storage
      // that was not made.
      s.mapId = 0;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    // The descriptor isn't needed to keep the storage: a shared table finds it again by path, a
    // private one keeps its own descriptor in memfds.
    close(fd);
    return true;
  });
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD bytes) {
  PlatHandleObject* o = PlatHandleAcquire(mapping, kHandleMapping);
  if (!o) return nullptr;
  KObjectHandle* k = (KObjectHandle*)o;
  KTable* t = k->table;
  KLock(t);
  KSlot& s = t->slots[k->slot];
  uint64_t size = s.size;
  void* mem = MAP_FAILED;
  DWORD err = 0;
  if (offsetHigh || offsetLow || (uint64_t)bytes > size) {
    err = ERROR_INVALID_PARAMETER;  // whole-object views only
  } else {
    int fd = KMappingOpen(t, k->slot, false);
    if (fd < 0) {
      err = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      int prot = (access & FILE_MAP_WRITE) || access == 0 ? PROT_READ | PROT_WRITE : PROT_READ;
      // The whole object is mapped even when fewer bytes are asked for: 100 bytes of a 4096-byte
      // mapping still map 4096.
      mem = mmap(nullptr, (size_t)size, prot, MAP_SHARED, fd, 0);
      close(fd);
      if (mem == MAP_FAILED) err = ERROR_NOT_ENOUGH_MEMORY;
      else if (KAddRef(t, k->slot) != 0) {  // a view keeps the object alive
        munmap(mem, (size_t)size);
        mem = MAP_FAILED;
        err = ERROR_GEN_FAILURE;
      }
    }
  }
  KUnlock(t);
  // Copied out before the release, which may delete the handle object k points to.
  int slot = k->slot;
  PlatHandleRelease(o);
  if (mem == MAP_FAILED) {
    SetLastError(err);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_viewsLock);
  (*g_views)[(uintptr_t)mem] = View{t, slot, (size_t)size};
  return mem;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  View v;
  {
    std::lock_guard<std::mutex> g(g_viewsLock);
    auto it = g_views->find((uintptr_t)view);
    if (it == g_views->end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    v = it->second;
    // The entry goes before munmap: once unmapped, the address may be handed to a new view, whose
    // entry must not be the one erased.
    g_views->erase(it);
  }
  munmap((void*)view, v.bytes);
  KLock(v.table);
  // Drops the reference MapViewOfFile took; if it was the last one anywhere, the slot and its
  // backing storage go too.
  KRelease(v.table, v.slot);
  KUnlock(v.table);
  return TRUE;
}

BOOL DuplicateHandle(HANDLE srcProcess, HANDLE src, HANDLE dstProcess, LPHANDLE dst, DWORD, BOOL, DWORD options) {
  if (srcProcess != GetCurrentProcess() || dstProcess != GetCurrentProcess() || !dst) {
    SetLastError(ERROR_NOT_SUPPORTED);  // within the calling process only
    return FALSE;
  }
  *dst = nullptr;
  PlatHandleObject* o = PlatHandleAcquire(src, kHandleNone);
  if (!o) return FALSE;
  PlatHandleObject* d = o->duplicate ? o->duplicate(o) : nullptr;
  PlatHandleRelease(o);
  if (!d) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  HANDLE h = PlatHandleAlloc(d);
  if (!h) {
    // The duplicate never got a handle value, so one reference is set and released to run its
    // close and give back what it holds.
    d->refs = 1;
    PlatHandleRelease(d);
    return FALSE;
  }
  // Closed only after the new handle exists, so a failed duplication leaves the source open.
  if (options & DUPLICATE_CLOSE_SOURCE) PlatHandleClose(src, kHandleNone);
  *dst = h;
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  if (h == GetCurrentProcess() || h == GetCurrentThread()) return TRUE;  // pseudo handles
  return PlatHandleClose(h, kHandleNone);
}
