// Time conversions, 64-bit time arithmetic and the local date and time text.
#include "util/app_time.h"

#include "qnzplat/systime.h"
#include "qnzplat/wstr.h"
#include "util/util_limits.h"

namespace {

// Turns calendar times into signed counts of 100 ns units, so that differences and sums are plain
// integer arithmetic, and turns the results back. ToUnits is the shared way in for both arithmetic
// calls and rejects null or invalid times for them. FormatDateTime starts from a stored record
// instead and leaves the wording to the system locale.
constexpr int64_t kUnitsPerMs = 10000;         // file time counts 100 ns
constexpr int64_t kUnitsPerSecond = 10000000;
// The system converts file times up to this (year 30827); beyond is not a time.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

bool ToUnits(const SYSTEMTIME* st, int64_t* units) {
  FILETIME ft;
  if (!st || !SystemTimeToFileTime(st, &ft)) return false;
  uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  if (v > kMaxFileTime) return false;
  *units = (int64_t)v;
  return true;
}

}  // namespace

bool TimeRecordToSystemTime(const CmnTimeRecord* record, SYSTEMTIME* out) {
  if (!record || !out) return false;
  SYSTEMTIME st{};
  st.wYear = (WORD)record->year;
  st.wMonth = (WORD)record->month;
  // SystemTimeToFileTime ignores the day of the week, so zero does no harm there.
  st.wDayOfWeek = 0;
  st.wDay = (WORD)record->day;
  st.wHour = (WORD)record->hour;
  st.wMinute = (WORD)record->minute;
  st.wSecond = (WORD)record->second;
  st.wMilliseconds = 0;
  *out = st;
  return true;
}

// The division drops the fraction toward zero: 15000 units give 1 ms and -15000 give -1 ms.
bool SystemTimeDiffMs(const SYSTEMTIME* a, const SYSTEMTIME* b, int64_t* ms) {
  int64_t ua, ub;
  if (!ms || !ToUnits(a, &ua) || !ToUnits(b, &ub)) return false;
  // Both lie in 0..2^63-1, so the difference fits; divide first so nothing overflows.
  *ms = (ua - ub) / kUnitsPerMs;
  return true;
}

bool SystemTimeAddSeconds(SYSTEMTIME* time, int64_t seconds) {
  int64_t units;
  if (!ToUnits(time, &units)) return false;
  const int64_t maxSeconds = (int64_t)(kMaxFileTime / kUnitsPerSecond);
  // Tested before the multiplication, so that seconds * kUnitsPerSecond stays within 64 bits.
  if (seconds > maxSeconds || seconds < -maxSeconds) return false;
  int64_t sum = units + seconds * kUnitsPerSecond;  // |each| < 2^63 / 2: no overflow
  if (sum < 0 || (uint64_t)sum > kMaxFileTime) return false;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)((uint64_t)sum & 0xFFFFFFFFu);
  ft.dwHighDateTime = (DWORD)((uint64_t)sum >> 32);
  SYSTEMTIME out;
  if (!FileTimeToSystemTime(&ft, &out)) return false;
  *time = out;
  return true;
}

int FormatDateTime(const CmnTimeRecord* record, WCHAR* out, size_t size, int isLocal, int parts) {
  if (size != 0 && out) out[0] = 0;
  if (!record || !out || size == 0) return -1;
  SYSTEMTIME st;
  // Fails only on null, which is already ruled out, so the answer need not be tested.
  TimeRecordToSystemTime(record, &st);
  if (!isLocal) {
    FILETIME utc, local;
    if (!SystemTimeToFileTime(&st, &utc) || !FileTimeToLocalFileTime(&utc, &local) ||
        !FileTimeToSystemTime(&local, &st))
      return -1;
  }
  WCHAR timeText[kUtilDateTimeTextUnits] = {0};
  WCHAR dateText[kUtilDateTimeTextUnits] = {0};
  // A part that is not wanted or cannot be formatted stays empty and does not fail the call.
  if (parts != 1 && GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, timeText, kUtilDateTimeTextUnits) <= 0)
    timeText[0] = 0;
  if (parts != 2 &&
      GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &st, nullptr, dateText, kUtilDateTimeTextUnits) <= 0)
    dateText[0] = 0;
  // The space depends on parts alone, so with parts 0 it is written even when one half is empty.
  return WStrFormat(out, size, u"%s%s%s", dateText, parts == 0 ? u" " : u"", timeText);
}
