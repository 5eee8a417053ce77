// Wide (UTF-16) text helpers, the bounded formatter and the UTF-8 <-> UTF-16 conversions.
#include "qnzplat/wstr.h"

#include <stdio.h>
#include <string.h>

#include "qnzplat/kernel.h"

// Walks zero-terminated UTF-16 text one code unit at a time, and converts it to and from UTF-8 one
// code point at a time. Length and copying take a null source as empty, while comparisons read
// their pointers unchecked. Capacities count WCHARs and include the terminator. Both conversions
// only measure when the destination size is 0, and report failure as 0 with the last error set;
// the std::string wrappers use this by calling them twice, to measure and then to fill.
size_t WStrLen(const WCHAR* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

// Copies at most n - 1 characters, always terminates when n is not 0, and returns the count
// without the terminator. With n = 4, \"abcdef\" becomes \"abc\" and the result is 3.
size_t WStrCopyN(WCHAR* dst, const WCHAR* src, size_t n) {
  if (!dst || n == 0) return 0;
  size_t i = 0;
  if (src)
    for (; i + 1 < n && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return i;
}

int WStrCmp(const WCHAR* a, const WCHAR* b) { return WStrNCmp(a, b, (size_t)-1); }

// Compares code units as unsigned numbers, not by any language's order. It stops at a shared
// terminator, which is why WStrCmp can pass the largest size_t as its limit.
int WStrNCmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return 0;
}

WCHAR WCharUpper(WCHAR c) {
  if (c >= u'a' && c <= u'z') return (WCHAR)(c - 32);
  // The Latin-1 letters lie 32 apart like the ASCII ones. 0xF7 is the division sign and has no
  // case, and 0xDF stays as it is because it lies below the range.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (WCHAR)(c - 32);
  // The capital of 0xFF lies outside Latin-1, so the fixed distance of 32 does not work for it.
  if (c == 0xFF) return 0x178;
  return c;
}

WCHAR WCharLower(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return (WCHAR)(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return (WCHAR)(c + 32);
  if (c == 0x178) return 0xFF;
  return c;
}

int WStrICmp(const WCHAR* a, const WCHAR* b) { return WStrNICmp(a, b, (size_t)-1); }

// Orders by the lower-case forms, so `_` (0x5F) sorts before `A`, which is compared as 0x61.
int WStrNICmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = WCharLower(a[i]), y = WCharLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

const WCHAR* WStrChr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    // The match is tested before the end, so searching for 0 finds the terminator; WStrRChr does
    // the same.
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

const WCHAR* WStrRChr(const WCHAR* s, WCHAR c) {
  const WCHAR* last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (!*s) return last;
  }
}

const WCHAR* WStrStr(const WCHAR* s, const WCHAR* sub) {
  size_t n = WStrLen(sub);
  // An empty or null sub matches at the start, even when s is empty.
  if (n == 0) return s;
  for (; *s; ++s)
    if (WStrNCmp(s, sub, n) == 0) return s;
  return nullptr;
}

WCHAR* WStrCat(WCHAR* dst, size_t cap, const WCHAR* src) {
  if (!dst || cap == 0) return dst;
  size_t n = 0;
  while (n < cap && dst[n]) ++n;
  if (n == cap) {  // not terminated within cap: terminate, append nothing
    dst[cap - 1] = 0;
    return dst;
  }
  // The space left includes the terminator, so a long src is cut. With cap 6 and \"abc\" in dst, 3
  // remain and two characters are added.
  WStrCopyN(dst + n, src, cap - n);
  return dst;
}

namespace {

// A bounded writer that holds back one place for the terminator. Once full it drops characters and
// remembers that in cut; with cap 0 it never touches buf.
struct Out {
  WCHAR* buf;
  size_t cap;
  size_t len = 0;
  bool cut = false;
  void Put(WCHAR c) {
    if (len + 1 < cap) buf[len++] = c;
    else cut = true;
  }
};

// Pads to width but never shortens the text. For \"-42\" with width 6 and zeros, pad is 3: the
// sign goes first, then three zeros, then the digits, giving \"-00042\".
void PutPadded(Out& o, const WCHAR* text, size_t n, int width, bool left, bool zero) {
  size_t pad = width > 0 && (size_t)width > n ? (size_t)width - n : 0;
  size_t i = 0;
  if (!left && zero && n && (text[0] == u'-')) {  // sign before the zeros
    o.Put(text[0]);
    i = 1;
  }
  if (!left)
    for (size_t k = 0; k < pad; ++k) o.Put(zero ? u'0' : u' ');
  for (; i < n; ++i) o.Put(text[i]);
  if (left)
    for (size_t k = 0; k < pad; ++k) o.Put(u' ');
}

}  // namespace

// Returns the length written, or -1 when the text was cut or cap is 0. A cut text is still
// terminated if cap allows. The argument types must match the format, since each conversion takes
// its argument by the type it names.
int WStrFormatV(WCHAR* out, size_t cap, const WCHAR* fmt, va_list ap) {
  Out o{out, cap};
  if (!fmt) fmt = u"";
  for (const WCHAR* p = fmt; *p; ++p) {
    if (*p != u'%') {
      o.Put(*p);
      continue;
    }
    ++p;
    bool left = false, zero = false;
    // Flags are taken before the width, so in \"%05d\" the 0 is a flag and 5 the width.
    for (; *p == u'-' || *p == u'0'; ++p) (*p == u'-' ? left : zero) = true;
    int width = 0;
    if (*p == u'*') {
      // A negative width from an argument gives no padding; it does not switch to left alignment.
      width = va_arg(ap, int);
      ++p;
    } else {
      for (; *p >= u'0' && *p <= u'9'; ++p) width = width * 10 + (*p - u'0');
    }
    int lcount = 0;
    bool h = false;
    // Only the number conversions look at the count of l, and only s looks at h. So %hd prints its
    // int in full.
    for (; *p == u'l' || *p == u'h'; ++p) (*p == u'l' ? (void)++lcount : (void)(h = true));
    WCHAR conv = *p;
    // A format that ends inside a conversion stops here, and the unfinished part is not written.
    if (!conv) break;
    WCHAR tmp[64];
    char nb[64];
    size_t n = 0;
    switch (conv) {
      case u'd':
      case u'i': {
        long long v = lcount >= 2 ? va_arg(ap, long long) : lcount == 1 ? va_arg(ap, long) : va_arg(ap, int);
        n = (size_t)snprintf(nb, sizeof nb, "%lld", v);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long v = lcount >= 2   ? va_arg(ap, unsigned long long)
                               : lcount == 1 ? va_arg(ap, unsigned long)
                                             : va_arg(ap, unsigned int);
        n = (size_t)snprintf(nb, sizeof nb, conv == u'u' ? "%llu" : conv == u'x' ? "%llx" : "%llX", v);
        break;
      }
      case u'p':
        n = (size_t)snprintf(nb, sizeof nb, "%p", va_arg(ap, void*));
        break;
      case u'c':
        tmp[0] = (WCHAR)va_arg(ap, int);
        PutPadded(o, tmp, 1, width, left, false);
        continue;
      case u's': {
        if (h) {  // %hs: a narrow text
          const char* s = va_arg(ap, const char*);
          if (!s) s = "(null)";
          std::u16string w = PlatUtf8ToWide(s);
          PutPadded(o, w.c_str(), w.size(), width, left, false);
        } else {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          if (!s) s = u"(null)";
          PutPadded(o, s, WStrLen(s), width, left, false);
        }
        continue;
      }
      case u'%':
        o.Put(u'%');
        continue;
      default:  // unknown: written as it stands
        // No argument is consumed. \"%.2f\" comes out unchanged: the percent sign and the dot
        // here, then \"2f\" as ordinary text.
        o.Put(u'%');
        o.Put(conv);
        continue;
    }
    for (size_t i = 0; i < n; ++i) tmp[i] = (WCHAR)(unsigned char)nb[i];
    // Only numbers and pointers reach this point, so zero padding applies to them alone, and left
    // alignment overrides it.
    PutPadded(o, tmp, n, width, left, zero && !left);
  }
  if (cap) out[o.len] = 0;
  return o.cut || cap == 0 ? -1 : (int)o.len;
}

int WStrFormat(WCHAR* out, size_t cap, const WCHAR* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = WStrFormatV(out, cap, fmt, ap);
  va_end(ap);
  return n;
}

namespace {

// Decodes one UTF-8 sequence at s[i..n); answers the code point or -1 (invalid), advancing i.
long DecodeUtf8(const unsigned char* s, size_t n, size_t* i) {
  unsigned char c = s[*i];
  if (c < 0x80) {
    ++*i;
    return c;
  }
  int len;
  long cp;
  // The lead byte fixes the length. 0xC0, 0xC1 and everything above 0xF4 cannot start a valid
  // sequence, so they fall to the last branch with stray continuation bytes, each skipped as one
  // bad byte.
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else {
    ++*i;
    return -1;
  }
  size_t j = *i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    // The byte that breaks a sequence is not consumed. In E2 82 41 the first two bytes become one
    // error and decoding resumes at 41, the letter A.
    if (j >= n || (s[j] & 0xC0) != 0x80) {
      *i = j;  // the bad sequence up to here is one replacement
      return -1;
    }
    cp = (cp << 6) | (s[j] & 0x3F);
  }
  *i = j;
  // Refuses overlong forms, values past the Unicode range and encoded surrogates. E0 80 80 decodes
  // to 0, below the 0x800 that three bytes must reach. The index has already moved past the
  // sequence, so it counts as one error.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  return cp;
}

}  // namespace

