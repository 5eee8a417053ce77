// UTF-16 <-> UTF-8 conversion that never splits a character and maps invalid input to U+FFFD.
#include "cmn_internal.h"

namespace {

// Decodes one code point at a time and encodes it in the other form, with U+FFFD standing in for
// invalid input. Both converters return the units written without adding a terminator, which is
// left to the caller. When needed is given, they go on counting after the output is full, so a
// call with a null output measures the text.
const uint32_t kReplacement = 0xFFFD;

size_t Utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

void PutUtf8(char* out, uint32_t cp) {
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  if (cp < 0x80) {
    o[0] = (unsigned char)cp;
  } else if (cp < 0x800) {
    o[0] = (unsigned char)(0xC0 | (cp >> 6));
    o[1] = (unsigned char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits go in the lead byte and 6 bits in each byte after
    // it.
    o[0] = (unsigned char)(0xE0 | (cp >> 12));
    o[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    o[2] = (unsigned char)(0x80 | (cp & 0x3F));
  } else {
    o[0] = (unsigned char)(0xF0 | (cp >> 18));
    o[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
    o[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    o[3] = (unsigned char)(0x80 | (cp & 0x3F));
  }
}

// Next code point of UTF-16 text; advances *i.
uint32_t NextUtf16(const WCHAR* s, size_t* i) {
  uint32_t u = s[*i];
  ++*i;
  if (u >= 0xD800 && u <= 0xDBFF) {
    // At the end of the text this reads the terminator, which is not a low surrogate.
    uint32_t v = s[*i];
    if (v >= 0xDC00 && v <= 0xDFFF) {
      ++*i;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
    }
    // Only the high surrogate has been passed, so the unit after it is decoded by the next call.
    return kReplacement;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
  return u;
}

// Next code point of UTF-8 text; advances *i by the sequence, or by one byte when invalid.
uint32_t NextUtf8(const unsigned char* s, size_t* i) {
  uint32_t b = s[*i];
  if (b < 0x80) {
    ++*i;
    return b;
  }
  size_t len;
  uint32_t cp, min;
  // C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2; cp = b & 0x1F; min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3; cp = b & 0x0F; min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4; cp = b & 0x07; min = 0x10000;
  } else {
    ++*i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    uint32_t c = s[*i + k];  // a terminator stops here: it is not a continuation byte
    if ((c & 0xC0) != 0x80) {
      ++*i;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 80 decodes to 0,
  // below min, and ends up as three U+FFFD because only one byte is passed at a time.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*i;
    return kReplacement;
  }
  *i += len;
  return cp;
}

}  // namespace

size_t CmnUtf16ToUtf8(char* out, size_t room, const WCHAR* text, size_t* needed) {
  size_t written = 0, total = 0, i = 0;
  bool full = false;
  while (text && text[i]) {
    uint32_t cp = NextUtf16(text, &i);
    size_t n = Utf8Length(cp);
    total += n;
    if (!full && out && written + n <= room) {
      PutUtf8(out + written, cp);
      written += n;
    } else {
      // Once one character does not fit, no later one is written even if it is shorter, so the
      // output is a prefix of the text.
      full = true;
      if (!needed) break;
    }
  }
  if (needed) *needed = total;
  return written;
}

size_t CmnUtf8ToUtf16(WCHAR* out, size_t room, const char* text, size_t* needed) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0, total = 0, i = 0;
  bool full = false;
  while (s && s[i]) {
    uint32_t cp = NextUtf8(s, &i);
    // Code points from 0x10000 up need a surrogate pair, which is written whole or not at all.
    size_t n = cp >= 0x10000 ? 2 : 1;
    total += n;
    if (!full && out && written + n <= room) {
      if (n == 2) {
        out[written] = (WCHAR)(0xD800 + ((cp - 0x10000) >> 10));
        out[written + 1] = (WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out[written] = (WCHAR)cp;
      }
      written += n;
    } else {
      full = true;
      if (!needed) break;
    }
  }
  if (needed) *needed = total;
  return written;
}
