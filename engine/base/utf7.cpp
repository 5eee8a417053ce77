// UTF-7 encoder and decoder without an engine context.
#include "base/utf7.h"

#include <stdint.h>
#include <stdlib.h>

namespace {

// Converts UTF-16 units to 7-bit text and back, with base64 runs for whatever is not printable
// ASCII. Both directions allocate for the worst case first and then walk the input once, while a
// small bit store regroups 16-bit units and 6-bit digits. The decoder refuses unclosed runs, stray
// leftover bits and two runs in a row. Surrogates pass through as separate units.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool Direct(uint32_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

char* Utf7Encode(const WCHAR* text, size_t length) {
  if (!text && length) return nullptr;
  // Worst case: a lone unit between direct characters takes 5 ("+", 3 digits, "-").
  if (length > (SIZE_MAX - 1) / 5) return nullptr;
  char* out = static_cast<char*>(malloc(length * 5 + 1));
  if (!out) return nullptr;
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    const WCHAR u = text[i];
    if (Direct(u)) {
      out[n++] = static_cast<char>(u);
      if (u == '+') out[n++] = '-';
      i++;
      continue;
    }
    out[n++] = '+';
    uint32_t bits = 0;
    int nbits = 0;
    // Neighbouring units share one run. A lone 0x00E9 splits into 0, 14 and, padded with two zero
    // bits, 36, which gives "+AOk-".
    while (i < length && !Direct(text[i])) {
      bits = (bits << 16) | text[i];
      nbits += 16;
      while (nbits >= 6) {
        nbits -= 6;
        out[n++] = kBase64[(bits >> nbits) & 0x3F];
      }
      // At most 4 bits stay behind, so the next shift by 16 fits easily into 32 bits.
      bits &= (1u << nbits) - 1;
      i++;
    }
    if (nbits > 0) out[n++] = kBase64[(bits << (6 - nbits)) & 0x3F];
    out[n++] = '-';
  }
  out[n] = 0;
  return out;
}

WCHAR* Utf7Decode(const char* text, size_t length, size_t* outLength, Utf7Failure* why) {
  if (why) *why = UTF7_OK;
  // Every input byte gives at most one unit.
  if (length > SIZE_MAX / sizeof(WCHAR) - 1) {
    if (why) *why = UTF7_NO_MEMORY;
    return nullptr;
  }
  WCHAR* out = static_cast<WCHAR*>(malloc((length + 1) * sizeof(WCHAR)));
  if (!out) {
    if (why) *why = UTF7_NO_MEMORY;
    return nullptr;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  size_t i = 0;
  bool justClosed = false;
  while (i < length) {
    unsigned char c = in[i];
    if (!Direct(c)) goto fail;
    if (c != '+') {
      out[n++] = c;
      i++;
      justClosed = false;
      continue;
    }
    if (i + 1 >= length) goto fail;
    if (in[i + 1] == '-') {
      out[n++] = '+';
      i += 2;
      justClosed = false;
      continue;
    }
    // The encoder would have joined two adjacent runs, so "+AOk-+AOk-" fails. A literal "+-" after
    // a run was already handled above.
    if (justClosed) goto fail;
    i++;
    {
      uint32_t bits = 0;
      int nbits = 0;
      while (i < length && Base64Value(in[i]) >= 0) {
        bits = (bits << 6) | static_cast<uint32_t>(Base64Value(in[i]));
        nbits += 6;
        // Fewer than 16 bits are held before each digit, so one digit completes at most one unit.
        if (nbits >= 16) {
          nbits -= 16;
          WCHAR unit = static_cast<WCHAR>((bits >> nbits) & 0xFFFF);
          if (unit == 0) goto fail;  // a NUL would silently cut the name
          out[n++] = unit;
        }
        bits &= (1u << nbits) - 1;
        i++;
      }
      if (i >= length || in[i] != '-') goto fail;
      // Leftover bits may only be zero padding shorter than a digit: "AOk" leaves two zero bits
      // and passes, while "+A-" leaves six and fails.
      if (nbits >= 6 || bits != 0) goto fail;
      i++;
      justClosed = true;
    }
  }
  out[n] = 0;
  // Written on success only; after a failure the caller's count is unchanged.
  if (outLength) *outLength = n;
  return out;
fail:
  free(out);
  if (why) *why = UTF7_UNUSABLE;
  return nullptr;
}
