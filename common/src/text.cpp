// Text helpers: UTF-8/UTF-16 conversion, allocated texts, bounded wide copies and
// comparisons, integer to text and trimming.
#include "cmn_internal.h"

#include <string.h>

// Converts, copies, compares and trims zero-terminated texts in UTF-8 and 16-bit units. In the
// bounded functions size counts the terminator as well, so one unit is held back before converting
// or copying, and text that does not fit is cut. The Dup functions measure first, allocate and
// then fill; their results belong to the caller. CmnAllocChars and CmnAllocWide take counts
// without the terminator and add it themselves.
char* CmnWideToUtf8(char* buffer, const WCHAR* text, int size) {
  if (!buffer || size <= 0) return buffer;
  size_t n = CmnUtf16ToUtf8(buffer, (size_t)size - 1, text, nullptr);
  buffer[n] = 0;
  return buffer;
}

WCHAR* CmnUtf8ToWide(WCHAR* buffer, const char* text, int size) {
  if (!buffer || size <= 0) return buffer;
  size_t n = CmnUtf8ToUtf16(buffer, (size_t)size - 1, text, nullptr);
  buffer[n] = 0;
  return buffer;
}

char* CmnWideToUtf8Dup(const WCHAR* text) {
  if (!text) return nullptr;
  size_t needed = 0;
  // With no output this pass only measures; the second pass then has exactly the room it needs, so
  // nothing is cut.
  CmnUtf16ToUtf8(nullptr, 0, text, &needed);
  char* out = CmnAllocChars(needed);
  if (!out) return nullptr;
  out[CmnUtf16ToUtf8(out, needed, text, nullptr)] = 0;
  return out;
}

WCHAR* CmnUtf8ToWideDup(const char* text) {
  if (!text) return nullptr;
  size_t needed = 0;
  CmnUtf8ToUtf16(nullptr, 0, text, &needed);
  WCHAR* out = CmnAllocWide(needed);
  if (!out) return nullptr;
  out[CmnUtf8ToUtf16(out, needed, text, nullptr)] = 0;
  return out;
}

char* CmnAllocChars(size_t count) {
  // Adding one for the terminator would wrap SIZE_MAX to 0.
  if (count >= SIZE_MAX) {
    CmnSetLastError(CMN_ERR_NO_MEMORY);
    return nullptr;
  }
  return static_cast<char*>(CmnAlloc(count + 1));
}

WCHAR* CmnAllocWide(size_t count) {
  if (count >= SIZE_MAX / sizeof(WCHAR) - 1) {
    CmnSetLastError(CMN_ERR_NO_MEMORY);
    return nullptr;
  }
  return static_cast<WCHAR*>(CmnAlloc((count + 1) * sizeof(WCHAR)));
}

char* CmnStrDup(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* out = CmnAllocChars(n);
  // No terminator is copied, so the end of the text depends on CmnAlloc returning zeroed memory.
  if (out) memcpy(out, text, n);
  return out;
}

WCHAR* CmnWcsDup(const WCHAR* text) {
  if (!text) return nullptr;
  size_t n = (size_t)CmnWcsLen(text);
  WCHAR* out = CmnAllocWide(n);
  if (out) memcpy(out, text, n * sizeof(WCHAR));
  return out;
}

void CmnFreeUtf8(char* text) { CmnFree(text); }
void CmnFreeWide(WCHAR* text) { CmnFree(text); }

int CmnWcsLen(const WCHAR* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return (int)n;
}

WCHAR* CmnWcsCopyN(WCHAR* destination, const WCHAR* source, int size) {
  if (!destination || size <= 0) return destination;
  int i = 0;
  for (; source && i < size - 1 && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

WCHAR* CmnWcsCatN(WCHAR* destination, const WCHAR* source, int size) {
  if (!destination) return destination;
  int len = CmnWcsLen(destination);
  // size is that of the whole destination: with 8 units and "abc" in place, 5 are left, which take
  // 4 more characters and the terminator. A full destination stays unchanged.
  if (size - len > 0) CmnWcsCopyN(destination + len, source, size - len);
  return destination;
}

// Orders by unit value, not by language. Neither text may be null.
int CmnWcsCmp(const WCHAR* a, const WCHAR* b) {
  size_t i = 0;
  while (a[i] && a[i] == b[i]) ++i;
  return (int)a[i] - (int)b[i];
}

namespace {
// Folds only A to Z, so accented letters still differ by case.
inline int FoldAscii(WCHAR c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }
}  // namespace

int CmnWcsICmp(const WCHAR* a, const WCHAR* b) {
  size_t i = 0;
  while (a[i] && FoldAscii(a[i]) == FoldAscii(b[i])) ++i;
  return FoldAscii(a[i]) - FoldAscii(b[i]);
}

// Decimal texts carry a sign; every other radix shows the value's 32 bits unsigned.
WCHAR* CmnIntToWide(WCHAR* buffer, int value, int radix) {
  // The buffer's size is not known here: radix 2 can need 32 digits and a terminator.
  if (!buffer) return buffer;
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return buffer;
  }
  WCHAR digits[CMN_INT_TEXT_UNITS];
  size_t n = 0;
  bool negative = radix == 10 && value < 0;
  // Negating in unsigned arithmetic also handles the smallest int, giving 2147483648 without
  // signed overflow. In radix 16, -1 becomes "ffffffff".
  uint32_t v = negative ? 0u - (uint32_t)value : (uint32_t)value;
  // Runs at least once, so that 0 gives "0". The digits come out lowest first and are reversed
  // below.
  do {
    uint32_t d = v % (uint32_t)radix;
    digits[n++] = (WCHAR)(d < 10 ? u'0' + d : u'a' + d - 10);
    v /= (uint32_t)radix;
  } while (v);
  size_t o = 0;
  if (negative) buffer[o++] = u'-';
  while (n) buffer[o++] = digits[--n];
  buffer[o] = 0;
  return buffer;
}

char* CmnTrim(char* text, const char* set) {
  if (!text || !set) return text;
  size_t lead = strspn(text, set);
  // The text is moved down rather than the pointer moved up, so the caller can still free what it
  // passed in.
  if (lead) memmove(text, text + lead, strlen(text + lead) + 1);
  size_t len = strlen(text);
  while (len && strchr(set, text[len - 1])) text[--len] = 0;
  return text;
}
