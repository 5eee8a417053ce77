// Events and the single-instance test of the service: manual-reset events, named or not,
// and the mutex that only the first instance of a program keeps.
#pragma once
#include "qnzplat/kernel.h"

// Manual reset, not signalled; with a name an existing event is opened. Null on failure.
HANDLE EventCreateNamed(const WCHAR* name);
void EventSet(HANDLE event);
void EventReset(HANDLE event);
bool EventSetChecked(HANDLE event);
bool EventResetChecked(HANDLE event);
void HandleClose(HANDLE handle);
// 1 when another instance holds the mutex (the handle is closed again); 0 when this process
// now owns it (kept until the process ends).
int AcquireSingleInstanceMutex(const WCHAR* name);
