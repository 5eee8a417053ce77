// The device kernel table: shared memory, the robust lock, the wake word, object slots,
// the process table and liveness from open-file-description locks.
#include "kernel/ktable.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "sys/device_internal.h"
#include "qnzplat/kernel.h"

namespace {

// Keeps the object and process table that cooperating processes map from a file in the device
// folder, or a private in-memory one when there is no device. Slot and directory edits are made
// under one robust mutex in the header. Each process counts its references locally and holds one
// read lock on the slot's byte while that count is above zero, so the kernel drops the claim of a
// process that dies. Slots nobody holds are reclaimed at the last release, or later by a name
// lookup or allocation. State changes bump futex words to wake sleepers.
constexpr uint32_t kMagic = 0x4B4E5A51;  // "QZNK"
constexpr uint32_t kVersion = 4;

std::mutex g_tablesLock;
std::map<std::string, KTable*>* g_tables = nullptr;  // by device folder; never freed
KTable* g_private = nullptr;
uint32_t g_selfPid = 0;
uint64_t g_selfStart = 0;

// Must add up the same parts that Carve lays out. OpenShared also compares this sum with the file
// size to detect a table of another layout.
size_t TableBytes() {
  return sizeof(KHeader) + (size_t)kKernelSlots * sizeof(KDirEntry) + (size_t)kKernelSlots * sizeof(KSlot) +
         (size_t)kProcessSlots * sizeof(KProcess);
}

uint32_t NameHash(const char16_t* name, uint32_t len) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < len; ++i) h = (h ^ name[i]) * 16777619u;
  // Zero is reserved in the directory for unnamed slots, so a hash of zero is moved to 1.
  return h ? h : 1;
}

void InitHeader(KHeader* h) {
  memset(h, 0, sizeof *h);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  // Robust, so that the death of a lock holder is reported to the next locker instead of blocking
  // every process for good.
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->lock, &a);
  pthread_mutexattr_destroy(&a);
  h->slotCount = kKernelSlots;
  h->procCount = kProcessSlots;
  h->nextSlot = 1;
  h->nextMapId = 1;
  h->version = kVersion;
  // Stored last with release order: whoever reads the magic also sees the finished header. If
  // initialisation is cut short, the next opener finds no magic and starts over.
  __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
}

// Header, directory, slots and processes follow one another in the mapping. The pointers and
// localRefs belong to this process alone, as each process may map the table at a different
// address.
void Carve(KTable* t, void* mem) {
  t->hdr = (KHeader*)mem;
  t->index = (KDirEntry*)((char*)mem + sizeof(KHeader));
  t->slots = (KSlot*)((char*)t->index + (size_t)kKernelSlots * sizeof(KDirEntry));
  t->procs = (KProcess*)((char*)t->slots + (size_t)kKernelSlots * sizeof(KSlot));
  t->localRefs.assign(kKernelSlots, 0);
}

