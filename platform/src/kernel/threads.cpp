// Threads as waitable objects, priorities, sleeping, the immediate process exit, TLS,
// critical sections, interlocked words and local memory.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "kernel/ktable.h"
#include "qnzplat/kernel.h"

namespace {

// Runs threads whose waitable state lives in a shared table slot, while a private control record
// holds the start routine, suspend count and priority. CreateThread fills the record, files it in
// a map under its slot number and returns only after Trampoline has published the thread id.
// Resume and priority calls go from handle to slot to record, so they find nothing once Finish has
// removed the entry. The exit code stays readable through the slot. The remaining functions map
// thread-local storage, critical sections, interlocked words and local memory onto pthread,
// compiler atomics and malloc.
struct ThreadCtl {
  KTable* table = nullptr;
  int slot = -1;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID param = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  DWORD suspend = 0;
  uint32_t tid = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  bool finished = false;
};

// Guards only the map. Finish takes it while holding the table lock, so code holding this lock
// must not go on to take the table lock.
std::mutex g_ctlLock;
std::map<int, std::shared_ptr<ThreadCtl>>* g_ctls = new std::map<int, std::shared_ptr<ThreadCtl>>();
// Null on a thread that CreateThread did not start, and again after Finish. t_priority exists
// beside it so that such threads also have a priority to read and set.
thread_local ThreadCtl* t_ctl = nullptr;
thread_local int t_priority = THREAD_PRIORITY_NORMAL;

// Gives the caller its own share, so the record outlives a Finish that runs meanwhile. Null means
// either a bad handle or a thread that has already finished.
std::shared_ptr<ThreadCtl> CtlOf(HANDLE h) {
  PlatHandleObject* o = PlatHandleAcquire(h, kHandleThread);
  if (!o) return nullptr;
  int slot = ((KObjectHandle*)o)->slot;
  PlatHandleRelease(o);
  std::lock_guard<std::mutex> g(g_ctlLock);
  auto it = g_ctls->find(slot);
  return it == g_ctls->end() ? nullptr : it->second;
}

// Runs on the ending thread itself, because the mutexes to abandon are chosen by the caller's own
// pid and tid. Exit code, exited flag and abandoned mutexes change under one hold of the table
// lock, so a waiter that takes the lock sees all of them or none.
void Finish(ThreadCtl* c, DWORD code) {
  if (c->finished) return;
  c->finished = true;
  KTable* t = c->table;
  KLock(t);
  KSlot& s = t->slots[c->slot];
  s.exitCode = code;
  s.exited = 1;
  KAbandonThreadMutexes(t, KSelfPid(), KSelfTid());
  KSignalSlot(t, c->slot);
  {
    std::lock_guard<std::mutex> g(g_ctlLock);
    g_ctls->erase(c->slot);  // the thread's own share; the slot may be reused after the release below
  }
  KRelease(t, c->slot);  // the running thread's own reference
  KUnlock(t);
}

void* Trampoline(void* arg) {
  // The local share keeps the record alive to the end of this function, since Finish drops the
  // map's share and the creator may already have dropped its own.
  std::shared_ptr<ThreadCtl> keep = *(std::shared_ptr<ThreadCtl>*)arg;
  delete (std::shared_ptr<ThreadCtl>*)arg;
  ThreadCtl* c = keep.get();
  t_ctl = c;
  {
    std::unique_lock<std::mutex> g(c->m);
    c->tid = KSelfTid();
    c->started = true;
    c->cv.notify_all();
    // started is set before this wait, so a thread created suspended still lets CreateThread
    // return. The start routine runs only when the count reaches 0, and a priority set until then
    // is picked up below.
    c->cv.wait(g, [c] { return c->suspend == 0; });
    t_priority = c->priority;
  }
  DWORD code = c->start(c->param);
  Finish(c, code);
  t_ctl = nullptr;
  return nullptr;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KTable* t = KTableCurrent();
  if (!t) return nullptr;
  KLock(t);
  int slot = KAllocSlot(t, kKThread, nullptr, 0);
  if (slot >= 0 && KAddRef(t, slot) != 0) {  // one for the handle, one for the running thread
    KRelease(t, slot);
    slot = -1;
  }
  KUnlock(t);
  if (slot < 0) return nullptr;
  auto ctl = std::make_shared<ThreadCtl>();
  ctl->table = t;
  ctl->slot = slot;
  ctl->start = start;
  ctl->param = param;
  ctl->suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
  {
    // The entry must be in the map before the thread exists: a very short thread could otherwise
    // erase it in Finish first, leaving a stale record under a slot number open to reuse.
    std::lock_guard<std::mutex> g(g_ctlLock);
    (*g_ctls)[slot] = ctl;
  }
  HANDLE h = KMakeHandle(t, slot, kHandleThread);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads; others wait on the slot instead, so pthread may reclaim the thread
  // by itself.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize) pthread_attr_setstacksize(&attr, stackSize < kMinThreadStack ? kMinThreadStack : stackSize);
  pthread_t th;
  // pthread passes a single raw pointer, so a heap copy of the shared pointer carries the new
  // thread's share. Trampoline deletes it, or the failure branch below when no thread started.
  auto* arg = new std::shared_ptr<ThreadCtl>(ctl);
  int rc = pthread_create(&th, &attr, Trampoline, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    {
      std::lock_guard<std::mutex> g(g_ctlLock);
      g_ctls->erase(slot);
    }
    KLock(t);
    // Gives back the reference meant for the running thread, which will never reach Finish;
    // closing the handle deals with the other one.
    KRelease(t, slot);
    KUnlock(t);
    if (h) CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> g(ctl->m);
    ctl->cv.wait(g, [&] { return ctl->started; });
    if (threadId) *threadId = ctl->tid;
  }
  if (!h) return nullptr;  // the thread runs; its handle could not be made
  SetLastError(0);
  return h;
}

// Returns the count from before the call. A thread created suspended gives 1 and starts running; a
// second call gives 0 and changes nothing.
DWORD ResumeThread(HANDLE thread) {
  auto c = CtlOf(thread);
  if (!c) return 0xFFFFFFFFu;
  std::lock_guard<std::mutex> g(c->m);
  DWORD prev = c->suspend;
  if (c->suspend) c->suspend--;
  if (!c->suspend) c->cv.notify_all();
  return prev;
}

// Reads the slot rather than the control record, so it still works after the thread has finished.
// The acquired handle is held until the slot has been read.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  PlatHandleObject* o = PlatHandleAcquire(thread, kHandleThread);
  if (!o) return FALSE;
  KObjectHandle* k = (KObjectHandle*)o;
  KLock(k->table);
  KSlot& s = k->table->slots[k->slot];
  if (exitCode) *exitCode = s.exited ? s.exitCode : STILL_ACTIVE;
  KUnlock(k->table);
  PlatHandleRelease(o);
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Recorded only: Linux scheduling is left alone.
  if (thread == GetCurrentThread()) {
    t_priority = priority;
    if (t_ctl) t_ctl->priority = priority;
    return TRUE;
  }
  auto c = CtlOf(thread);
  if (!c) {
    // A missing record alone does not tell a finished thread from a bad handle, so the handle is
    // acquired again to decide between success and failure.
    PlatHandleObject* o = PlatHandleAcquire(thread, kHandleThread);
    if (!o) return FALSE;
    PlatHandleRelease(o);
    return TRUE;  // a finished thread: nothing left to schedule
  }
  std::lock_guard<std::mutex> g(c->m);
  c->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == GetCurrentThread()) return t_priority;
  auto c = CtlOf(thread);
  if (!c) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> g(c->m);
  return c->priority;
}

