// The device clock (host clock plus the device's offset), its time-zone bias, conversions
// between the system's time forms and the fixed time and date formats.
#include "qnzplat/systime.h"

#include <string.h>
#include <time.h>

#include <string>

#include "qnzplat/clock.h"
#include "sys/clock_internal.h"
#include "sys/device_internal.h"
#include "qnzplat/device.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"

namespace {

// Keeps device time as one count of 100-nanosecond ticks since 1601 in UTC and turns it into
// calendar fields and back through day numbers counted from 1970. The clock is the host's plus an
// offset in seconds, so setting the time only stores a new offset and leaves the host clock alone.
// Local time is UTC minus the bias, here and in the file-time conversions. The format calls build
// fixed text and share PutText for the size rules.
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr int64_t kEpochDiffSeconds = 11644473600ll;  // 1601-01-01 to 1970-01-01
// Larger values would turn negative as int64_t, which the bias arithmetic uses.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Years are counted from March, so the leap day comes last and cannot shift the months before it.
// An era is 400 years or 146097 days. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy
// 306 and doe 135080: 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0, 31, 61 for March,
  // April and May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369 and doy 306, so mp is 10,
// which is January 1. The last line adds a year for January and February, giving 1970.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (int64_t)yoe + era * 400 + (*m <= 2);
}

bool Leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table. ValidSystemTime tests the month before it
// calls this.
unsigned DaysIn(unsigned y, unsigned m) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : days[m - 1];
}

// The weekday is not looked at, since the date alone decides it. Null is refused, so callers need
// no test of their own.
bool ValidSystemTime(const SYSTEMTIME* st) {
  return st && st->wYear >= 1601 && st->wYear <= 30827 && st->wMonth >= 1 && st->wMonth <= 12 && st->wDay >= 1 &&
         st->wDay <= DaysIn(st->wYear, st->wMonth) && st->wHour < 24 && st->wMinute < 60 && st->wSecond < 60 &&
         st->wMilliseconds < 1000;
}

uint64_t Get64(const FILETIME* ft) { return (uint64_t)ft->dwHighDateTime << 32 | ft->dwLowDateTime; }

void Put64(FILETIME* ft, uint64_t v) {
  ft->dwLowDateTime = (DWORD)(v & 0xFFFFFFFFu);
  ft->dwHighDateTime = (DWORD)(v >> 32);
}

// Device time now as ticks since 1601 (UTC).
uint64_t DeviceNowTicks() {
  struct timespec ts;
  PlatClockWall(&ts);
  // The offset is in whole seconds, so the part below a second always comes from the host clock.
  int64_t sec = (int64_t)ts.tv_sec + PlatSettingInt("clock_offset", 0) + kEpochDiffSeconds;
  if (sec < 0) sec = 0;
  return (uint64_t)sec * kTicksPerSecond + (uint64_t)ts.tv_nsec / 100;
}

// The setting is in minutes and means UTC minus local time. A zone one hour ahead has -60, which
// is -36000000000 ticks.
int64_t BiasTicks() { return PlatSettingInt("tz_bias", 0) * 60 * (int64_t)kTicksPerSecond; }

