// Library start and end, the per-thread context with its last error, threads, events,
// semaphores, locks and memory.
#include "cmn_internal.h"

#include <stdlib.h>
#include <string.h>
#include <mutex>

namespace {

struct CmnContextRecord {
  CmnContextRecord* main;
  CmnErrorCode lastError;
  LONG serial;
  volatile LONG tempCounter;
};

// Carries the arguments of CmnThreadCreate to the new thread. Once CreateThread succeeds the block
// belongs to that thread, and CmnThreadStart frees it.
struct CmnStartRecord {
  CmnThreadRoutine routine;
  void* argument;
  CmnContextRecord* main;
  LONG serial;
};

// Process-wide state. Start and end are serialised so that two threads calling CmnInit
// first at the same moment cannot both allocate a slot.
std::mutex g_initLock;
// Written only under g_initLock but read without it by CurrentRecord, hence the atomic loads and
// stores.
DWORD g_slot = TLS_OUT_OF_INDEXES;
LONG g_initCount = 0;
volatile LONG g_threadSerial = 0;
// Serves the thread that initialises first, and also threads that call CmnInit themselves without
// coming from CmnThreadCreate. Its serial stays 0, while created threads count from 1.
CmnContextRecord g_main;
// A thread that never initialised still gets a cell of its own for its errors.
thread_local CmnErrorCode t_orphanError = 0;

// Null means that the library is not started or that this thread has no record; callers then use a
// fallback of their own.
CmnContextRecord* CurrentRecord() {
  DWORD slot = __atomic_load_n(&g_slot, __ATOMIC_ACQUIRE);
  if (slot == TLS_OUT_OF_INDEXES) return nullptr;
  return static_cast<CmnContextRecord*>(TlsGetValue(slot));
}

DWORD CmnThreadStart(LPVOID param) {
  CmnStartRecord* start = static_cast<CmnStartRecord*>(param);
  CmnContextRecord* record = static_cast<CmnContextRecord*>(calloc(1, sizeof(CmnContextRecord)));
  // Without a record the routine is not run at all, and the thread ends with exit code -1.
  if (!record) {
    free(start);
    return (DWORD)-1;
  }
  record->main = start->main;
  record->serial = start->serial;
  // CmnInit comes first because it puts g_main into this thread's empty slot, which the next line
  // replaces with the thread's own record. It also adds to the count, so the slot stays allocated
  // while the routine runs, even if the creator calls CmnTerm meanwhile.
  CmnInit();
  TlsSetValue(__atomic_load_n(&g_slot, __ATOMIC_ACQUIRE), record);
  int result = start->routine(start->argument);
  free(start);
  // The slot must not point at the record once it is freed.
  TlsSetValue(__atomic_load_n(&g_slot, __ATOMIC_ACQUIRE), nullptr);
  CmnTerm();
  free(record);
  return (DWORD)result;
}

// Waits without end for an event or semaphore; 0, or -1 with `error` set.
int WaitForever(HANDLE object, CmnErrorCode error) {
  DWORD r = WaitForSingleObject(object, INFINITE);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return 0;
  CmnSetLastError(error);
  return -1;
}

}  // namespace

struct CmnThreadHandle {
  HANDLE thread;
};

int CmnInit(void) {
  std::lock_guard<std::mutex> hold(g_initLock);
  if (g_slot != TLS_OUT_OF_INDEXES) {
    // Only an empty slot is filled, so a routine that calls CmnInit again inside a created thread
    // keeps its own record. Each such call still needs a matching CmnTerm.
    if (!TlsGetValue(g_slot)) TlsSetValue(g_slot, &g_main);
    InterlockedIncrement(&g_initCount);
    return 0;
  }
  DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES) return -1;
  g_main.main = &g_main;
  g_main.lastError = 0;
  g_main.serial = 0;
  g_main.tempCounter = 0;
  g_threadSerial = 0;
  if (!TlsSetValue(slot, &g_main)) {
    TlsFree(slot);
    return -1;
  }
  g_initCount = 1;
  // The slot number is published last, once g_main is reset and attached, so a reader without the
  // lock cannot find a half-prepared state.
  __atomic_store_n(&g_slot, slot, __ATOMIC_RELEASE);
  return 0;
}

int CmnTerm(void) {
  std::lock_guard<std::mutex> hold(g_initLock);
  if (g_slot == TLS_OUT_OF_INDEXES) return 0;
  // Only the call that balances the first CmnInit releases the slot: after two starts, the first
  // end leaves the count at 1 and the second frees it. The slot is hidden before TlsFree so that
  // later lookups turn to the orphan cell. Surplus calls return 0 and change nothing.
  if (InterlockedDecrement(&g_initCount) < 1) {
    DWORD old = g_slot;
    __atomic_store_n(&g_slot, TLS_OUT_OF_INDEXES, __ATOMIC_RELEASE);
    g_initCount = 0;
    TlsFree(old);
  }
  return 0;
}

// Reading does not clear the code, and successful calls do not reset it, so it is meaningful only
// right after a call that reported failure.
CmnErrorCode CmnGetLastError(void) {
  CmnContextRecord* record = CurrentRecord();
  return record ? record->lastError : t_orphanError;
}

void CmnSetLastError(CmnErrorCode code) {
  CmnContextRecord* record = CurrentRecord();
  if (record)
    record->lastError = code;
  else
    t_orphanError = code;
}

// Serial of the calling thread and the next value of its temporary-name counter.
void CmnNextTempStamp(LONG* serial, LONG* counter) {
  // CmnMakeTempName packs the low 16 bits of both numbers: serial 3 and counter 5 give 0x00030005.
  // The counter is raised atomically because several threads can share g_main here.
  CmnContextRecord* record = CurrentRecord();
  if (!record) record = &g_main;
  *serial = record->serial;
  *counter = InterlockedIncrement(&record->tempCounter);
}

