// The event server: shared objects, posting, the server instance and the exclusion list.
#include "event_server.h"

#include <string.h>

#include <mutex>
#include <new>

#include "event_ring.h"
#include "fsfilter_limits.h"
#include "support/byte_order.h"

namespace fsf {
namespace {

// Sets up the named objects shared between processes (area, side area, mutex, data event), carries
// events through them and answers who is excluded from scanning. EventServerCreate must succeed
// before the rest has an effect: the other calls test g.ready first. Post pushes a record and sets
// the data event; the server object pops records and resets the event once the ring gives none.
// GetServerInstance writes the exclusion list, the holder and the active flag, and
// ReleaseServerInstance takes them back. The ring, the volume table and the list are worked on
// under the area mutex, taken through AreaLock.
struct Shared {
  HANDLE mutex = nullptr;
  HANDLE dataEvent = nullptr;
  AreaView area;
  uint8_t* side = nullptr;
  bool ready = false;
};

Shared g;
std::mutex gSetup;

// An abandoned mutex still passes to the waiter, so it counts as obtained and must be released
// like any other. Treating it as a failure would leave it owned by this thread.
bool Obtained(DWORD w) { return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED; }

// Holds the area mutex for a scope. The wait can time out, so callers must ask held() before
// touching the area; the destructor releases only what was obtained.
class AreaLock {
 public:
  explicit AreaLock(DWORD ms) : held_(g.mutex && Obtained(WaitForSingleObject(g.mutex, ms))) {}
  ~AreaLock() {
    if (held_) ReleaseMutex(g.mutex);
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

// Maps an existing object and answers its view when it holds at least `need` bytes.
uint8_t* MapAtLeast(HANDLE mapping, uint64_t need) {
  // The size is cast to a DWORD below: 0x100000000 would become 0, which asks for a view of the
  // whole object instead of failing.
  if (need > 0xFFFFFFFFu) return nullptr;
  return static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, (DWORD)need));
}

// Maps the area: a new one is laid out with our slot count; an existing one keeps its own,
// checked against the object's size (a view is always the whole object).
bool MapArea(uint32_t slots) {
  const uint64_t bytes = AreaBytes(slots);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, (DWORD)bytes, FSF_AREA_NAME);
  if (!mapping) return false;
  // Must be read right after the create call, before another call replaces the last error. The
  // caller holds the area mutex, so an object that existed already is not still being laid out by
  // its creator.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  bool ok = false;
  if (!existed) {
    uint8_t* view = MapAtLeast(mapping, bytes);
    g.area = AreaView{view, bytes, slots};
    ok = view && AreaLayout(g.area);
  } else if (uint8_t* head = MapAtLeast(mapping, kAreaHeaderBytes)) {
    // The header fits; the count it names must fit the object as well.
    const uint32_t theirs = LoadLe32(head + kOffSlots);
    // The count is not yet checked here, but the 64-bit size cannot wrap. The range test on the
    // next line comes before any mapping of that size.
    const uint64_t need = AreaBytes(theirs);
    uint8_t* whole = theirs >= kSlotsMin && theirs <= kSlotsMax ? MapAtLeast(mapping, need) : nullptr;
    // The count is read again through the full view and must match the first reading, so the slots
    // and bytes kept in g.area belong together.
    if (whole && AreaCheckedSlots(whole, need) == theirs) {
      g.area = AreaView{whole, need, theirs};
      ok = true;
    } else if (whole) {
      UnmapViewOfFile(whole);
    }
    UnmapViewOfFile(head);
  }
  // Reached with a base set when a new area was mapped but its layout failed; the branch for an
  // existing area fills g.area only on success.
  if (!ok && g.area.base) UnmapViewOfFile(g.area.base);
  if (!ok) g.area = AreaView{};
  // The mapped view keeps the object alive, so the handle is not needed after this.
  CloseHandle(mapping);
  return ok;
}

bool MapSide() {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSideBytes, FSF_SIDE_NAME);
  if (!mapping) return false;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  g.side = MapAtLeast(mapping, kSideBytes);
  CloseHandle(mapping);
  if (!g.side) return false;
  // A side area without the magic is treated like a new one. The magic is stored after the
  // zeroing, so it marks an area whose entries start out empty.
  if (!existed || LoadLe32(g.side + kSideOffMagic) != kSideMagic) {
    memset(g.side, 0, kSideBytes);
    StoreLe32(g.side + kSideOffMagic, kSideMagic);
  }
  return true;
}

// An entry is the process id at +0, a zeroed filler at +4 and the 64-bit start time at +8.
// SetSideIdentity writes the same layout, and the two must change together.
PLAT_PROCESS_IDENTITY SideIdentity(uint32_t off) {
  PLAT_PROCESS_IDENTITY id{};
  id.pid = LoadLe32(g.side + off);
  id.startTime = LoadLe64(g.side + off + 8);
  return id;
}

