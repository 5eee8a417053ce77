// Clock and time conversions. The device clock is the host clock plus an offset set by the
// device tool, with a settable time-zone bias.
#pragma once
#include "types.h"

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define DATE_SHORTDATE 0x1
#define DATE_LONGDATE 0x2
#define TIME_NOSECONDS 0x2
#define TIME_FORCE24HOURFORMAT 0x8

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes; local = UTC - Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;
#define TIME_ZONE_ID_UNKNOWN 0

PLAT_BEGIN_DECLS

PLAT_API void GetSystemTime(LPSYSTEMTIME st);
PLAT_API void GetLocalTime(LPSYSTEMTIME st);
PLAT_API BOOL SetSystemTime(const SYSTEMTIME* st);
PLAT_API BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);  // fails on invalid fields
PLAT_API BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);
PLAT_API BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
PLAT_API BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
PLAT_API LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
PLAT_API DWORD GetTickCount(void);
PLAT_API DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tz);
// One fixed format each, whatever the locale and format given: time "HH:MM:SS" (24-hour;
// "HH:MM" with TIME_NOSECONDS), date "YYYY/MM/DD". Size 0 answers the units needed.
PLAT_API int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* st, LPCWSTR format, LPWSTR out, int size);
PLAT_API int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* st, LPCWSTR format, LPWSTR out, int size);

PLAT_END_DECLS
