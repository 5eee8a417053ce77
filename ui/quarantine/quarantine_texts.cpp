// Bounded filling of the quarantine page's number texts.
#include "ui/quarantine/quarantine_texts.h"

#include <string>

namespace {

std::u16string Digits(uint64_t v) {
  std::u16string s;
  do {
    s.insert(s.begin(), (char16_t)(u'0' + v % 10));
    v /= 10;
  } while (v);
  return s;
}

std::u16string Fixed(int64_t value1000, int decimals) {
  const bool negative = value1000 < 0;
  // Negating in unsigned arithmetic gives the magnitude even of the lowest int64_t, which has no
  // positive counterpart.
  uint64_t v = negative ? (uint64_t)0 - (uint64_t)value1000 : (uint64_t)value1000;
  // Thousandths to the wanted places, rounded half up.
  uint64_t scaled = v;
  if (decimals < 3) {
    uint64_t div = 1;
    for (int i = decimals; i < 3; ++i) div *= 10;
    // Half the divisor is added before the division: 1250 at one place has div 100, and (1250 +
    // 50) / 100 = 13 becomes "1.3".
    scaled = (v + div / 2) / div;
  } else {
    for (int i = 3; i < decimals; ++i) scaled *= 10;
  }
  uint64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  std::u16string s = negative ? u"-" : u"";
  s += Digits(scaled / unit);
  if (decimals > 0) {
    // The remainder loses its leading zeros as a plain number, so they are put back: 1005 at three
    // places leaves 5, which becomes "005" and the text "1.005".
    std::u16string frac = Digits(scaled % unit);
    while ((int)frac.size() < decimals) frac.insert(frac.begin(), u'0');
    s += u'.';
    s += frac;
  }
  return s;
}

}  // namespace

// Multiplying before dividing keeps the fraction: 1536 bytes give 1536000 / 1024 = 1500, that is
// 1.500. A negative size counts as 0.
int64_t KbThousandths(int64_t bytes) { return bytes < 0 ? 0 : (int64_t)(((uint64_t)bytes * 1000u) / 1024u); }

void FormatQuarantineNumbers(WCHAR* out, size_t size, const WCHAR* format, const int64_t* integers, size_t integerCount,
                             const int64_t* values1000, size_t valueCount) {
  if (!out || size == 0) return;
  std::u16string text;
  size_t nextInt = 0, nextValue = 0;
  for (const WCHAR* p = format ? format : u""; *p; ++p) {
    if (*p != u'%') {
      text += *p;
      continue;
    }
    if (p[1] == u'%') {
      text += u'%';
      ++p;
    } else if (p[1] == u'd') {
      if (nextInt < integerCount) {
        const int64_t v = integers[nextInt];
        text += v < 0 ? u"-" + Digits((uint64_t)0 - (uint64_t)v) : Digits((uint64_t)v);
      }
      ++nextInt;
      ++p;
    } else if (p[1] == u'.' && p[2] >= u'0' && p[2] <= u'6' && p[3] == u'f') {
      if (nextValue < valueCount) text += Fixed(values1000[nextValue], p[2] - u'0');
      ++nextValue;
      p += 3;
    } else {
      text += *p;
    }
  }
  // One unit is kept for the terminator, so a size of 1 yields an empty string.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  for (size_t i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
}
