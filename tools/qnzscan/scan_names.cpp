// qnzscan's host names as device names: which names the device takes as they are, and the
// reversible private-use form of those it does not.
#include "scan_tool.h"

#include "scan_limits.h"

namespace {

// Characters the device refuses in a name or reads as a separator, and control characters.
bool RefusedAscii(uint32_t c) {
  return c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == '\\' ||
         c == '/' || c == 0x7F;
}

bool PrivateMapped(uint32_t c) { return c >= kNameMapBase && c <= kNameMapBase + 0xFF; }

// The next UTF-8 character of s at i: its code point and length, or length 0 when the
// bytes there are not UTF-8 (overlong forms and surrogates included).
size_t NextChar(const std::string& s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return (uint32_t)(unsigned char)s[i + k]; };
  const uint32_t c = b(0);
  size_t n;
  uint32_t v, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if ((uint64_t)i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

void PutUtf16(std::u16string* out, uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    *out += (char16_t)(0xD800 + (c >> 10));
    *out += (char16_t)(0xDC00 + (c & 0x3FF));
  } else {
    *out += (char16_t)c;
  }
}

}  // namespace

bool DeviceTakesName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size();) {
    uint32_t c = 0;
    const size_t n = NextChar(name, i, &c);
    if (n == 0 || RefusedAscii(c) || PrivateMapped(c)) return false;
    i += n;
  }
  return true;
}

std::u16string DeviceName(const std::string& name) {
  std::u16string out;
  for (size_t i = 0; i < name.size();) {
    uint32_t c = 0;
    const size_t n = NextChar(name, i, &c);
    if (n == 0 || RefusedAscii(c) || PrivateMapped(c)) {
      // Each byte of it on its own, so the form decodes back to the bytes.
      const size_t bytes = n == 0 ? 1 : n;
      for (size_t k = 0; k < bytes; ++k) out += (char16_t)(kNameMapBase + (unsigned char)name[i + k]);
      i += bytes;
    } else {
      PutUtf16(&out, c);
      i += n;
    }
  }
  return out;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}
