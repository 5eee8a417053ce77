// Kernel objects (events, semaphores, mutexes, named shared memory), waits, threads,
// thread-local storage, critical sections, interlocked words and the per-thread last error.
// Named objects live in one namespace per device and are shared by every process on it.
#pragma once
#include "types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET 3

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define SEC_COMMIT 0x8000000
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

#define DUPLICATE_CLOSE_SOURCE 0x1
#define DUPLICATE_SAME_ACCESS 0x2

#define SYNCHRONIZE 0x00100000
#define EVENT_ALL_ACCESS 0x001F0003
#define MUTEX_ALL_ACCESS 0x001F0001
#define SEMAPHORE_ALL_ACCESS 0x001F0003

#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7
#define THREAD_PRIORITY_ERROR_RETURN 0x7fffffff

#define CREATE_SUSPENDED 0x4
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID param);
typedef void (*FARPROC_VOID)(void);

// Recursive within a process; storage is opaque and sized for the implementation.
typedef struct _CRITICAL_SECTION {
  alignas(8) unsigned char opaque[64];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

PLAT_BEGIN_DECLS

PLAT_API DWORD GetLastError(void);
PLAT_API void SetLastError(DWORD code);

// Create-or-open: an existing name answers the existing object with ERROR_ALREADY_EXISTS
// and ignores the creation arguments; a new object leaves the last error 0.
PLAT_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
PLAT_API HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
PLAT_API BOOL SetEvent(HANDLE h);
PLAT_API BOOL ResetEvent(HANDLE h);
PLAT_API BOOL PulseEvent(HANDLE h);
PLAT_API BOOL EventModify(HANDLE h, DWORD func);

// CreateSemaphoreW(NULL, 0, 0, name) opens an existing semaphore only.
PLAT_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
// Fails (count unchanged) for count <= 0 or past the maximum.
PLAT_API BOOL ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous);

PLAT_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
PLAT_API BOOL ReleaseMutex(HANDLE h);

// hFile is INVALID_HANDLE_VALUE (the paging file). Size 0 with a name opens an existing
// mapping only. A new mapping is zero-filled; an existing one keeps its creator's size.
PLAT_API HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh,
                                   DWORD sizeLow, LPCWSTR name);
// Maps the whole object (offset 0, bytes 0 or the size).
PLAT_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD bytes);
PLAT_API BOOL UnmapViewOfFile(LPCVOID view);

PLAT_API BOOL DuplicateHandle(HANDLE srcProcess, HANDLE src, HANDLE dstProcess, LPHANDLE dst, DWORD access,
                              BOOL inherit, DWORD options);
PLAT_API BOOL CloseHandle(HANDLE h);

// Any-of waits only (waitAll must be FALSE): the lowest signalled index wins and only it
// is consumed. Mixed kinds: events, semaphores, mutexes, threads, processes.
PLAT_API DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
PLAT_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

PLAT_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                             DWORD flags, LPDWORD threadId);
PLAT_API DWORD ResumeThread(HANDLE thread);
PLAT_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
PLAT_API BOOL SetThreadPriority(HANDLE thread, int priority);
PLAT_API int GetThreadPriority(HANDLE thread);
PLAT_API HANDLE GetCurrentThread(void);
PLAT_API DWORD GetCurrentThreadId(void);
PLAT_API HANDLE GetCurrentProcess(void);
PLAT_API DWORD GetCurrentProcessId(void);
PLAT_API void Sleep(DWORD milliseconds);
PLAT_API __attribute__((noreturn)) void ExitThread(DWORD exitCode);
// Forced termination of a thread is not done; it answers FALSE with ERROR_NOT_SUPPORTED.
PLAT_API BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// The immediate exit the product's stop paths use: no destructors, no atexit handlers;
// the kernel releases what the process held.
PLAT_API __attribute__((noreturn)) void PlatExitProcessNow(DWORD exitCode);

PLAT_API DWORD TlsAlloc(void);
PLAT_API LPVOID TlsGetValue(DWORD index);
PLAT_API BOOL TlsSetValue(DWORD index, LPVOID value);
PLAT_API BOOL TlsFree(DWORD index);

PLAT_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
PLAT_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
PLAT_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
PLAT_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
PLAT_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Work on words in private memory and inside shared mappings alike.
PLAT_API LONG InterlockedIncrement(LONG volatile* p);
PLAT_API LONG InterlockedDecrement(LONG volatile* p);
PLAT_API LONG InterlockedExchange(LONG volatile* p, LONG value);
PLAT_API LONG InterlockedExchangeAdd(LONG volatile* p, LONG value);
PLAT_API LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand);

PLAT_API HLOCAL LocalAlloc(UINT flags, size_t bytes);
PLAT_API HLOCAL LocalFree(HLOCAL mem);
#define LMEM_FIXED 0
#define LMEM_ZEROINIT 0x40
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

PLAT_END_DECLS