void SetSideIdentity(uint32_t off, const PLAT_PROCESS_IDENTITY& id) {
  StoreLe32(g.side + off, id.pid);
  StoreLe32(g.side + off + 4, 0);
  StoreLe64(g.side + off + 8, id.startTime);
}

// Ids are reused after a process ends, so the start time must match too. Id 0 marks an empty entry
// and equals nothing, not even another empty one.
bool Same(const PLAT_PROCESS_IDENTITY& a, const PLAT_PROCESS_IDENTITY& b) {
  return a.pid != 0 && a.pid == b.pid && a.startTime == b.startTime;
}

// False as well when the id now belongs to a later process, since its start time differs from the
// stored one.
bool Alive(const PLAT_PROCESS_IDENTITY& id) {
  PLAT_PROCESS_IDENTITY now{};
  return id.pid != 0 && PlatGetProcessIdentity(id.pid, &now) && now.startTime == id.startTime;
}

int Post(const uint8_t* record) {
  if (!g.ready) return 0;
  AreaLock lock(kPostWaitMs);
  if (!lock.held()) {
    // Allowed without the mutex because the dropped count is changed with interlocked operations.
    RingCountDropped(g.area);
    return 0;
  }
  const int stored = RingPush(g.area, record);
  // Set while the mutex is still held. Otherwise a reader could empty the ring and reset the event
  // between push and set, leaving it signalled with nothing waiting.
  if (stored) SetEvent(g.dataEvent);
  return stored;
}

// --- the server object ---

int ServerGetNextEvent(FSHookEventServer*, OnAccessEventRecord* out) {
  if (!g.ready || !out) return 0;
  AreaLock lock(kMutexWaitMs);
  if (!lock.held()) return 0;
  if (!RingPop(g.area, reinterpret_cast<uint8_t*>(out))) {
    // The event is manual-reset and stays set while records wait. With two records, the first two
    // calls return 1 and leave it set; the third finds the ring empty and resets it. Doing so
    // under the mutex keeps a concurrent post's signal from being lost.
    ResetEvent(g.dataEvent);
    return 0;
  }
  return 1;
}

// The caller gets a handle of its own to close; g.dataEvent stays open for posting.
HANDLE ServerGetEventHandle(FSHookEventServer*) {
  HANDLE dup = nullptr;
  if (!g.ready || !DuplicateHandle(GetCurrentProcess(), g.dataEvent, GetCurrentProcess(), &dup, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS))
    return nullptr;
  return dup;
}

int ServerIsVolumeHooked(FSHookEventServer*, const WCHAR* volume) {
  if (!g.ready || !volume) return 0;
  AreaLock lock(kMutexWaitMs);
  return lock.held() && VolumeTableContains(g.area, volume) ? 1 : 0;
}

// Remembers which identities run the engine server's image.
struct ImageCache {
  std::mutex lock;
  PLAT_PROCESS_IDENTITY who[kImageCacheEntries] = {};
  bool engine[kImageCacheEntries] = {};
  // The entry to overwrite next. It runs round the table, so a full cache loses its oldest entry
  // first.
  uint32_t next = 0;
};
ImageCache gImages;

// Finds the image name by walking a process snapshot. The name is cut to the buffer and
// terminated, so units must be at least 1.
bool ImageOf(DWORD pid, WCHAR* out, size_t units) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPNOHEAPS, 0);
  if (!snap || snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W e{};
  // The size must be set before the first Process32FirstW call, which fails without it.
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e)) {
    if (e.th32ProcessID != pid) continue;
    WStrCopyN(out, e.szExeFile, units);
    out[units - 1] = 0;
    found = true;
  }
  CloseToolhelp32Snapshot(snap);
  return found;
}

}  // namespace

bool ReadProductDword(const WCHAR* name, DWORD* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FSF_PRODUCT_KEY, 0, 0, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, v = 0, size = sizeof v;
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(key);
  // A value of another type or length counts as missing, and *out is then left untouched.
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof v) return false;
  *out = v;
  return true;
}

