// The stored time of the last quarantine alert (a FILETIME of the system time as 16
// upper-case hexadecimal digits, high part first), when the next alert is due, and the size
// limit as the bubble shows it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "qnzplat/types.h"

// out (at least 17 units) := "%08X%08X" of the high and low parts.
void FormatAlertTime(const FILETIME& time, WCHAR* out, size_t size);
// Exactly 16 hexadecimal digits (either case) and nothing else; false otherwise.
bool ParseAlertTime(const WCHAR* text, FILETIME* out);
// Due when nothing is stored (null), the stored text does not parse or is not a time, or it
// lies a day (less the slack) or more before now; a stored time after now (the clock was
// set back) is not due.
bool AlertDue(const WCHAR* stored, const FILETIME& now);
// The limit as text 516 (bytes, below 1024), 517 (kilobytes with one decimal, below 1 MiB)
// or 518 (megabytes), the formats given.
void FormatAlertSize(int64_t bytes, const WCHAR* bytesFormat, const WCHAR* kbFormat, const WCHAR* mbFormat,
                     WCHAR* out, size_t size);
