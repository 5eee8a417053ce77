// Events and the single-instance mutex.
#include "util/app_events.h"

HANDLE EventCreateNamed(const WCHAR* name) { return CreateEventW(nullptr, TRUE, FALSE, name); }

void EventSet(HANDLE event) { EventModify(event, EVENT_SET); }

void EventReset(HANDLE event) { EventModify(event, EVENT_RESET); }

bool EventSetChecked(HANDLE event) { return EventModify(event, EVENT_SET) != FALSE; }

bool EventResetChecked(HANDLE event) { return EventModify(event, EVENT_RESET) != FALSE; }

void HandleClose(HANDLE handle) { CloseHandle(handle); }

int AcquireSingleInstanceMutex(const WCHAR* name) {
  HANDLE m = CreateMutexW(nullptr, TRUE, name);
  if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return 1;
  }
  // Held (owned) for the life of the process: the system releases it at exit.
  return 0;
}
