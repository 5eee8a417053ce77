// Declarations of the library's exports and of the helpers its files share.
#pragma once
#include "oqnz_common_static.h"

// Serial of the calling thread and the next value of its temporary-name counter.
void CmnNextTempStamp(LONG* serial, LONG* counter);

// UTF-16 <-> UTF-8 with U+FFFD for invalid input. Each writes whole characters only, at
// most `room` units (without terminator), and answers the units written; `needed` (when
// given) receives the length of the whole conversion.
size_t CmnUtf16ToUtf8(char* out, size_t room, const WCHAR* text, size_t* needed);
size_t CmnUtf8ToUtf16(WCHAR* out, size_t room, const char* text, size_t* needed);

// The install folder (one trailing backslash removed) into out (CMN_PATH_MAX units);
// 0, or -1 with out empty when the value is missing or unusable.
int CmnReadInstallDir(WCHAR* out);
// Opens (creating when missing) the product key; null on failure.
HKEY CmnOpenProductKey(void);

// Converts a system time into the library's time record.
void CmnTimeFromSystem(const SYSTEMTIME* st, CmnTimeRecord* out);
// Last-write file time in local time as a record.
void CmnTimeFromFileTime(const FILETIME* utc, CmnTimeRecord* out);

// Folder searches go through this table, so a test can feed an enumeration that changes
// under it.
typedef struct CmnFindOps {
  HANDLE (*first)(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
  BOOL (*next)(HANDLE search, LPWIN32_FIND_DATAW data);
  BOOL (*close)(HANDLE search);
} CmnFindOps;
extern const CmnFindOps* g_cmnFindOps;

// The settings file, in memory.
// Seal over a run of bytes: start the register, feed, finish.
uint32_t CmnSealBegin(void);
uint32_t CmnSealFeed(uint32_t reg, const void* data, size_t size);
uint32_t CmnSealFinish(uint32_t reg);
// Removes every item; sets the seal of a checked load.
void CmnSettingsClear(CmnSettings* store);
void CmnSettingsSetSeal(CmnSettings* store, uint32_t seal);