int EventServerCreate() {
  std::lock_guard<std::mutex> once(gSetup);
  if (g.ready) return 0;
  g.mutex = CreateMutexW(nullptr, FALSE, FSF_AREA_MUTEX_NAME);
  if (!g.mutex) return -1;
  // Held over the whole set-up, so that two processes starting together do not both lay out the
  // area or clear the side area.
  if (!Obtained(WaitForSingleObject(g.mutex, kMutexWaitMs))) {
    CloseHandle(g.mutex);
    g.mutex = nullptr;
    return -1;
  }
  DWORD configured = 0;
  const bool present = ReadProductDword(FSF_VALUE_SLOTS, &configured);
  bool ok = MapArea(ClampSlots(configured, present));
  if (ok) {
    // Manual-reset and initially not signalled. An event that exists already under this name is
    // opened with its present state.
    g.dataEvent = CreateEventW(nullptr, TRUE, FALSE, FSF_DATA_EVENT_NAME);
    ok = g.dataEvent != nullptr && MapSide();
  }
  // Undoes whatever part succeeded while the mutex is still held; the mutex itself is released and
  // closed afterwards.
  if (!ok) {
    if (g.area.base) UnmapViewOfFile(g.area.base);
    if (g.side) UnmapViewOfFile(g.side);
    if (g.dataEvent) CloseHandle(g.dataEvent);
    g.area = AreaView{};
    g.side = nullptr;
    g.dataEvent = nullptr;
  }
  ReleaseMutex(g.mutex);
  if (!ok) {
    CloseHandle(g.mutex);
    g.mutex = nullptr;
    return -1;
  }
  g.ready = true;
  return 0;
}

void EventServerDestroy() {
  std::lock_guard<std::mutex> once(gSetup);
  if (!g.ready) return;
  // If the mutex cannot be had in time, everything stays mapped and ready, as if the call had not
  // been made.
  if (!Obtained(WaitForSingleObject(g.mutex, kMutexWaitMs))) return;
  g.ready = false;
  CloseHandle(g.dataEvent);
  UnmapViewOfFile(g.area.base);
  UnmapViewOfFile(g.side);
  // Kept aside because resetting g clears its handle, which is still needed for the release and
  // the close.
  HANDLE mutex = g.mutex;
  g = Shared();
  g.mutex = mutex;
  ReleaseMutex(g.mutex);
  CloseHandle(g.mutex);
  g.mutex = nullptr;
}

bool EventServerIsActive() {
  if (!g.ready || g.area.base[kOffActive] == 0) return false;
  // A holder that died without releasing (killed) leaves the flag set: it no longer counts.
  // A live holder is looked up again at most every kHolderRecheckMs: until then a holder
  // that just died still counts, which only keeps scanning on a little longer.
  const PLAT_PROCESS_IDENTITY holder = SideIdentity(kSideOffHolderPid);
  static std::mutex lock;
  static PLAT_PROCESS_IDENTITY seen{};
  static DWORD seenAt = 0;
  const DWORD now = GetTickCount();
  {
    std::lock_guard<std::mutex> l(lock);
    // The unsigned difference survives the tick counter's wrap: seenAt 0xFFFFFFFB and now 5 give
    // 10 ms. A new holder differs from seen and is looked up at once.
    if (Same(seen, holder) && now - seenAt < kHolderRecheckMs) return true;
  }
  if (!Alive(holder)) return false;
  std::lock_guard<std::mutex> l(lock);
  seen = holder;
  seenAt = now;
  return true;
}

int PostStatusEvent(uint32_t status, uint32_t value) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  uint8_t record[kRecordBytes];
  RecordBuildStatus(record, now, status, value);
  return Post(record);
}

int PostDetectionEvent(const WCHAR* fullName, uint32_t process) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  uint8_t record[kRecordBytes];
  RecordBuildRefused(record, now, fullName, process);
  return Post(record);
}

// Entry i of the id list and entry i of the side identities describe the same process. The id is
// compared first, then the full identity, so a reused id is not taken as excluded. A mutex timeout
// answers false.
bool IsExcludedProcess(const PLAT_PROCESS_IDENTITY& who) {
  if (!g.ready) return false;
  AreaLock lock(kMutexWaitMs);
  if (!lock.held()) return false;
  const uint32_t n = ExcludedCount(g.area);
  for (uint32_t i = 0; i < n; ++i) {
    if (ExcludedAt(g.area, i) != who.pid) continue;
    if (Same(SideIdentity(kSideOffExcluded + i * kSideEntryBytes), who)) return true;
  }
  return false;
}

bool IsEngineServerProcess(const PLAT_PROCESS_IDENTITY& who) {
  if (who.pid == 0) return false;
  {
    std::lock_guard<std::mutex> l(gImages.lock);
    for (uint32_t i = 0; i < kImageCacheEntries; ++i)
      if (Same(gImages.who[i], who)) return gImages.engine[i];
  }
  WCHAR image[MAX_PATH];
  // A failed look-up answers false and is not cached, so the next call tries again.
  if (!ImageOf(who.pid, image, MAX_PATH)) return false;
  const bool engine = WStrICmp(image, FSF_ENGINE_SERVER_IMAGE) == 0;
  // The snapshot entry belongs to this identity only while the same process still runs.
  if (!Alive(who)) return engine;
  // The cache lock is not held during the snapshot, so two threads may look up the same process
  // and store it twice; both entries are then found by the same comparison.
  std::lock_guard<std::mutex> l(gImages.lock);
  gImages.who[gImages.next] = who;
  gImages.engine[gImages.next] = engine;
  gImages.next = (gImages.next + 1) % kImageCacheEntries;
  return engine;
}

