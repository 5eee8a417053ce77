// The text forms of time records and version records.
#include "cmn_internal.h"

#include <stdio.h>
#include <string.h>

// Turns time and version records into text and reads the date form back. Formatting a date needs a
// buffer of at least CMN_DATETIME_TEXT_SIZE bytes, and parsing fills the record only after all six
// fields have been read.
int CmnFormatDateTime(char* buffer, int size, const CmnTimeRecord* t) {
  if (!buffer || !t || size < CMN_DATETIME_TEXT_SIZE) return -1;
  snprintf(buffer, (size_t)size, "%04d/%02d/%02d %02d:%02d:%02d", (int)t->year, (int)t->month, (int)t->day,
           (int)t->hour, (int)t->minute, (int)t->second);
  return 0;
}

namespace {
// One decimal field as the C library's scanner reads it: blanks, an optional sign, digits.
bool ReadField(const char** p, int32_t* out) {
  const char* s = *p;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    // Checked after each digit, so v cannot overflow however long the number is. The sign is
    // applied later, so -2147483648 is refused too.
    if (v > INT32_MAX) return false;
  }
  *out = (int32_t)(negative ? -v : v);
  *p = s;
  return true;
}
}  // namespace

int CmnParseDateTime(CmnTimeRecord* t, const char* text) {
  if (!t || !text) return -1;
  int32_t f[6];
  const char separators[] = {'/', '/', ' ', ':', ':'};
  const char* p = text;
  for (int i = 0; i < 6; ++i) {
    // Fields are not checked against the calendar, so month 13 is accepted, and each may have
    // blanks before it.
    if (!ReadField(&p, &f[i])) return -1;
    if (i == 5) break;
    if (separators[i] == ' ') {
      while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;  // a blank matches any run of blanks
    } else if (*p++ != separators[i]) {
      return -1;
    }
  }
  // Text after the seconds is ignored.
  t->year = f[0];
  t->month = f[1];
  t->day = f[2];
  t->hour = f[3];
  t->minute = f[4];
  t->second = f[5];
  return 0;
}

int CmnFormatVersion(WCHAR* buffer, int type, const CmnVersion* v) {
  if (!buffer) return -1;
  // Leaves an empty text on the failures below. The buffer must hold CMN_VERSION_TEXT_UNITS units.
  buffer[0] = 0;
  if (!v) return -1;
  char text[CMN_VERSION_TEXT_UNITS];
  switch (type) {
    case 0: snprintf(text, sizeof(text), "%d.%d", (int)v->major, (int)v->minor); break;
    case 1: snprintf(text, sizeof(text), "%d.%d.%d", (int)v->major, (int)v->minor, (int)v->build); break;
    // Pads the build to four digits: 1, 2 and 23 give "1.2.0023".
    case 2: snprintf(text, sizeof(text), "%d.%d.%04d", (int)v->major, (int)v->minor, (int)v->build); break;
    default: return -1;  // no text form for other types
  }
  CmnUtf8ToWide(buffer, text, CMN_VERSION_TEXT_UNITS);
  return 0;
}
