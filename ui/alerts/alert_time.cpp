// Reading and writing the last alert's time, the due rule and the size text.
#include "ui/alerts/alert_time.h"

#include "qnzplat/systime.h"
#include "qnzplat/wstr.h"
#include "ui/alerts/alerts_limits.h"
#include "ui/quarantine/quarantine_texts.h"
#include "util/app_time.h"

namespace {

constexpr int kHexDigits = 16;

// The terminating zero also gives -1, which is what stops ParseAlertTime at the end of a short
// text before it reads past it.
int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// value in units of 1/unit, as thousandths, without overflow for any non-negative value.
int64_t Thousandths(int64_t bytes, int64_t unit) { return bytes / unit * 1000 + bytes % unit * 1000 / unit; }

}  // namespace

void FormatAlertTime(const FILETIME& time, WCHAR* out, size_t size) {
  WStrFormat(out, size, u"%08X%08X", (unsigned)time.dwHighDateTime, (unsigned)time.dwLowDateTime);
}

bool ParseAlertTime(const WCHAR* text, FILETIME* out) {
  if (!text || !out) return false;
  uint64_t value = 0;
  for (int i = 0; i < kHexDigits; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;
    value = value << 4 | (uint64_t)digit;
  }
  // Reached only after 16 valid digits, so this unit is still within a terminated text; a 17th
  // character makes the parse fail.
  if (text[kHexDigits] != 0) return false;
  out->dwHighDateTime = (DWORD)(value >> 32);
  out->dwLowDateTime = (DWORD)value;
  return true;
}

bool AlertDue(const WCHAR* stored, const FILETIME& now) {
  FILETIME then{};
  if (!ParseAlertTime(stored, &then)) return true;
  SYSTEMTIME a{}, b{};
  int64_t ms = 0;
  if (!FileTimeToSystemTime(&now, &a) || !FileTimeToSystemTime(&then, &b) || !SystemTimeDiffMs(&a, &b, &ms))
    return true;
  // 86400000 - 60000 = 86340000 ms, so an alert is due again from 23 h 59 min on. A stored time in
  // the future gives a negative difference and stays below that.
  return ms >= (int64_t)kAlertsPeriodMs - kAlertsDueSlackMs;
}

void FormatAlertSize(int64_t bytes, const WCHAR* bytesFormat, const WCHAR* kbFormat, const WCHAR* mbFormat,
                     WCHAR* out, size_t size) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) {
    FormatQuarantineNumbers(out, size, bytesFormat ? bytesFormat : u"", &bytes, 1, nullptr, 0);
  } else if (bytes < 1048576) {
    // The KB and MB formats take thousandths, rounded down: 1536 bytes is 1 * 1000 + 512 * 1000 /
    // 1024 = 1500, that is 1.5 KB. The byte count above is passed as a plain whole number instead.
    const int64_t kb = Thousandths(bytes, 1024);
    FormatQuarantineNumbers(out, size, kbFormat ? kbFormat : u"", nullptr, 0, &kb, 1);
  } else {
    const int64_t mb = Thousandths(bytes, 1048576);
    FormatQuarantineNumbers(out, size, mbFormat ? mbFormat : u"", nullptr, 0, &mb, 1);
  }
}