bool FindProcessByName(const WCHAR* image, PLAT_PROCESS_IDENTITY* found) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPNOHEAPS, 0);
  if (!snap || snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  bool ok = false;
  for (BOOL more = Process32FirstW(snap, &e); more && !ok; more = Process32NextW(snap, &e)) {
    if (WStrICmp(e.szExeFile, image) != 0) continue;
    // A match whose identity cannot be read does not end the search; the next process with the
    // same image is tried.
    ok = PlatGetProcessIdentity(e.th32ProcessID, found) != FALSE;
  }
  CloseToolhelp32Snapshot(snap);
  return ok;
}

int VolumeTableRegisterShared(const WCHAR* name) {
  if (!g.ready) return -1;
  AreaLock lock(kMutexWaitMs);
  return lock.held() ? VolumeTableRegister(g.area, name) : -1;
}

void VolumeTableUnregisterShared(int slot) {
  if (!g.ready) return;
  AreaLock lock(kMutexWaitMs);
  if (lock.held()) VolumeTableUnregister(g.area, slot);
}

uint32_t VerdictEpoch() {
  // Adding 0 makes this an atomic read of the counter the other processes increment.
  return g.ready ? (uint32_t)InterlockedExchangeAdd(reinterpret_cast<LONG volatile*>(g.side + kSideOffEpoch), 0) : 0;
}

void BumpVerdictEpoch() {
  if (g.ready) InterlockedIncrement(reinterpret_cast<LONG volatile*>(g.side + kSideOffEpoch));
}

// The processes are looked up before the mutex is taken, so posting is not held up by the
// snapshots. The caller hands the object back to ReleaseServerInstance.
FSHookEventServer* GetServerInstance() {
  if (!g.ready) return nullptr;
  auto* server = new (std::nothrow) FSHookEventServer{ServerGetNextEvent, ServerGetEventHandle, ServerIsVolumeHooked};
  if (!server) return nullptr;
  PLAT_PROCESS_IDENTITY ids[kExcludedMax] = {};
  uint32_t n = 0;
  PlatGetCurrentProcessIdentity(&ids[n++]);
  // n grows only for a process worth listing. If the service is the caller itself, n stays 1 and
  // the engine server's look-up reuses ids[1]. Up to ids[2] may be written, so kExcludedMax must
  // be at least 3.
  if (FindProcessByName(FSF_SERVICE_IMAGE, &ids[n]) && !Same(ids[n], ids[0])) ++n;
  if (FindProcessByName(FSF_ENGINE_SERVER_IMAGE, &ids[n])) ++n;
  AreaLock lock(kMutexWaitMs);
  if (!lock.held()) {
    delete server;
    return nullptr;
  }
  // The list is replaced whole; it holds ids and identities only, no handles to leak.
  uint32_t pids[kExcludedMax] = {};
  for (uint32_t i = 0; i < kExcludedMax; ++i) {
    // Entries from n on are cleared rather than skipped, so no identity of an earlier, longer list
    // stays behind.
    pids[i] = i < n ? ids[i].pid : 0;
    SetSideIdentity(kSideOffExcluded + i * kSideEntryBytes, i < n ? ids[i] : PLAT_PROCESS_IDENTITY{});
  }
  ExcludedSet(g.area, pids, n);
  // The holder goes in before the flag: EventServerIsActive reads both without the mutex, and a
  // flag without a living holder counts as inactive.
  SetSideIdentity(kSideOffHolderPid, ids[0]);
  g.area.base[kOffActive] = 1;
  return server;
}

void ReleaseServerInstance(FSHookEventServer* server) {
  if (!server) return;
  if (g.ready) {
    PLAT_PROCESS_IDENTITY me{};
    PlatGetCurrentProcessIdentity(&me);
    AreaLock lock(kMutexWaitMs);
    if (lock.held()) {
      g.area.base[kOffActive] = 0;
      // Only the holder's release empties the list; every entry goes with it.
      if (Same(SideIdentity(kSideOffHolderPid), me)) {
        ExcludedSet(g.area, nullptr, 0);
        for (uint32_t i = 0; i < kExcludedMax; ++i)
          SetSideIdentity(kSideOffExcluded + i * kSideEntryBytes, PLAT_PROCESS_IDENTITY{});
        SetSideIdentity(kSideOffHolderPid, PLAT_PROCESS_IDENTITY{});
      }
    }
  }
  delete server;
}

}  // namespace fsf
