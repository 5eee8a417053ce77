// The engine's small text routines and 8-bit/UTF-16 conversions.
#include "base/zd_text.h"

#include <string.h>

// Works on NUL-terminated text byte by byte, independent of any locale. Routines that fill a
// caller's buffer cut the text to leave room for the terminator, and write nothing when the size
// is 0. The allocating forms measure first, reserve one unit more and then copy, so they never
// cut; the caller owns the result.
char* ZdStrNCopy(char* dst, const char* src, size_t size) {
  if (size == 0) return dst;
  // The bounded scan lets src lack a terminator within size - 1 bytes. With size 8, "abc" gives 3
  // copied bytes and 5 NULs.
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  memset(dst + n, 0, size - n);
  return dst;
}

int ZdStrCmp(const char* a, const char* b) { return strcmp(a, b); }

static int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int ZdStrNICmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int ca = FoldAscii(static_cast<unsigned char>(a[i]));
    int cb = FoldAscii(static_cast<unsigned char>(b[i]));
    // A shorter text differs here at its NUL, so neither text is read past its end.
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int ZdStrICmp(const char* a, const char* b) { return ZdStrNICmp(a, b, SIZE_MAX); }
const char* ZdStrChr(const char* text, int c) { return strchr(text, c); }

char* ZdStrDupN(ZdContext* ctx, const char* text, size_t length) {
  char* copy = static_cast<char*>(ZdAlloc(ctx, length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

char* ZdStrDup(ZdContext* ctx, const char* text) { return ZdStrDupN(ctx, text, strlen(text)); }

// Finds both ends before moving anything. For "  ab " and a set of one space, end is 4 and begin
// is 2, so 2 bytes move to the front and the NUL lands at index 2.
void ZdStrTrim(char* text, const char* set) {
  size_t len = strlen(text);
  size_t end = len;
  while (end > 0 && strchr(set, text[end - 1])) end--;
  size_t begin = 0;
  while (begin < end && strchr(set, text[begin])) begin++;
  if (begin > 0) memmove(text, text + begin, end - begin);
  text[end - begin] = 0;
}

int32_t ZdAtoi(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t value = 0;  // unsigned so that overflow wraps instead of being undefined
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  // Negating in unsigned arithmetic also handles "-2147483648", whose magnitude does not fit
  // int32_t.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t ZdHexToInt(const char* text) {
  uint32_t value = 0;
  // Older digits shift out at the top: "123456789" gives 0x23456789. The NUL is no hex digit, so
  // it ends the loop.
  for (const char* p = text; HexDigit(*p) >= 0; p++) value = (value << 4) | static_cast<uint32_t>(HexDigit(*p));
  return value;
}

// strchr also finds the terminating NUL, so the loops test *p before asking it. From ",,ab,c" with
// "," the token is "ab" and the cursor stops at the comma after it.
int ZdNextToken(const char** cursor, const char* delimiters, char* buffer, size_t size) {
  const char* p = *cursor;
  while (*p && strchr(delimiters, *p)) p++;
  if (!*p) {
    *cursor = p;
    return 0;
  }
  const char* start = p;
  while (*p && !strchr(delimiters, *p)) p++;
  if (size > 0) {
    size_t n = static_cast<size_t>(p - start);
    // Only the copy is cut; the cursor still passes the whole token, so its tail is not returned
    // as the next one.
    if (n > size - 1) n = size - 1;
    memcpy(buffer, start, n);
    buffer[n] = 0;
  }
  *cursor = p;
  return 1;
}

size_t ZdWideLen(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

int ZdCharToWide(const char* text, WCHAR* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t n = strlen(text);
  bool cut = n > capacity - 1;
  if (cut) n = capacity - 1;
  // Without the unsigned cast, byte 0xE9 could sign-extend to 0xFFE9 instead of 0x00E9.
  for (size_t i = 0; i < n; i++) out[i] = static_cast<unsigned char>(text[i]);
  out[n] = 0;
  return cut ? -static_cast<int>(n) : static_cast<int>(n);
}

int ZdWideToChar(const WCHAR* text, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t n = ZdWideLen(text);
  bool cut = n > capacity - 1;
  if (cut) n = capacity - 1;
  // Lossy above 0xFF: unit 0x20AC becomes byte 0xAC.
  for (size_t i = 0; i < n; i++) out[i] = static_cast<char>(text[i] & 0xFF);
  out[n] = 0;
  return cut ? -static_cast<int>(n) : static_cast<int>(n);
}

WCHAR* ZdToWide(ZdContext* ctx, const char* text) {
  size_t n = strlen(text);
  WCHAR* out = static_cast<WCHAR*>(ZdAlloc(ctx, (n + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  ZdCharToWide(text, out, n + 1);
  return out;
}

char* ZdToNarrow(ZdContext* ctx, const WCHAR* text) {
  size_t n = ZdWideLen(text);
  char* out = static_cast<char*>(ZdAlloc(ctx, n + 1));
  if (!out) return nullptr;
  ZdWideToChar(text, out, n + 1);
  return out;
}

uint32_t ZdFileTimeToUnix(uint64_t fileTime) {
  const uint64_t kEpochDelta = 116444736000000000ull;  // 1601-01-01 to 1970-01-01, 100 ns
  // Keeps the unsigned subtraction below from wrapping to a huge value.
  if (fileTime < kEpochDelta) return 0;
  uint64_t seconds = (fileTime - kEpochDelta) / 10000000ull;
  return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}
