// The device-wide window table: windows, queued messages of every thread and the user
// notifications, in one named mapping under one named mutex, shared by the processes of the
// device. Window procedures and extra words stay in the owning process.
#pragma once
#include <stdint.h>

#include "qnzplat/window.h"
#include "window/window_limits.h"

struct WinSlot {
  uint32_t used;
  uint32_t hwnd;
  uint32_t ownerPid;
  uint32_t ownerTid;
  uint64_t ownerStart;
  uint32_t parent;  // child windows only
  uint32_t owner;   // top-level windows made with a parent handle
  uint32_t visible;
  uint32_t minimized;
  uint32_t serial;  // creation order
  uint64_t z;       // top-level stacking: higher is nearer the front
  WCHAR className[kWinClassUnits];
  WCHAR title[kWinTitleUnits];
};

enum WinMsgState : uint32_t { kMsgFree = 0, kMsgQueued = 1, kMsgTaken = 2, kMsgDone = 3, kMsgAbandoned = 4 };

struct WinMsgSlot {
  uint32_t state;
  uint32_t sent;  // 1: a sender waits for the result
  uint32_t targetPid;
  uint32_t targetTid;
  uint32_t senderPid;
  uint32_t senderTid;
  uint64_t senderStart;
  uint32_t hwnd;
  uint32_t message;
  uint64_t seq;  // order of posting
  int64_t wParam;
  int64_t lParam;
  int64_t result;
  uint32_t time;
};

struct WinNotifySlot {
  uint32_t used;
  uint32_t id;
  uint32_t ownerPid;
  uint64_t ownerStart;
  uint32_t event;
  WCHAR eventName[kWinEventNameUnits];
};

struct WinTable {
  uint32_t magic;
  uint32_t foreground;
  uint32_t nextSerial;
  uint32_t nextNotify;
  uint64_t nextSeq;
  uint64_t nextZ;
  int32_t screenW;  // 0 until the screen is first turned: the default size
  int32_t screenH;
  WinSlot windows[kWinMaxWindows];
  WinMsgSlot messages[kWinMaxMessages];
  WinNotifySlot notifications[kWinMaxNotifications];
};

// Holds the table lock for its scope; table() is null when the table cannot be reached.
class WinTableLock {
 public:
  WinTableLock();
  ~WinTableLock();
  WinTableLock(const WinTableLock&) = delete;
  WinTableLock& operator=(const WinTableLock&) = delete;
  WinTable* table() const { return table_; }

 private:
  WinTable* table_;
};

// Changes when the process moved to another device's table.
uint32_t WinTableGeneration();
// The slot of a live window, or null.
WinSlot* WinFind(WinTable* t, uint32_t hwnd);
// Whether the process (pid, start) still runs.
bool WinOwnerAlive(uint32_t pid, uint64_t start);
// Frees windows, messages and notifications of processes that ended, and sent messages whose
// sender ended.
void WinPurgeDead(WinTable* t);
// A thread that ends: its windows go, its posted messages are dropped and its senders let go.
void WinThreadGone(uint32_t pid, uint32_t tid);
// This process's identity.
uint32_t WinSelfPid();
uint64_t WinSelfStart();
// Name of a thread's queue wake event: "QnzMsgQueue.PID.TID".
void WinQueueEventName(uint32_t pid, uint32_t tid, WCHAR* out, size_t units);
// Sets the wake event of a thread's queue (opened by name).
void WinWakeThread(uint32_t pid, uint32_t tid);
