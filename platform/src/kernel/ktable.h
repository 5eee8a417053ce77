// The kernel object table of a device: object state in shared memory under one robust
// cross-process lock, waits on one futex word, and liveness from open-file-description
// locks (each process holds a read lock on the byte of every object it references, so the
// kernel drops a dead process's references). Internal to the platform library.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/handles.h"
#include "platform_limits.h"

enum KKind : uint32_t { kKFree = 0, kKEvent = 1, kKSemaphore, kKMutex, kKMapping, kKThread };

struct KSlot {
  uint32_t kind;  // KKind; kKFree when unused
  uint32_t gen;   // bumped on every reuse
  uint32_t nameLen;
  uint32_t pad0;
  char16_t name[kObjectNameMax];
  // event
  uint32_t manualReset;
  uint32_t signaled;
  // semaphore
  int32_t count;
  int32_t maximum;
  // mutex: owner thread, its process identity, recursion
  uint32_t ownerPid;
  uint32_t ownerTid;
  uint64_t ownerStart;
  uint32_t recursion;
  uint32_t abandoned;  // the owner died holding it; the next taker sees WAIT_ABANDONED
  // mapping
  uint64_t size;
  uint32_t mapId;  // names the backing file DEVICE/objects/map-<mapId>
  // thread
  uint32_t exited;
  uint32_t exitCode;
  // pulses: a waiter that saw an older pulseCount is released (auto reset: one token)
  uint32_t pulseCount;
  uint32_t pulseTokens;
  uint32_t waiting;  // waiters sleeping on this object
  // Wake word of waits on this object alone (a wait on several objects sleeps on the
  // table's word instead), and how many sleep on it.
  uint32_t wakeSeq;
  uint32_t wakeWaiters;
  // Waits on several objects, this one among them: they sleep on the table's word, which a
  // change of this object wakes only while there is one.
  uint32_t tableWaiters;
};

struct KProcess {
  uint32_t used;
  uint32_t pid;
  uint64_t start;        // process start time (clock ticks since boot)
  uint32_t parentPid;
  uint32_t claimed;      // the process itself holds its liveness lock byte
  uint32_t exited;       // set by its reaper or by TerminateProcess
  uint32_t hasExitCode;
  uint32_t exitCode;
  uint32_t reaperPid;    // the parent that waits for it (0: none)
  uint64_t reaperStart;
  char16_t image[kImageNameMax];  // "kvorn.exe"
};

struct KHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t slotCount;
  uint32_t procCount;
  pthread_mutex_t lock;
  uint32_t seq;      // futex word: bumped and woken on every state change
  uint32_t waiters;  // threads sleeping on seq
  uint32_t nextSlot;
  uint32_t nextProc;
  uint32_t nextMapId;
  uint32_t pad;
};

// A compact view of every slot, so scans touch one small array instead of every slot.
struct KDirEntry {
  uint32_t kind;      // the slot's kind (kKFree when unused)
  uint32_t nameHash;  // of the slot's name; 0 when unnamed
};

struct KTable {
  KHeader* hdr = nullptr;
  KDirEntry* index = nullptr;
  KSlot* slots = nullptr;
  KProcess* procs = nullptr;
  int lockFd = -1;      // OFD locks: byte i = slot i, byte slotCount + p = process p
  bool shared = false;  // false: a private table (no device attached)
  std::string dir;      // DEVICE/objects (shared only)
  std::vector<uint32_t> localRefs;  // this process's references per slot (under hdr->lock)
  int selfProc = -1;    // this process's entry in procs, once registered
  std::map<uint32_t, int> memfds;  // private table: mapping id -> backing memory file
};

// The table of the attached device (or this process's private table); null on failure.
KTable* KTableCurrent();
// The table of device folder dir (empty: the private table).
KTable* KTableForDir(const std::string& dir);
void KLock(KTable* t);
void KUnlock(KTable* t);
// Bumps the table's wake word and wakes its sleepers; call with the lock held.
void KSignal(KTable* t);
// The same, plus the wake word of the one object whose state changed.
void KSignalSlot(KTable* t, int slot);

// Finds a live named object; -1 when there is none. Stale names (no holder) are freed.
int KFindName(KTable* t, const char16_t* name, uint32_t len);
// Takes a fresh slot of `kind` (holding one local reference); -1 when full.
int KAllocSlot(KTable* t, uint32_t kind, const char16_t* name, uint32_t len);
// This process's references; the last reference of every process frees the slot.
int KAddRef(KTable* t, int slot);
void KRelease(KTable* t, int slot);

// Identity of the calling thread and process.
uint32_t KSelfPid();
uint32_t KSelfTid();
uint64_t KSelfStart();
// Start time of a live, non-zombie pid; 0 when gone.
uint64_t KProcessStart(uint32_t pid);
// The same, also for a process that has ended but is not yet reaped: the spawner and the
// reaper name their child's table entry by it even when the child ended at once.
uint64_t KProcessStartTime(uint32_t pid, bool zombies);
bool KThreadAlive(uint32_t pid, uint32_t tid);
// Whether process entry p is alive (its lock byte held, or before it claimed: pid+start).
bool KProcessAlive(KTable* t, int p);
// Takes the next free or dead process entry, cleared, for pid+start with parentPid; answers
// its index, -1 when every entry is live.
int KClaimProcessSlot(KTable* t, uint32_t pid, uint64_t start, uint32_t parentPid);
// Claims or creates this process's own entry (program start); -1 on failure.
int KRegisterSelf(KTable* t, const char16_t* image);
// Records (once) an exit code for entry p.
void KRecordExit(KTable* t, int p, uint32_t code, bool final);

// A handle to a slot (events, semaphores, mutexes, mappings, threads).
struct KObjectHandle {
  PlatHandleObject base;
  KTable* table;
  int slot;
  uint32_t gen;
};
HANDLE KMakeHandle(KTable* t, int slot, DWORD handleKind);
// Handle kind of a slot kind.
DWORD KHandleKindOf(uint32_t kind);
// Mutexes held by this thread become abandoned (the thread is ending).
void KAbandonThreadMutexes(KTable* t, uint32_t pid, uint32_t tid);
// Counts mutexes the calling thread took/left; arranges the abandon at thread end.
void KNoteMutexTaken();
void KNoteMutexLeft();
// Backing store of a mapping slot: an open descriptor (caller closes), or -1.
int KMappingOpen(KTable* t, int slot, bool create);
// Milliseconds of the monotonic clock.
uint64_t KNowMs();
uint64_t KNowMicros();

// A handle to a process: its table entry (or -1 for a process outside the table) and identity.
struct KProcessHandle {
  PlatHandleObject base;
  KTable* table;
  int proc;
  uint32_t pid;
  uint64_t start;
};
// Whether the process behind h has ended (sets *poll when only polling can tell).
bool KProcessEnded(KProcessHandle* h, bool* poll);
// Records this program's exit code in its device process table entry (when registered).
void KRecordSelfExit(uint32_t code);
