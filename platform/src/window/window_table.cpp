// The device-wide window table: mapping and lock, reached once per process and kept open
// for the process's life; purging what ended processes left behind.
#include "window/window_table.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qnzplat/device.h"
#include "qnzplat/kernel.h"
#include "qnzplat/process.h"
#include "qnzplat/wstr.h"
#include "window/window_local.h"

namespace {

// Gives the process access to the shared table and clears out what ended processes and threads
// leave in it. Constructing a WinTableLock opens the mapping if needed, waits for the named mutex
// and stamps a new table, and its destructor releases the mutex. Functions that take a WinTable
// pointer rely on the caller holding that lock. A message whose sender still waits is marked
// abandoned rather than freed, because the sender has yet to look at it.
constexpr uint32_t kWinTableMagic = 0x51574E31;  // "QWN1"
const WCHAR kTableName[] = u"QnzWindowTable";
const WCHAR kLockName[] = u"QnzWindowTableLock";

std::mutex g_openLock;
HANDLE g_mapping = nullptr;
HANDLE g_mutex = nullptr;
WinTable* g_table = nullptr;
std::string g_tableDevice;
std::atomic<uint32_t> g_generation{1};

WinTable* OpenTable() {
  std::lock_guard<std::mutex> guard(g_openLock);
  // A process that attaches to another device (tests do) reaches that device's table.
  const char* dir = PlatDeviceDir();
  std::string device = dir ? dir : "";
  if (g_table && device == g_tableDevice) return g_table;
  // Both names are the same for every device, so the old view and handles must be dropped here, or
  // the null tests below would keep them in use.
  if (g_table) {
    UnmapViewOfFile(g_table);
    CloseHandle(g_mapping);
    CloseHandle(g_mutex);
    g_table = nullptr;
    g_mapping = g_mutex = nullptr;
    ++g_generation;
  }
  g_tableDevice = device;
  if (!g_mutex) g_mutex = CreateMutexW(nullptr, FALSE, kLockName);
  if (!g_mutex) return nullptr;
  if (!g_mapping)
    g_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, (DWORD)sizeof(WinTable),
                                   kTableName);
  if (!g_mapping) return nullptr;
  g_table = (WinTable*)MapViewOfFile(g_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  return g_table;
}

}  // namespace

uint32_t WinTableGeneration() {
  // Opening first lets a change of device be noticed before the counter is read.
  OpenTable();
  return g_generation;
}

WinTableLock::WinTableLock() : table_(OpenTable()) {
  if (!table_) return;
  DWORD w = WaitForSingleObject(g_mutex, INFINITE);
  // An abandoned mutex is still acquired, its last holder having ended without releasing it. On
  // any other result table_ becomes null, which also stops the destructor from releasing a mutex
  // that was not taken.
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
    table_ = nullptr;
    return;
  }
  if (table_->magic != kWinTableMagic) {
    // A new mapping is zero-filled; the first user stamps it.
    table_->magic = kWinTableMagic;
    table_->nextSerial = 1;
    table_->nextNotify = 1;
    table_->nextSeq = 1;
  }
}

WinTableLock::~WinTableLock() {
  if (table_) ReleaseMutex(g_mutex);
}

WinSlot* WinFind(WinTable* t, uint32_t hwnd) {
  if (!t || hwnd == 0 || (hwnd & 1)) return nullptr;
  for (WinSlot& w : t->windows)
    if (w.used && w.hwnd == hwnd) return &w;
  return nullptr;
}

bool WinOwnerAlive(uint32_t pid, uint64_t start) {
  if (pid == WinSelfPid()) return true;
  PLAT_PROCESS_IDENTITY id;
  // The start time tells the recorded process from a later one that was given the same pid.
  return PlatGetProcessIdentity(pid, &id) && id.startTime == start;
}

uint32_t WinSelfPid() {
  PLAT_PROCESS_IDENTITY id;
  PlatGetCurrentProcessIdentity(&id);
  return id.pid;
}

uint64_t WinSelfStart() {
  PLAT_PROCESS_IDENTITY id;
  PlatGetCurrentProcessIdentity(&id);
  return id.startTime;
}

void WinPurgeDead(WinTable* t) {
  if (!t) return;
  for (WinSlot& w : t->windows) {
    if (!w.used || WinOwnerAlive(w.ownerPid, w.ownerStart)) continue;
    if (t->foreground == w.hwnd) t->foreground = 0;
    for (WinMsgSlot& m : t->messages)
      if (m.state != kMsgFree && m.hwnd == w.hwnd && m.targetPid == w.ownerPid) {
        // A finished message is left as it is, since its result is waiting for the sender to
        // collect.
        if (m.sent && (m.state == kMsgQueued || m.state == kMsgTaken)) {
          m.state = kMsgAbandoned;  // the sender frees it
        } else if (!m.sent) {
          m.state = kMsgFree;
        }
      }
    w = WinSlot{};
  }
  // Nobody is left to collect these results. This runs after the window pass, so a message just
  // marked abandoned is freed in the same call if its sender has ended too.
  for (WinMsgSlot& m : t->messages)
    if (m.state != kMsgFree && m.sent && !WinOwnerAlive(m.senderPid, m.senderStart)) m = WinMsgSlot{};
  for (WinNotifySlot& n : t->notifications)
    if (n.used && !WinOwnerAlive(n.ownerPid, n.ownerStart)) n = WinNotifySlot{};
}

void WinThreadGone(uint32_t pid, uint32_t tid) {
  std::vector<uint32_t> gone;
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return;
  for (WinSlot& w : t->windows)
    if (w.used && w.ownerPid == pid && w.ownerTid == tid) {
      if (t->foreground == w.hwnd) t->foreground = 0;
      gone.push_back(w.hwnd);
      w = WinSlot{};
    }
  // This takes the window map's lock while the table lock is held, so code holding the map's lock
  // must not ask for the table.
  for (uint32_t h : gone) WinLocalForget(h);
  for (WinMsgSlot& m : t->messages) {
    if (m.state == kMsgFree || m.targetPid != pid || m.targetTid != tid) continue;
    if (m.sent) {
      m.result = 0;
      m.state = kMsgAbandoned;
      WinWakeThread(m.senderPid, m.senderTid);
    } else {
      m = WinMsgSlot{};
    }
  }
}

void WinQueueEventName(uint32_t pid, uint32_t tid, WCHAR* out, size_t units) {
  WStrFormat(out, units, u"QnzMsgQueue.%u.%u", (unsigned)pid, (unsigned)tid);
}

void WinWakeThread(uint32_t pid, uint32_t tid) {
  WCHAR name[64];
  WinQueueEventName(pid, tid, name, 64);
  // Opening an event that already exists sets the last error even on success, so the caller's
  // value is saved and put back.
  DWORD saved = GetLastError();
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
  if (e) {
    SetEvent(e);
    CloseHandle(e);
  }
  SetLastError(saved);
}