KTable* OpenShared(const std::string& deviceDir) {
  std::string dir = deviceDir + "/objects";
  if (PlatMakeDirs(dir) != 0) return nullptr;
  int fd = open((dir + "/kernel.tbl").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Held while the file is sized and initialised, so two processes starting together can't both
  // lay out the table.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st;
  size_t bytes = TableBytes();
  void* mem = MAP_FAILED;
  bool fresh = false;
  if (fstat(fd, &st) == 0 && (size_t)st.st_size != bytes) {
    // New, or left by a build with another layout: laid out again (zeros).
    fresh = ftruncate(fd, 0) == 0 && ftruncate(fd, (off_t)bytes) == 0;
    if (fresh) st.st_size = (off_t)bytes;
  }
  if ((size_t)st.st_size == bytes) mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Slots are touched here and there, never in order: a fault reads in just its page, not
  // the megabytes around it (a fresh table would otherwise fill the page cache with zeros
  // at its first touch).
  if (mem != MAP_FAILED) madvise(mem, bytes, MADV_RANDOM);
  if (mem != MAP_FAILED) {
    KHeader* h = (KHeader*)mem;
    if (fresh || __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kMagic || h->version != kVersion ||
        h->slotCount != kKernelSlots || h->procCount != kProcessSlots) {
      // A fresh file reads as zeros already; writing them would dirty every page of it.
      if (!fresh) memset(mem, 0, bytes);
      InitHeader(h);
    }
  }
  flock(fd, LOCK_UN);
  // The mapping stays valid without its descriptor.
  close(fd);
  if (mem == MAP_FAILED) return nullptr;
  // This descriptor stays open for as long as the table is used, since closing it would drop the
  // byte locks that prove this process's references. The locked bytes may lie past the end of the
  // file, so it needs no contents.
  int lfd = open((dir + "/kernel.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lfd < 0) {
    munmap(mem, bytes);
    return nullptr;
  }
  KTable* t = new KTable();
  Carve(t, mem);
  t->lockFd = lfd;
  t->shared = true;
  t->dir = dir;
  return t;
}

KTable* OpenPrivate() {
  size_t bytes = TableBytes();
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  // A memory file stands in for the lock file, so reference counting runs the same code for
  // private and shared tables.
  int lfd = memfd_create("qnzplat-locks", MFD_CLOEXEC);
  if (lfd < 0) {
    munmap(mem, bytes);
    return nullptr;
  }
  InitHeader((KHeader*)mem);
  KTable* t = new KTable();
  Carve(t, mem);
  t->lockFd = lfd;
  return t;
}

int SetByteLock(int fd, off_t byte, short type) {
  struct flock fl;
  // Zeroing matters beyond tidiness: open-file-description locks require l_pid to be 0.
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    // Doesn't wait on a conflict but fails at once. Read locks don't conflict with each other, so
    // many processes can hold the same byte.
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Whether any other open file description holds a lock on the byte.
bool OthersHold(int fd, off_t byte) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  // Probing with a write lock reveals read locks too, as a write lock conflicts with both kinds.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unsure: treat as held
  return fl.l_type != F_UNLCK;
}

// The local count comes first because the lock query doesn't report locks held through our own
// descriptor.
bool Held(KTable* t, int slot) { return t->localRefs[slot] > 0 || OthersHold(t->lockFd, slot); }

// Call with the table lock held and once no process references the slot. It removes a mapping's
// backing storage, then clears slot and directory entry together, since scans trust the directory.
void FreeSlot(KTable* t, int slot) {
  KSlot& s = t->slots[slot];
  if (s.kind == kKMapping && s.mapId) {
    if (t->shared) {
      char name[64];
      snprintf(name, sizeof name, "/map-%u", s.mapId);
      unlink((t->dir + name).c_str());
    } else {
      auto it = t->memfds.find(s.mapId);
      if (it != t->memfds.end()) {
        close(it->second);
        t->memfds.erase(it);
      }
    }
  }
  // The generation survives the wipe and moves on, so a reused slot can be told from its earlier
  // use.
  uint32_t gen = s.gen;
  memset(&s, 0, sizeof s);
  s.gen = gen + 1;
  t->index[slot].kind = kKFree;
  t->index[slot].nameHash = 0;
}

// Runs in the child right after fork, which copied localRefs but not a separate set of locks.
void AtForkChild() {
  g_selfPid = 0;
  g_selfStart = 0;
  if (!g_tables) return;
  // The child must hold its own references: a new open file description, re-locked.
  for (auto& kv : *g_tables) {
    KTable* t = kv.second;
    // Parent and child share one open file description after fork, so their locks would count as a
    // single holder. Opening the file again gives the child its own. Closing the inherited
    // descriptor doesn't release the parent's locks, as the parent still has it open.
    int fd = open((t->dir + "/kernel.lck").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    close(t->lockFd);
    t->lockFd = fd;
    for (uint32_t i = 0; i < kKernelSlots; ++i)
      if (t->localRefs[i]) SetByteLock(fd, i, F_RDLCK);
    // The inherited index names the parent's entry; the child has another pid and must register
    // itself.
    t->selfProc = -1;
  }
}

void RegisterAtFork() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, AtForkChild); });
}

}  // namespace