void TicksToSystemTime(uint64_t t, SYSTEMTIME* st) {
  uint64_t secs = t / kTicksPerSecond;
  // Days counted from 1970, as the civil conversion wants them.
  int64_t days = (int64_t)(secs / 86400) + DaysFromCivil(1601, 1, 1);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  uint64_t rem = secs % 86400;
  st->wYear = (WORD)y;
  st->wMonth = (WORD)m;
  st->wDay = (WORD)d;
  st->wHour = (WORD)(rem / 3600);
  st->wMinute = (WORD)(rem / 60 % 60);
  st->wSecond = (WORD)(rem % 60);
  st->wMilliseconds = (WORD)(t % kTicksPerSecond / 10000);
  // The remainder is negative before 1970, so 7 is added first. 1601-01-01 is day -134774: -3 + 7
  // + 4 = 8, which gives 1, a Monday.
  st->wDayOfWeek = (WORD)((days % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

int PutText(const std::u16string& s, LPWSTR out, int size) {
  int need = (int)s.size() + 1;
  // Size 0 asks how many characters are needed, with the terminator: "09:05" needs 6. Otherwise
  // nothing is written unless the whole text fits.
  if (size == 0) return need;
  if (!out || size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, s.c_str(), (size_t)need * sizeof(WCHAR));
  return need;
}

}  // namespace

void GetSystemTime(LPSYSTEMTIME st) {
  if (st) TicksToSystemTime(DeviceNowTicks(), st);
}

void GetLocalTime(LPSYSTEMTIME st) {
  if (!st) return;
  // Signed, because a positive bias can reach back before 1601. Such a time is held at the first
  // tick.
  int64_t t = (int64_t)DeviceNowTicks() - BiasTicks();
  TicksToSystemTime(t < 0 ? 0 : (uint64_t)t, st);
}

BOOL SetSystemTime(const SYSTEMTIME* st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(st, &ft)) return FALSE;
  struct timespec ts;
  PlatClockWall(&ts);
  int64_t wanted = (int64_t)(Get64(&ft) / kTicksPerSecond) - kEpochDiffSeconds;
  // Only the difference to the host clock is stored, in whole seconds. Asking for a time one hour
  // ahead of the host writes "3600", and the milliseconds asked for are dropped.
  std::string offset = std::to_string(wanted - (int64_t)ts.tv_sec);
  if (PlatSetDeviceSetting("clock_offset", offset.c_str()) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (!ValidSystemTime(st) || !ft) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both day numbers count from 1970, so their difference is the days since 1601. It cannot be
  // negative because earlier years have been refused.
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - DaysFromCivil(1601, 1, 1);
  uint64_t secs = (uint64_t)days * 86400 + st->wHour * 3600u + st->wMinute * 60u + st->wSecond;
  Put64(ft, secs * kTicksPerSecond + (uint64_t)st->wMilliseconds * 10000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st || Get64(ft) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TicksToSystemTime(Get64(ft), st);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t v = (int64_t)Get64(utc) - BiasTicks();
  if (Get64(utc) > kMaxFileTime || v < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Put64(local, (uint64_t)v);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t v = (int64_t)Get64(local) + BiasTicks();
  if (Get64(local) > kMaxFileTime || v < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Put64(utc, (uint64_t)v);
  return TRUE;
}

// Compares instead of subtracting, because the difference of two 64-bit values may not fit a LONG.
// Both pointers must be valid.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  uint64_t x = Get64(a), y = Get64(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Cut to 32 bits, so it wraps after about 49.7 days. Unsigned differences between two readings
// stay right across one wrap.
DWORD GetTickCount(void) { return (DWORD)PlatClockTickMs(); }

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tz) {
  if (!tz) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0xFFFFFFFFu;
  }
  memset(tz, 0, sizeof *tz);
  tz->Bias = (LONG)PlatSettingInt("tz_bias", 0);
  WStrCopyN(tz->StandardName, u"Device Standard Time", 32);
  WStrCopyN(tz->DaylightName, u"Device Standard Time", 32);
  // On this call the value means success for a zone without daylight saving. Failure is
  // 0xFFFFFFFF.
  return TIME_ZONE_ID_UNKNOWN;
}

int GetTimeFormatW(LCID, DWORD flags, const SYSTEMTIME* st, LPCWSTR, LPWSTR out, int size) {
  SYSTEMTIME now;
  if (!st) {
    GetLocalTime(&now);
    st = &now;
  }
  // Only the time fields are checked, so a structure with no valid date can still be formatted.
  // Locale and picture string are ignored.
  if (size < 0 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WCHAR buf[16];
  if (flags & TIME_NOSECONDS) WStrFormat(buf, 16, u"%02u:%02u", st->wHour, st->wMinute);
  else WStrFormat(buf, 16, u"%02u:%02u:%02u", st->wHour, st->wMinute, st->wSecond);
  return PutText(buf, out, size);
}

int GetDateFormatW(LCID, DWORD, const SYSTEMTIME* st, LPCWSTR, LPWSTR out, int size) {
  SYSTEMTIME now;
  // A null time means the device's local date now. As with the time format, the text has one fixed
  // form whatever the locale or flags.
  if (!st) {
    GetLocalTime(&now);
    st = &now;
  }
  if (size < 0 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WCHAR buf[24];
  WStrFormat(buf, 24, u"%04u/%02u/%02u", st->wYear, st->wMonth, st->wDay);
  return PutText(buf, out, size);
}
