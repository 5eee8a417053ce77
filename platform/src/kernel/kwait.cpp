// Waits on one or several kernel objects of any kind, across the processes of a device.
#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "kernel/ktable.h"
#include "qnzplat/kernel.h"

namespace {

// Per thread and wake word (a few words share a record): spins that ran out in a row, and
// waits since the last probe. A lock's waits and a reply's waits learn apart.
struct SpinRecord {
  uint32_t misses;
  uint32_t skipped;
};
constexpr uint32_t kSpinRecords = 16;
thread_local SpinRecord t_spins[kSpinRecords];

// Spins while the word keeps its value; true when it changed.
bool SpinFor(const uint32_t* word, uint32_t seen) {
  // Only with another core to run the partner on: the cores this process may use.
  static const bool many = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) > 1 : sysconf(_SC_NPROCESSORS_ONLN) > 1;
  }();
  if (!many) return false;
  // A thread whose partners keep answering slower than a spin (or get no core while it
  // spins) sleeps at once, probing with a spin now and then.
  SpinRecord& rec = t_spins[((uintptr_t)word / sizeof(KSlot)) % kSpinRecords];
  if (rec.misses >= kWaitSpinMissesMax) {
    if (++rec.skipped < kWaitSpinProbeEvery) return false;
    rec.skipped = 0;
  }
  // Bounded in time, not in turns: a pause lasts from a few to a hundred cycles depending
  // on the processor, and a long spin takes the core from the side being waited for.
  uint64_t until = KNowMicros() + kWaitSpinMicros;
  for (uint32_t i = 0;; ++i) {
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) {
      rec.misses = 0;
      return true;
    }
    if (i < kWaitSpinPauses) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      sched_yield();  // the partner may be waiting for this very core
    }
    if ((i & 15u) == 15u && KNowMicros() >= until) {
      if (rec.misses < kWaitSpinMissesMax) rec.misses++;
      return false;
    }
  }
}

bool OwnerDead(const KSlot& s) {
  if (s.ownerPid == KSelfPid()) return !KThreadAlive(s.ownerPid, s.ownerTid);
  return KProcessStart(s.ownerPid) != s.ownerStart || !KThreadAlive(s.ownerPid, s.ownerTid);
}

// Under the table lock: answers 1 when the object is signalled (and consumes it), 2 when
// it is an abandoned mutex now owned by the caller, 0 otherwise. A held mutex's owner is
// looked up in /proc only when checkOwner is set: a live owner is the common case, and its
// release wakes the waiter anyway.
int TryTake(PlatHandleObject* o, const uint32_t* pulseSeen, bool* poll, bool checkOwner) {
  if (o->kind == kHandleProcess) return KProcessEnded((KProcessHandle*)o, poll) ? 1 : 0;
  KObjectHandle* k = (KObjectHandle*)o;
  KSlot& s = k->table->slots[k->slot];
  switch (s.kind) {
    case kKEvent:
      if (s.signaled) {
        if (!s.manualReset) s.signaled = 0;
        return 1;
      }
      if (pulseSeen && s.pulseCount != *pulseSeen) {
        if (s.manualReset) return 1;
        if (s.pulseTokens) {
          s.pulseTokens--;
          return 1;
        }
      }
      return 0;
    case kKSemaphore:
      if (s.count > 0) {
        s.count--;
        return 1;
      }
      return 0;
    case kKMutex: {
      uint32_t tid = KSelfTid(), pid = KSelfPid();
      if (s.ownerTid == tid && s.ownerPid == pid) {
        s.recursion++;
        return 1;
      }
      bool take = s.ownerTid == 0;
      if (!take) {
        *poll = true;
        if (checkOwner && OwnerDead(s)) {
          take = true;
          s.abandoned = 1;
        }
      }
      if (!take) return 0;
      s.ownerTid = tid;
      s.ownerPid = pid;
      s.ownerStart = KSelfStart();
      s.recursion = 1;
      KNoteMutexTaken();
      if (s.abandoned) {
        s.abandoned = 0;
        return 2;
      }
      return 1;
    }
    case kKThread:
      return s.exited ? 1 : 0;
    default:
      return 0;
  }
}

KTable* TableOf(PlatHandleObject* o) {
  if (o->kind == kHandleProcess) return ((KProcessHandle*)o)->table;
  return ((KObjectHandle*)o)->table;
}

bool Waitable(DWORD kind) {
  return kind == kHandleEvent || kind == kHandleSemaphore || kind == kHandleMutex || kind == kHandleThread ||
         kind == kHandleProcess;
}

