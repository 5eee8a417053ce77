// The scheduler's clock over the platform's system time.
#include "scheduler/scheduler_time.h"

#include "qnzplat/systime.h"
#include "scheduler/scheduler_limits.h"

namespace {
// Turns system times into milliseconds since 1601, so that schedules can be added and compared as
// plain integers. The current clock and stored records both pass through FileTimeMs, which divides
// 100-nanosecond units by 10000.
int64_t FileTimeMs(const FILETIME& ft) {
  uint64_t units = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  return (int64_t)(units / 10000);
}
}  // namespace

int64_t SchedNowMs() {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return FileTimeMs(ft);
}

bool SchedRecordMs(const CmnTimeRecord& r, int64_t* out) {
  // The ranges are tested before the WORD casts, where a negative value would wrap;
  // SystemTimeToFileTime then refuses dates such as 31 February.
  if (r.year < 1601 || r.year > 30827 || r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31 || r.hour < 0 ||
      r.hour > 23 || r.minute < 0 || r.minute > 59 || r.second < 0 || r.second > 59)
    return false;
  SYSTEMTIME st{};
  st.wYear = (WORD)r.year;
  st.wMonth = (WORD)r.month;
  st.wDay = (WORD)r.day;
  st.wHour = (WORD)r.hour;
  st.wMinute = (WORD)r.minute;
  st.wSecond = (WORD)r.second;
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *out = FileTimeMs(ft);
  return true;
}

int64_t SchedMinutesMs(int64_t minutes) { return minutes * kMsPerMinute; }
