// Times of the service: stored records to the system's time, 64-bit differences and
// additions, and the local date and time text.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "oqnz_common.h"

bool TimeRecordToSystemTime(const CmnTimeRecord* record, SYSTEMTIME* out);
// (a - b) in milliseconds. False (and *ms untouched) when either is not a valid time.
bool SystemTimeDiffMs(const SYSTEMTIME* a, const SYSTEMTIME* b, int64_t* ms);
// time += seconds (signed). False (time unchanged) when it is not a valid time or the sum
// leaves the range of the system's times.
bool SystemTimeAddSeconds(SYSTEMTIME* time, int64_t seconds);
// out := "date time" (parts 0), the date (1) or the time (2), local; a UTC record is
// converted first unless isLocal. Answers the units written, or -1 (out then empty or cut).
int FormatDateTime(const CmnTimeRecord* record, WCHAR* out, size_t size, int isLocal, int parts);
