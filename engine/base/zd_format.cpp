// The engine's own text formatter and its bounded and trace forms.
#include "base/zd_text.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Digits of v in base 10 into the end of buf; answers the first digit.
char* Decimal(char* end, uint64_t v) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return p;
}

// Exactly digits lower-case hex digits of v into the end of buf.
char* Hex(char* end, uint64_t v, int digits) {
  char* p = end;
  for (int i = 0; i < digits; i++) {
    *--p = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  }
  return p;
}

// 8 digits for values that fit 32 bits, 16 otherwise: 64-bit values are never cut.
int HexWidth(uint64_t v) { return v > 0xFFFFFFFFull ? 16 : 8; }

}  // namespace

int ZdFormatV(ZdFormatSink sink, void* user, const char* format, va_list args) {
  int64_t total = 0;
  const char* p = format;
  char num[32];
  char* const numEnd = num + sizeof(num);
  auto emit = [&](const char* text, size_t len) -> bool {
    if (len == 0) return true;
    if (sink(user, text, len) < 0) return false;
    total += static_cast<int64_t>(len);
    return true;
  };
  while (*p) {
    const char* run = p;
    while (*p && *p != '%') p++;
    if (!emit(run, static_cast<size_t>(p - run))) return -1;
    if (!*p) break;
    const char* percent = p++;  // at the conversion character
    bool isLong = false;
    if (*p == 'l') {
      isLong = true;
      p++;
    }
    char c = *p;
    const char* text = nullptr;
    size_t len = 0;
    switch (c) {
      case '%':
        if (isLong) goto literal;
        text = "%";
        len = 1;
        break;
      case 'd':
      case 'i': {
        int64_t v = isLong ? static_cast<int64_t>(va_arg(args, long)) : va_arg(args, int);
        uint64_t mag = v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        char* s = Decimal(numEnd, mag);
        if (v < 0) *--s = '-';
        text = s;
        len = static_cast<size_t>(numEnd - s);
        break;
      }
      case 'u': {
        uint64_t v = isLong ? static_cast<uint64_t>(va_arg(args, unsigned long)) : va_arg(args, unsigned int);
        text = Decimal(numEnd, v);
        len = static_cast<size_t>(numEnd - text);
        break;
      }
      case 'x': {
        uint64_t v = isLong ? static_cast<uint64_t>(va_arg(args, unsigned long)) : va_arg(args, unsigned int);
        int digits = isLong ? HexWidth(v) : 8;
        text = Hex(numEnd, v, digits);
        len = static_cast<size_t>(digits);
        break;
      }
      case 'p': {
        if (isLong) goto literal;
        uint64_t v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        int digits = HexWidth(v);
        text = Hex(numEnd, v, digits);
        len = static_cast<size_t>(digits);
        break;
      }
      case 's': {
        if (isLong) goto literal;
        const char* s = va_arg(args, const char*);
        text = s ? s : "(null)";
        len = strlen(text);
        break;
      }
      default:
        goto literal;
    }
    if (!emit(text, len)) return -1;
    p++;
    continue;
  literal:
    // Copied as it stands with its "%"; the character after it is read as ordinary text.
    if (!emit(percent, static_cast<size_t>(p - percent))) return -1;
  }
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
}

namespace {

struct BoundedSink {
  char* buffer;
  size_t size;
  size_t used;
  bool stopped;  // a piece did not fit: nothing more is copied
};

int BoundedPiece(void* user, const char* text, size_t length) {
  BoundedSink* b = static_cast<BoundedSink*>(user);
  if (b->stopped || b->size == 0) return 0;
  if (length > b->size - 1 - b->used) {
    b->stopped = true;
    return 0;
  }
  memcpy(b->buffer + b->used, text, length);
  b->used += length;
  return 0;
}

}  // namespace

int ZdVsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  BoundedSink b{buffer, size, 0, false};
  int total = ZdFormatV(BoundedPiece, &b, format, args);
  if (size > 0) buffer[b.used] = 0;
  return total;
}

int ZdSnprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int total = ZdVsnprintf(buffer, size, format, args);
  va_end(args);
  return total;
}