CmnThreadHandle* CmnThreadCreate(CmnThreadRoutine routine, void* argument) {
  // The variables are declared ahead of the first goto because C++ does not allow a jump past
  // their initialisation; as nulls they can also be freed at fail.
  CmnStartRecord* start = nullptr;
  CmnThreadHandle* box = nullptr;
  HANDLE thread = nullptr;
  if (!routine) goto fail;
  start = static_cast<CmnStartRecord*>(calloc(1, sizeof(CmnStartRecord)));
  box = static_cast<CmnThreadHandle*>(calloc(1, sizeof(CmnThreadHandle)));
  if (!start || !box) goto fail;
  start->routine = routine;
  start->argument = argument;
  start->main = &g_main;
  start->serial = InterlockedIncrement(&g_threadSerial);
  thread = CreateThread(nullptr, 0, CmnThreadStart, start, 0, nullptr);
  // If no thread started, the start record is still owned here and is freed at fail. After success
  // it must not be touched, as the new thread may already have freed it.
  if (!thread) goto fail;
  SetThreadPriority(thread, CMN_THREAD_PRIORITY);
  box->thread = thread;
  return box;
fail:
  free(start);
  free(box);
  CmnSetLastError(CMN_ERR_INTERNAL);
  return nullptr;
}

// A timeout is reported like any other failure. The handle stays valid either way, so the caller
// can wait again and must still close it.
int CmnThreadWait(CmnThreadHandle* thread, uint32_t timeoutMs) {
  if (thread && WaitForSingleObject(thread->thread, timeoutMs) == WAIT_OBJECT_0) return 0;
  CmnSetLastError(CMN_ERR_THREAD_WAIT);
  return -1;
}

// Closing neither stops the thread nor waits for it; a running thread goes on, since it owns its
// start record and context itself.
void CmnThreadClose(CmnThreadHandle* thread) {
  if (!thread) return;
  CloseHandle(thread->thread);
  free(thread);
}

// Linux cannot end another thread safely: the platform refuses, and so does this call.
int CmnThreadStop(CmnThreadHandle* thread) {
  DWORD code = 0;
  if (thread && GetExitCodeThread(thread->thread, &code) && TerminateThread(thread->thread, 1)) return 0;
  CmnSetLastError(CMN_ERR_THREAD_STOP);
  return -1;
}

int CmnReserved216(void) { return 0; }
int CmnReserved217(void) { return 0; }

HANDLE CmnEventCreate(int manual) {
  // Only the value 1 gives a manual-reset event; any other number gives one that resets itself
  // after releasing one waiter. The event starts unsignalled.
  HANDLE event = CreateEventW(nullptr, manual == 1, FALSE, nullptr);
  if (!event) CmnSetLastError(CMN_ERR_EVENT_CREATE);
  return event;
}

int CmnEventWait(HANDLE event) { return WaitForever(event, CMN_ERR_EVENT_WAIT); }

int CmnEventSet(HANDLE event) {
  if (SetEvent(event)) return 0;
  CmnSetLastError(CMN_ERR_EVENT_SET);
  return -1;
}

int CmnEventReset(HANDLE event) {
  if (ResetEvent(event)) return 0;
  CmnSetLastError(CMN_ERR_EVENT_RESET);
  return -1;
}

void CmnEventClose(HANDLE event) {
  if (event) CloseHandle(event);
}

HANDLE CmnSemaphoreCreate(int initialCount) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, initialCount, CMN_SEMAPHORE_MAXIMUM, nullptr);
  if (!semaphore) CmnSetLastError(CMN_ERR_SEMAPHORE_CREATE);
  return semaphore;
}

int CmnSemaphoreWait(HANDLE semaphore) { return WaitForever(semaphore, CMN_ERR_SEMAPHORE_WAIT); }

int CmnSemaphoreRelease(HANDLE semaphore, int count) {
  // A release that would pass CMN_SEMAPHORE_MAXIMUM fails whole and leaves the count as it was.
  if (ReleaseSemaphore(semaphore, count, nullptr)) return 0;
  CmnSetLastError(CMN_ERR_SEMAPHORE_RELEASE);
  return -1;
}

void CmnSemaphoreClose(HANDLE semaphore) {
  if (semaphore) CloseHandle(semaphore);
}

CmnLock* CmnLockCreate(void) {
  CmnLock* lock = static_cast<CmnLock*>(CmnAlloc(sizeof(CmnLock)));
  if (!lock) {
    CmnSetLastError(CMN_ERR_LOCK_CREATE);
    return nullptr;
  }
  InitializeCriticalSection(lock);
  return lock;
}

// The same thread may enter again without blocking, but must then leave as many times as it
// entered.
int CmnLockEnter(CmnLock* lock) {
  EnterCriticalSection(lock);
  return 0;
}

int CmnLockLeave(CmnLock* lock) {
  LeaveCriticalSection(lock);
  return 0;
}

// No thread may hold the lock or wait for it at this point, because its memory is freed as well.
void CmnLockDestroy(CmnLock* lock) {
  if (!lock) return;
  DeleteCriticalSection(lock);
  CmnFree(lock);
}

void* CmnAlloc(size_t bytes) {
  // Blocks come zero-filled, which ReadStringValue needs for its terminator. A request for 0 bytes
  // still gets one byte, so null always means that memory ran out.
  void* block = calloc(1, bytes ? bytes : 1);
  if (!block) CmnSetLastError(CMN_ERR_NO_MEMORY);
  return block;
}

void CmnFree(void* block) { free(block); }
