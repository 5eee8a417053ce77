// Text helpers of the file layer: UTF-16/UTF-8 names, case folding, wildcards, file times.
#include "fs/fs_text.h"

#include <vector>

namespace qnzfs {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;

// Expects a code point that is no surrogate; both converters replace those before calling. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void PutUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // Removing 0x10000 leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, then D83D
    // DE00.
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    out += char16_t(c);
  }
}
}  // namespace

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // The bound is tested before the next unit is read, so a high surrogate at the end of the
    // string falls to the replacement branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    PutUtf8(out, c);
  }
  return out;
}

std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // A stray continuation byte, an impossible lead byte or a sequence cut off by the end costs
    // one byte, so decoding resumes at the very next one.
    if (len == 0 || i + len > n) {
      PutUtf16(out, kReplacement);
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point each length may carry, which rejects overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, and yields two replacements, one per byte.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      PutUtf16(out, kReplacement);
      ++i;
      continue;
    }
    PutUtf16(out, c);
    i += len;
  }
  return out;
}

WCHAR FoldUnit(WCHAR c) {
  if (c >= u'a' && c <= u'z') return WCHAR(c - 32);
  // 0xF7 is the division sign, not a letter; folding it would make it equal the multiplication
  // sign 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return WCHAR(c - 32);
  return c;
}

bool NameEquals(const std::u16string& a, const std::u16string& b) {
  // Folding maps one unit to one unit, so names of different length cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  // Iterative match with one backtrack point: linear in practice, never recursive.
  size_t p = 0, n = 0, starP = std::u16string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || FoldUnit(pattern[p]) == FoldUnit(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // Remembers the star and where its run starts, first trying it as an empty run. A later star
      // replaces this point.
      starP = p++;
      starN = n;
    } else if (starP != std::u16string::npos) {
      // On a mismatch the last star takes one more unit and matching restarts behind it: "*ab" on
      // "aab" fails at the second unit, then matches from there.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // "name.*" also matches "name" (no extension).
  if (p + 2 == pattern.size() && pattern[p] == u'.' && pattern[p + 1] == u'*') return true;
  // Pattern left over here still needs units the name lacks: "a?" on "a" stops at index 1 and
  // fails.
  return p == pattern.size();
}

FILETIME ToFileTime(int64_t seconds, long nanoseconds) {
  // Counts 100-nanosecond ticks since 1601, so a finer remainder is dropped; Unix time 0 gives
  // 116444736000000000.
  int64_t v = (seconds + kEpochDelta) * 10000000LL + nanoseconds / 100;
  // Times before 1601 become 0, since the unsigned halves would turn a negative count into a far
  // future time.
  if (v < 0) v = 0;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(uint64_t(v));
  ft.dwHighDateTime = DWORD(uint64_t(v) >> 32);
  return ft;
}

// The division is unsigned, so nanoseconds are never negative, even before 1970, where only the
// seconds are: tick 1 gives -11644473600 seconds and 100 nanoseconds.
void FromFileTime(const FILETIME& ft, int64_t* seconds, long* nanoseconds) {
  uint64_t v = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  *seconds = int64_t(v / 10000000ULL) - kEpochDelta;
  *nanoseconds = long((v % 10000000ULL) * 100);
}

}  // namespace qnzfs
