// The platform clock behind GetTickCount, GetSystemTime, GetLocalTime and window timers:
// real time, or manual for tests, where only PlatClockAdvance moves it. Process-wide; a
// program started with the environment variable QNZ_CLOCK=manual begins on the manual clock.
#pragma once
#include "types.h"

PLAT_BEGIN_DECLS

// Switching to manual freezes the clock at its current reading; back to real resumes from
// the host clock.
PLAT_API void PlatClockSetManual(BOOL manual);
PLAT_API BOOL PlatClockIsManual(void);
// Manual mode: moves the clock on and wakes every message queue of the process, so timers
// that became due are generated. Fails in real mode.
PLAT_API BOOL PlatClockAdvance(DWORD milliseconds);
// Milliseconds of the tick clock, 64-bit.
PLAT_API ULONGLONG PlatClockTickMs(void);

PLAT_END_DECLS