// Constants standing for the caller, not entries of a handle table; functions that accept them
// compare against them before any lookup.
HANDLE GetCurrentThread(void) { return (HANDLE)(intptr_t)-2; }
DWORD GetCurrentThreadId(void) { return KSelfTid(); }
HANDLE GetCurrentProcess(void) { return (HANDLE)(intptr_t)-1; }
DWORD GetCurrentProcessId(void) { return KSelfPid(); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  // A signal cuts nanosleep short and leaves the remaining time in ts, so the loop sleeps just the
  // rest. 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// On a thread without a control record there is no slot to signal, so only the pthread ends.
void ExitThread(DWORD exitCode) {
  if (t_ctl) {
    Finish(t_ctl, exitCode);
    t_ctl = nullptr;
  }
  pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

void PlatExitProcessNow(DWORD exitCode) {
  // The full code has to be recorded first, since a process status carries only 8 bits: 259 leaves
  // through _exit as 3. _exit also skips atexit handlers and static destructors.
  KRecordSelfExit(exitCode);
  _exit((int)(exitCode & 0xFF));
}

// Thread-local storage over pthread keys; the index is the key.
namespace {
std::mutex g_tlsLock;
bool g_tlsUsed[1024];
}  // namespace

DWORD TlsAlloc(void) {
  pthread_key_t key;
  // No destructor is given to the key, so values still set when a thread ends are not freed here.
  if (pthread_key_create(&key, nullptr) != 0 || key >= 1024) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
  }
  std::lock_guard<std::mutex> g(g_tlsLock);
  g_tlsUsed[key] = true;
  return (DWORD)key;
}

static bool TlsValid(DWORD index) {
  std::lock_guard<std::mutex> g(g_tlsLock);
  return index < 1024 && g_tlsUsed[index];
}

LPVOID TlsGetValue(DWORD index) {
  if (!TlsValid(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(0);  // a null value is told from a failure by the last error
  return pthread_getspecific((pthread_key_t)index);
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (!TlsValid(index) || pthread_setspecific((pthread_key_t)index, value) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL TlsFree(DWORD index) {
  {
    std::lock_guard<std::mutex> g(g_tlsLock);
    if (index >= 1024 || !g_tlsUsed[index]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Cleared before the key is deleted. In the other order a concurrent TlsAlloc could receive
    // the same key and mark it used, only for this line to wipe that mark.
    g_tlsUsed[index] = false;
  }
  pthread_key_delete((pthread_key_t)index);
  return TRUE;
}

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "critical section storage too small");

// Recursive, so the owner may enter again without blocking and must leave as many times as it
// entered.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init((pthread_mutex_t*)cs->opaque, &a);
  pthread_mutexattr_destroy(&a);
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy((pthread_mutex_t*)cs->opaque); }
void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock((pthread_mutex_t*)cs->opaque); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock((pthread_mutex_t*)cs->opaque) == 0 ? TRUE : FALSE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock((pthread_mutex_t*)cs->opaque); }

LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* p, LONG value) { return __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(LONG volatile* p, LONG value) { return __atomic_fetch_add(p, value, __ATOMIC_SEQ_CST); }
// The builtin writes the value it found into comparand when the comparison fails, so the old value
// is returned either way. With 5 stored, exchange 9 and comparand 5 return 5 and store 9;
// comparand 4 returns 5 and stores nothing.
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Zero bytes become one, because malloc(0) may return null and null here has to mean failure.
HLOCAL LocalAlloc(UINT flags, size_t bytes) {
  void* p = (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL mem) {
  free(mem);
  return nullptr;
}
