// The platform clock's readings for the time calls of the layer.
#pragma once
#include <time.h>

// The wall clock as the device sees it before its offset: the host's, or the manual one.
void PlatClockWall(struct timespec* ts);
// Real milliseconds, whatever the mode (waits are real).
unsigned long long PlatClockRealMs(void);