KTable* KTableCurrent() { return KTableForDir(PlatDeviceDirString()); }

KTable* KTableForDir(const std::string& dir) {
  RegisterAtFork();
  // Held across lookup and open, so two threads can't create two tables, and two sets of local
  // counts, for one folder.
  std::lock_guard<std::mutex> g(g_tablesLock);
  if (dir.empty()) {
    if (!g_private) g_private = OpenPrivate();
    if (!g_private) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return g_private;
  }
  if (!g_tables) g_tables = new std::map<std::string, KTable*>();
  auto it = g_tables->find(dir);
  if (it != g_tables->end()) return it->second;
  KTable* t = OpenShared(dir);
  // A failure isn't remembered, so the next call tries to open the table again.
  if (!t) {
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  (*g_tables)[dir] = t;
  return t;
}

void KLock(KTable* t) {
  int rc = pthread_mutex_lock(&t->hdr->lock);
  // Without marking the mutex consistent, the next unlock would make it permanently unusable.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&t->hdr->lock);  // a holder died; state edits are short
}

void KUnlock(KTable* t) { pthread_mutex_unlock(&t->hdr->lock); }

void KSignal(KTable* t) {
  // The bump precedes the waiter check: a thread about to sleep sees either the changed word or
  // gets the wake. The futex calls omit the private flag because sleepers may be in other
  // processes.
  __atomic_add_fetch(&t->hdr->seq, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&t->hdr->waiters, __ATOMIC_SEQ_CST))
    syscall(SYS_futex, &t->hdr->seq, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void KSignalSlot(KTable* t, int slot) {
  KSlot& s = t->slots[slot];
  __atomic_add_fetch(&s.wakeSeq, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&s.wakeWaiters, __ATOMIC_SEQ_CST))
    syscall(SYS_futex, &s.wakeSeq, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
  // The table's word still moves (a waiter about to sleep compares it), but its sleepers are
  // woken only when one of them waits on this object.
  __atomic_add_fetch(&t->hdr->seq, 1, __ATOMIC_SEQ_CST);
  if (s.tableWaiters && __atomic_load_n(&t->hdr->waiters, __ATOMIC_SEQ_CST))
    syscall(SYS_futex, &t->hdr->seq, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

int KFindName(KTable* t, const char16_t* name, uint32_t len) {
  if (len == 0) return -1;
  uint32_t hash = NameHash(name, len);
  // Slot 0 is skipped here and in KAllocSlot, so it is not handed out.
  for (uint32_t i = 1; i < kKernelSlots; ++i) {
    // Compares the compact directory first; a matching hash is then confirmed by length and
    // content, as different names can share a hash.
    if (t->index[i].nameHash != hash || t->index[i].kind == kKFree) continue;
    KSlot& s = t->slots[i];
    if (s.kind == kKFree || s.nameLen != len) continue;
    if (memcmp(s.name, name, len * sizeof(char16_t)) != 0) continue;
    if (Held(t, (int)i)) return (int)i;
    FreeSlot(t, (int)i);  // left by a process that died: the name is free again
  }
  return -1;
}

int KAllocSlot(KTable* t, uint32_t kind, const char16_t* name, uint32_t len) {
  if (len >= kObjectNameMax) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  int found = -1;
  // The first pass takes slots marked free, which needs no system calls. Only when there are none
  // does the second pass query locks to reclaim slots left by dead processes.
  for (int pass = 0; pass < 2 && found < 0; ++pass) {
    for (uint32_t step = 0; step < kKernelSlots; ++step) {
      // Starts after the slot taken last and wraps: if nextSlot equals kKernelSlots, the first
      // index is 0, which is skipped, and the search goes on at 1.
      uint32_t i = (t->hdr->nextSlot + step) % kKernelSlots;
      if (i == 0) continue;
      if (t->index[i].kind == kKFree) {
        found = (int)i;
        break;
      }
      if (pass == 1 && !Held(t, (int)i)) {
        FreeSlot(t, (int)i);
        found = (int)i;
        break;
      }
    }
  }
  if (found < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  t->hdr->nextSlot = (uint32_t)found + 1;
  KSlot& s = t->slots[found];
  uint32_t gen = s.gen;
  memset(&s, 0, sizeof s);
  s.gen = gen + 1;
  s.kind = kind;
  s.nameLen = len;
  if (len) memcpy(s.name, name, len * sizeof(char16_t));
  t->index[found].kind = kind;
  t->index[found].nameHash = len ? NameHash(name, len) : 0;
  // The slot is claimed before the caller unlocks; without the byte lock, another process would
  // see it as abandoned and free it.
  if (KAddRef(t, found) != 0) {
    FreeSlot(t, found);
    SetLastError(ERROR_GEN_FAILURE);
    return -1;
  }
  return found;
}

int KAddRef(KTable* t, int slot) {
  // Only the first local reference touches the file lock: two handles and a view in one process
  // make a count of 3 but one locked byte. If locking fails, the count is put back. Call with the
  // table lock held.
  if (t->localRefs[slot]++ == 0 && SetByteLock(t->lockFd, slot, F_RDLCK) != 0) {
    t->localRefs[slot]--;
    return -1;
  }
  return 0;
}

void KRelease(KTable* t, int slot) {
  // An extra release is ignored; the unsigned count would otherwise wrap to a huge value.
  if (t->localRefs[slot] == 0) return;
  if (--t->localRefs[slot] != 0) return;
  SetByteLock(t->lockFd, slot, F_UNLCK);
  // Checked after our own lock is gone. If another process still holds the byte, the slot stays
  // and that process's last release frees it.
  if (!OthersHold(t->lockFd, slot)) FreeSlot(t, slot);
}

uint32_t KSelfPid() {
  if (!g_selfPid) g_selfPid = (uint32_t)getpid();
  return g_selfPid;
}

uint32_t KSelfTid() {
  static thread_local uint32_t tid = 0;
  static thread_local uint32_t tidPid = 0;
  // The cached id is tied to the pid, because a forked child inherits the thread-local value while
  // its thread has a new id.
  if (!tid || tidPid != KSelfPid()) {
    tid = (uint32_t)syscall(SYS_gettid);
    tidPid = KSelfPid();
  }
  return tid;
}

uint64_t KSelfStart() {
  if (!g_selfStart) g_selfStart = KProcessStart(KSelfPid());
  return g_selfStart;
}

uint64_t KProcessStartTime(uint32_t pid, bool zombies) {
  if (!pid) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // Searches for the last parenthesis, since the process name in this line may itself contain
  // spaces and parentheses.
  char* p = strrchr(buf, ')');
  if (!p) return 0;
  p++;
  char state = 0;
  unsigned long long start = 0;
  // After the name: state, then 18 fields up to the start time (field 22 of the line).
  if (sscanf(p, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &state,
             &start) != 2)
    return 0;
  if (!zombies && (state == 'Z' || state == 'X' || state == 'x')) return 0;
  // Zero means the process is gone, so a real start time of zero is reported as 1.
  return start ? (uint64_t)start : 1;
}

uint64_t KProcessStart(uint32_t pid) { return KProcessStartTime(pid, false); }

bool KThreadAlive(uint32_t pid, uint32_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/task/%u", pid, tid);
  return access(path, F_OK) == 0;
}

bool KProcessAlive(KTable* t, int p) {
  KProcess& e = t->procs[p];
  if (!e.used || e.exited) return false;
  // Our own entry is settled first, as OthersHold can't see the lock this process holds itself.
  if (e.pid == KSelfPid() && e.start == KSelfStart()) return true;
  if (e.claimed) return OthersHold(t->lockFd, (off_t)kKernelSlots + p);
  // Before the process has claimed its entry there is no lock to test. Comparing the start time
  // keeps a recycled pid from passing for the old process.
  return KProcessStart(e.pid) == e.start;
}

int KClaimProcessSlot(KTable* t, uint32_t pid, uint64_t start, uint32_t parentPid) {
  int idx = -1;
  // Starting after the entry taken last spreads reuse, so the record of a recently ended process
  // tends to stay readable longer.
  for (uint32_t step = 0; step < kProcessSlots && idx < 0; ++step) {
    uint32_t i = (t->hdr->nextProc + step) % kProcessSlots;
    if (!t->procs[i].used || !KProcessAlive(t, (int)i)) idx = (int)i;
  }
  if (idx < 0) return -1;
  t->hdr->nextProc = (uint32_t)idx + 1;
  KProcess& e = t->procs[idx];
  memset(&e, 0, sizeof e);
  e.used = 1;
  e.pid = pid;
  e.start = start;
  e.parentPid = parentPid;
  return idx;
}

int KRegisterSelf(KTable* t, const char16_t* image) {
  if (t->selfProc >= 0) return t->selfProc;
  uint32_t pid = KSelfPid();
  uint64_t start = KSelfStart();
  int idx = -1;
  for (uint32_t i = 0; i < kProcessSlots; ++i) {
    KProcess& e = t->procs[i];
    // An entry with this pid and start time may already exist, made on this process's behalf; it
    // is adopted rather than duplicated.
    if (e.used && e.pid == pid && e.start == start) {
      idx = (int)i;
      break;
    }
  }
  if (idx < 0) {
    idx = KClaimProcessSlot(t, pid, start, (uint32_t)getppid());
    if (idx < 0) return -1;
  }
  KProcess& e = t->procs[idx];
  if (image && image[0]) {
    size_t n = 0;
    // Copies at most kImageNameMax - 1 units and leaves room for the terminator; longer names are
    // cut.
    while (image[n] && n + 1 < kImageNameMax) {
      e.image[n] = image[n];
      ++n;
    }
    e.image[n] = 0;
  }
  // Lock first, then set claimed: in the other order a checker could find a claimed entry without
  // a lock and take this process for dead.
  if (SetByteLock(t->lockFd, (off_t)kKernelSlots + idx, F_RDLCK) != 0) return -1;
  e.claimed = 1;
  t->selfProc = idx;
  KSignal(t);
  return idx;
}

void KRecordExit(KTable* t, int p, uint32_t code, bool final) {
  KProcess& e = t->procs[p];
  if (!e.used) return;
  // The first code wins. Recording 3 with final false and then 0 with final true leaves exit code
  // 3 and marks the entry exited.
  if (!e.hasExitCode) {
    e.hasExitCode = 1;
    e.exitCode = code;
  }
  if (final) e.exited = 1;
  KSignal(t);
}

DWORD KHandleKindOf(uint32_t kind) {
  switch (kind) {
    case kKEvent: return kHandleEvent;
    case kKSemaphore: return kHandleSemaphore;
    case kKMutex: return kHandleMutex;
    case kKMapping: return kHandleMapping;
    case kKThread: return kHandleThread;
    default: return kHandleOther;
  }
}

namespace {
// Gives back the slot reference this handle owned, which may free the slot. It takes the table
// lock, so it must not be reached with that lock held.
void CloseKObject(PlatHandleObject* self) {
  KObjectHandle* h = (KObjectHandle*)self;
  KLock(h->table);
  KRelease(h->table, h->slot);
  KUnlock(h->table);
  delete h;
}

PlatHandleObject* DupKObject(PlatHandleObject* self) {
  KObjectHandle* h = (KObjectHandle*)self;
  KLock(h->table);
  // The copy needs its own reference, because CloseKObject will release one for each handle
  // object.
  int rc = KAddRef(h->table, h->slot);
  KUnlock(h->table);
  if (rc != 0) return nullptr;
  KObjectHandle* d = new KObjectHandle(*h);
  return &d->base;
}
}  // namespace

// Takes over one reference the caller already holds on the slot, even on failure, when it is
// released here. Call it without the table lock.
HANDLE KMakeHandle(KTable* t, int slot, DWORD handleKind) {
  KObjectHandle* h = new KObjectHandle();
  h->base.kind = handleKind;
  h->base.close = CloseKObject;
  h->base.duplicate = DupKObject;
  h->table = t;
  h->slot = slot;
  h->gen = t->slots[slot].gen;
  HANDLE v = PlatHandleAlloc(&h->base);
  if (!v) {
    h->base.refs = 1;
    CloseKObject(&h->base);  // gives the reference back
  }
  return v;
}

void KAbandonThreadMutexes(KTable* t, uint32_t pid, uint32_t tid) {
  for (uint32_t i = 1; i < kKernelSlots; ++i) {
    if (t->index[i].kind != kKMutex) continue;
    KSlot& s = t->slots[i];
    if (s.ownerTid == tid && s.ownerPid == pid) {
      s.ownerTid = 0;
      s.ownerPid = 0;
      s.ownerStart = 0;
      // The owner fields are cleared whatever the recursion depth, so the next taker starts
      // afresh, and the signal lets waiters notice the abandoned flag.
      s.recursion = 0;
      s.abandoned = 1;
      KSignalSlot(t, (int)i);
    }
  }
}

namespace {
thread_local int t_ownedMutexes = 0;
pthread_key_t g_mutexKey;
std::once_flag g_mutexKeyOnce;

void AbandonAtThreadEnd(void*) {
  // Every table this thread may have used: the current device's and the private one.
  std::lock_guard<std::mutex> g(g_tablesLock);
  // The tables lock is taken before each table's lock here. Code that took them the other way
  // round could deadlock with an ending thread.
  auto one = [](KTable* t) {
    if (!t) return;
    KLock(t);
    KAbandonThreadMutexes(t, KSelfPid(), KSelfTid());
    KUnlock(t);
  };
  one(g_private);
  if (g_tables)
    for (auto& kv : *g_tables) one(kv.second);
}
}  // namespace

void KNoteMutexTaken() {
  if (t_ownedMutexes++ == 0) {
    std::call_once(g_mutexKeyOnce, [] { pthread_key_create(&g_mutexKey, AbandonAtThreadEnd); });
    // The value only has to be non-null: pthreads runs the key's destructor at thread end just for
    // such values.
    pthread_setspecific(g_mutexKey, (void*)1);
  }
}

void KNoteMutexLeft() {
  // Back at zero the value is cleared, so a thread that owns no mutex ends without scanning the
  // tables.
  if (t_ownedMutexes > 0 && --t_ownedMutexes == 0) pthread_setspecific(g_mutexKey, nullptr);
}

// Reads the slot's mapId and, when creating, its size, so both must be set first.
int KMappingOpen(KTable* t, int slot, bool create) {
  KSlot& s = t->slots[slot];
  if (!t->shared) {
    if (create) {
      int fd = memfd_create("qnzplat-mapping", MFD_CLOEXEC);
      if (fd < 0) return -1;
      if (ftruncate(fd, (off_t)s.size) != 0) {
        close(fd);
        return -1;
      }
      t->memfds[s.mapId] = fd;
    }
    auto it = t->memfds.find(s.mapId);
    // Hands out a duplicate, so the caller can close it while the table keeps the original for
    // later views.
    return it == t->memfds.end() ? -1 : dup(it->second);
  }
  char name[64];
  snprintf(name, sizeof name, "/map-%u", s.mapId);
  std::string path = t->dir + name;
  // Truncating on create discards an old file of the same number, which can exist because a table
  // laid out again restarts its ids at 1.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0666);
  if (fd < 0) return -1;
  if (create && ftruncate(fd, (off_t)s.size) != 0) {  // a new file reads as zeros
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  return fd;
}

uint64_t KNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 5,700,000 ns give 2005 ms; the fraction is dropped. The monotonic clock isn't moved by
  // changes to the wall clock, which suits timeouts.
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t KNowMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}