// Objects of several tables (made before and after the process attached to a device):
// checked one table at a time, in short sleeps. Pulses are not seen here.
DWORD WaitMixed(DWORD count, PlatHandleObject** objs, DWORD ms) {
  uint64_t deadline = ms == INFINITE ? 0 : KNowMs() + ms;
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      KTable* t = TableOf(objs[i]);
      bool poll = false;
      KLock(t);
      int r = TryTake(objs[i], nullptr, &poll, true);
      KUnlock(t);
      if (r) return (r == 2 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
    }
    uint64_t now = KNowMs();
    if (ms != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    uint64_t slice = kMixedPollMs;
    if (ms != INFINITE && deadline - now < slice) slice = deadline - now;
    struct timespec ts = {0, (long)slice * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

DWORD WaitCore(DWORD count, const HANDLE* handles, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  PlatHandleObject* objs[MAXIMUM_WAIT_OBJECTS];
  uint32_t pulseSeen[MAXIMUM_WAIT_OBJECTS];
  DWORD got = 0;
  DWORD result = WAIT_FAILED;
  KTable* t = nullptr;
  bool mixed = false;
  for (; got < count; ++got) {
    HANDLE h = handles[got];
    if (h == GetCurrentThread() || h == GetCurrentProcess()) {
      SetLastError(ERROR_INVALID_HANDLE);  // waiting on oneself never ends
      goto done;
    }
    objs[got] = PlatHandleAcquire(h, kHandleNone);
    if (!objs[got]) goto done;
    if (!Waitable(objs[got]->kind)) {
      PlatHandleRelease(objs[got]);
      SetLastError(ERROR_INVALID_HANDLE);
      goto done;
    }
    KTable* ot = TableOf(objs[got]);
    if (t && ot != t) mixed = true;
    t = ot;
  }
  if (mixed) {
    result = WaitMixed(count, objs, ms);
    goto done;
  }
  {
    uint64_t deadline = ms == INFINITE ? 0 : KNowMs() + ms;
    bool registered = false;
    bool spun = false;
    // Owners of held mutexes are checked for death once a death-poll slice has passed
    // (and once more before a time-out), not on every attempt.
    uint64_t ownerCheckAt = KNowMs() + kDeathPollMs;
    bool checkOwners = false;
    // A wait on one object sleeps on that object's word; others on the table's word.
    bool single = count == 1 && objs[0]->kind != kHandleProcess;
    uint32_t* word = single ? &t->slots[((KObjectHandle*)objs[0])->slot].wakeSeq : &t->hdr->seq;
    uint32_t* sleepers = single ? &t->slots[((KObjectHandle*)objs[0])->slot].wakeWaiters : &t->hdr->waiters;
    KLock(t);
    for (DWORD i = 0; i < count; ++i) {
      pulseSeen[i] = 0;
      if (objs[i]->kind == kHandleEvent) {
        KObjectHandle* k = (KObjectHandle*)objs[i];
        pulseSeen[i] = t->slots[k->slot].pulseCount;
      }
    }
    for (;;) {
      bool poll = false;
      for (DWORD i = 0; i < count; ++i) {
        int r = TryTake(objs[i], registered ? &pulseSeen[i] : nullptr, &poll, checkOwners);
        if (r) {
          result = (r == 2 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
          break;
        }
      }
      if (result != WAIT_FAILED) break;
      uint64_t now = KNowMs();
      if (ms != INFINITE && now >= deadline) {
        if (poll && !checkOwners) {
          checkOwners = true;  // a last look at the owners before giving up
          continue;
        }
        result = WAIT_TIMEOUT;
        break;
      }
      if (checkOwners) ownerCheckAt = now + kDeathPollMs;
      checkOwners = false;
      uint64_t slice = poll ? kDeathPollMs : kSafetyPollMs;
      if (ms != INFINITE && deadline - now < slice) slice = deadline - now;
      if (!registered) {
        registered = true;
        for (DWORD i = 0; i < count; ++i) {
          if (objs[i]->kind == kHandleProcess) continue;
          KSlot& s = t->slots[((KObjectHandle*)objs[i])->slot];
          s.waiting++;
          if (!single) s.tableWaiters++;
        }
      }
      uint32_t seq = __atomic_load_n(word, __ATOMIC_SEQ_CST);
      KUnlock(t);
      // A partner on another core often answers within microseconds: watch the word a
      // little before the first sleep, which spares both sides a system call. (Not after
      // a wake that brought nothing for this wait: that would only burn the core.)
      bool spin = !spun;
      spun = true;
      if (spin && SpinFor(word, seq)) {
        KLock(t);
        continue;
      }
      KLock(t);
      if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != seq) continue;
      if (poll && KNowMs() >= ownerCheckAt) {
        checkOwners = true;
        continue;
      }
      __atomic_add_fetch(sleepers, 1, __ATOMIC_SEQ_CST);
      KUnlock(t);
      struct timespec ts;
      ts.tv_sec = (time_t)(slice / 1000);
      ts.tv_nsec = (long)(slice % 1000) * 1000000L;
      syscall(SYS_futex, word, FUTEX_WAIT, seq, &ts, nullptr, 0);
      KLock(t);
      if (*sleepers) --*sleepers;
      if (poll && KNowMs() >= ownerCheckAt) checkOwners = true;
    }
    if (registered) {
      for (DWORD i = 0; i < count; ++i) {
        if (objs[i]->kind == kHandleProcess) continue;
        KSlot& s = t->slots[((KObjectHandle*)objs[i])->slot];
        if (s.waiting) s.waiting--;
        if (!single && s.tableWaiters) s.tableWaiters--;
      }
    }
    KUnlock(t);
  }
done:
  for (DWORD i = 0; i < got; ++i) PlatHandleRelease(objs[i]);
  return result;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitCore(1, &h, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);  // the product waits for any one object only
    return WAIT_FAILED;
  }
  return WaitCore(count, handles, milliseconds);
}
