// User notifications: a registration that sets a named event when the device's network
// comes up, kept in the device-wide window table while its process lives.
#include "qnzplat/kernel.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"
#include "window/window_table.h"

namespace {

// Checks a request for a named event, stores it in a slot of the shared table, and sets the event
// when the network comes up. CeSetUserNotificationEx and CeClearUserNotification change slots
// under the table lock, while PlatWindowNetworkUp only reads names under it. Each slot carries the
// pid and start time of the process that last set it, which lets WinPurgeDead free it once that
// process has ended.
const WCHAR kNamedEventPrefix[] = u"\\\\.\\Notifications\\NamedEvents\\";

// Notification handles are small odd values, so they are never mistaken for windows.
HANDLE ToHandle(uint32_t id) { return (HANDLE)(uintptr_t)((id << 1) | 1u); }
// Id 5 becomes handle 11, and the shift drops the low bit to give 5 back.
uint32_t FromHandle(HANDLE h) { return (uint32_t)((uintptr_t)h >> 1); }

}  // namespace

HANDLE CeSetUserNotificationEx(HANDLE previous, CE_NOTIFICATION_TRIGGER* trigger, CE_USER_NOTIFICATION*) {
  if (!trigger || trigger->dwSize < CE_NOTIFICATION_TRIGGER_SIZE || !trigger->lpszApplication) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (trigger->dwType != CNT_EVENT || trigger->dwEvent != NOTIFICATION_EVENT_NET_CONNECT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  size_t prefix = WStrLen(kNamedEventPrefix);
  const WCHAR* app = trigger->lpszApplication;
  // The prefix matches in any case and must be followed by a name of 1 to 127 units, which leaves
  // room for the terminator in the slot's 128.
  if (WStrNICmp(app, kNamedEventPrefix, prefix) || !app[prefix] || WStrLen(app + prefix) >= kWinEventNameUnits) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return nullptr;
  WinNotifySlot* slot = nullptr;
  if (previous) {
    // Replacing keeps the slot's id, so the handle the caller already holds stays valid.
    for (WinNotifySlot& n : t->notifications)
      if (n.used && n.id == FromHandle(previous)) slot = &n;
    if (!slot) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else {
    WinPurgeDead(t);
    for (WinNotifySlot& n : t->notifications)
      if (!n.used) {
        slot = &n;
        break;
      }
    if (!slot) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    *slot = WinNotifySlot{};
    slot->used = 1;
    slot->id = t->nextNotify++;
    // The last id before the wrap is 0x3FFFFFFE, whose handle 0x7FFFFFFD still fits in 31 bits.
    if (t->nextNotify >= 0x3FFFFFFFu) t->nextNotify = 1;
  }
  slot->ownerPid = WinSelfPid();
  slot->ownerStart = WinSelfStart();
  slot->event = trigger->dwEvent;
  WStrCopyN(slot->eventName, app + prefix, kWinEventNameUnits);
  return ToHandle(slot->id);
}

BOOL CeClearUserNotification(HANDLE notification) {
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t || !notification) return FALSE;
  for (WinNotifySlot& n : t->notifications)
    if (n.used && n.id == FromHandle(notification)) {
      n = WinNotifySlot{};
      return TRUE;
    }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

int PlatWindowNetworkUp(void) {
  WCHAR names[kWinMaxNotifications][kWinEventNameUnits];
  int count = 0;
  {
    WinTableLock lock;
    WinTable* t = lock.table();
    if (!t) return 0;
    WinPurgeDead(t);
    // The array has one row for each slot of the table, so count cannot run past it.
    for (const WinNotifySlot& n : t->notifications)
      if (n.used && n.event == NOTIFICATION_EVENT_NET_CONNECT) WStrCopyN(names[count++], n.eventName, kWinEventNameUnits);
  }
  // Events are set outside the table lock.
  for (int i = 0; i < count; ++i) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, names[i]);
    if (!e) continue;
    SetEvent(e);
    CloseHandle(e);
  }
  return count;
}