int MultiByteToWideChar(UINT, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstSize) {
  if (!src || dstSize < 0 || (dstSize > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length means zero-terminated, and the terminator is then converted and counted too.
  // An explicit length adds no terminator.
  size_t n = srcLen < 0 ? strlen(src) + 1 : (size_t)srcLen;
  const unsigned char* s = (const unsigned char*)src;
  size_t i = 0, out = 0;
  while (i < n) {
    long cp = DecodeUtf8(s, n, &i);
    if (cp < 0) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;
    }
    size_t units = cp >= 0x10000 ? 2 : 1;
    if (dstSize > 0) {
      // A surrogate pair is never split: both units must fit or the call fails. What was written
      // before that stays in dst.
      if (out + units > (size_t)dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      if (units == 2) {
        // For U+1F600 the offset is 0xF600: the upper ten bits give D83D and the lower ten DE00.
        dst[out] = (WCHAR)(0xD800 + ((cp - 0x10000) >> 10));
        dst[out + 1] = (WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        dst[out] = (WCHAR)cp;
      }
    }
    out += units;
    // The result is an int, so a larger count could not be returned. Only measuring can get this
    // far, as dstSize is itself an int.
    if (out > 0x7FFFFFFF) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  return (int)out;
}

int WideCharToMultiByte(UINT, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstSize, LPCSTR, LPBOOL usedDefault) {
  if (!src || dstSize < 0 || (dstSize > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefault) *usedDefault = FALSE;
  size_t n = srcLen < 0 ? WStrLen(src) + 1 : (size_t)srcLen;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned long cp = src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The second unit is
      // skipped below.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;  // a lone surrogate
    }
    unsigned char b[4];
    size_t len;
    // Each byte after the first carries six bits, the first the rest. U+20AC takes three bytes: E2
    // 82 AC.
    if (cp < 0x80) b[0] = (unsigned char)cp, len = 1;
    else if (cp < 0x800) b[0] = (unsigned char)(0xC0 | (cp >> 6)), b[1] = (unsigned char)(0x80 | (cp & 0x3F)), len = 2;
    else if (cp < 0x10000)
      b[0] = (unsigned char)(0xE0 | (cp >> 12)), b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)),
      b[2] = (unsigned char)(0x80 | (cp & 0x3F)), len = 3;
    else
      b[0] = (unsigned char)(0xF0 | (cp >> 18)), b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F)),
      b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)), b[3] = (unsigned char)(0x80 | (cp & 0x3F)), len = 4;
    if (dstSize > 0) {
      if (out + len > (size_t)dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      memcpy(dst + out, b, len);
    }
    out += len;
    if (out > 0x7FFFFFFF) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  return (int)out;
}

std::u16string PlatUtf8ToWide(const std::string& s) {
  if (s.empty()) return std::u16string();
  // The explicit length keeps embedded zeros and leaves the terminator out of the count. Flags 0
  // turn bad input into U+FFFD instead of failing.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::u16string w((size_t)n, u'\0');
  if (n) MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

std::string PlatWideToUtf8(const std::u16string& s) {
  if (s.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0, nullptr, nullptr);
  std::string a((size_t)n, '\0');
  if (n) WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), &a[0], n, nullptr, nullptr);
  return a;
}

std::string PlatWideToUtf8(const WCHAR* s) { return s ? PlatWideToUtf8(std::u16string(s)) : std::string(); }
