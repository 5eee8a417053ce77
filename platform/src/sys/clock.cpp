// The switchable platform clock: real time, or manual (frozen, moved on by the harness),
// under GetTickCount, the system time and window timers.
#include "qnzplat/clock.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "sys/clock_internal.h"
#include "window/window_local.h"

namespace {

std::mutex g_lock;
bool g_manual = false;
bool g_started = false;
unsigned long long g_tickMs = 0;      // manual tick reading
struct timespec g_wall {0, 0};        // manual wall reading

unsigned long long MonoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (unsigned long long)ts.tv_sec * 1000u + (unsigned long long)ts.tv_nsec / 1000000u;
}

// A program started with QNZ_CLOCK=manual (a harness run) begins on the manual clock.
void StartLocked() {
  if (g_started) return;
  g_started = true;
  const char* mode = getenv("QNZ_CLOCK");
  if (mode && !strcmp(mode, "manual")) {
    g_manual = true;
    g_tickMs = MonoMs();
    clock_gettime(CLOCK_REALTIME, &g_wall);
  }
}

}  // namespace

unsigned long long PlatClockRealMs(void) { return MonoMs(); }

void PlatClockWall(struct timespec* ts) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    StartLocked();
    if (g_manual) {
      *ts = g_wall;
      return;
    }
  }
  clock_gettime(CLOCK_REALTIME, ts);
}

void PlatClockSetManual(BOOL manual) {
  std::lock_guard<std::mutex> g(g_lock);
  StartLocked();
  if ((bool)manual == g_manual) return;
  if (manual) {
    g_tickMs = MonoMs();
    clock_gettime(CLOCK_REALTIME, &g_wall);
  }
  g_manual = manual != FALSE;
}

BOOL PlatClockIsManual(void) {
  std::lock_guard<std::mutex> g(g_lock);
  StartLocked();
  return g_manual ? TRUE : FALSE;
}

BOOL PlatClockAdvance(DWORD milliseconds) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    StartLocked();
    if (!g_manual) return FALSE;
    g_tickMs += milliseconds;
    long long ns = g_wall.tv_nsec + (long long)(milliseconds % 1000) * 1000000;
    g_wall.tv_sec += milliseconds / 1000 + ns / 1000000000;
    g_wall.tv_nsec = (long)(ns % 1000000000);
  }
  WinWakeAllQueues();
  return TRUE;
}

ULONGLONG PlatClockTickMs(void) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    StartLocked();
    if (g_manual) return g_tickMs;
  }
  return MonoMs();
}
