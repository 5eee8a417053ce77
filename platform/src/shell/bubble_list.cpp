// The stored form of the device's bubble list: one text line per record, parsed with every
// field bounded.
#include "shell/bubbles.h"

#include <stdio.h>
#include <string.h>

#include "sys/device_internal.h"
#include "qnzplat/wstr.h"

namespace {

// Converts bubble records to tab-separated text and back. BubbleFormatList writes a tag and
// fourteen values per line, with the title and HTML escaped so that a tab or newline in them
// cannot split a record. BubbleParseList hands each line to ParseRecord, which splits it, checks
// the fields and rejects the whole line if one of them is bad. Fields are known only by position,
// so the writer and ParseRecord must change together.
const char kRecordTag[] = "B1";
constexpr int kFields = 15;

}  // namespace

std::string BubbleEscape(const std::string& s) {
  std::string out;
  char hex[4];
  // The unsigned type matters: UTF-8 bytes from 0x80 up would be negative as signed chars and pass
  // the test for control bytes.
  for (unsigned char c : s) {
    // The percent sign is escaped too, or Unescape could not tell it from an escape: "5%" and a
    // tab become "5%25%09".
    if (c < 0x20 || c == '%' || c == 0x7F) {
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // i is below the size here, so the subtraction cannot wrap; a trailing "%4" leaves 2 and
    // fails.
    if (s.size() - i < 3) return false;  // a cut escape
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += (char)(hi * 16 + lo);
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return true;
}

bool ParseU64(const std::string& s, unsigned long long* v) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits.
  if (s.empty() || s.size() > 20) return false;
  unsigned long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = (unsigned)(c - '0');
    // Tests before multiplying, as the product would wrap. With n at 1844674407370955161 a next
    // digit of 5 still fits, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (n > (~0ull - d) / 10) return false;
    n = n * 10 + d;
  }
  *v = n;
  return true;
}

bool ParseI64(const std::string& s, long long* v) {
  unsigned long long m;
  if (!s.empty() && s[0] == '-') {
    // A magnitude of exactly 2^63 is allowed, so the lowest 64-bit value can be read back; the
    // negation is done unsigned because that value has no positive signed counterpart.
    if (!ParseU64(s.substr(1), &m) || m > (1ull << 63)) return false;
    *v = (long long)(0 - m);
    return true;
  }
  if (!ParseU64(s, &m) || m > (unsigned long long)INT64_MAX) return false;
  *v = (long long)m;
  return true;
}

bool ParseClsid(const std::string& s, CLSID* out) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
    return false;
  BYTE b[16];
  int n = 0;
  for (size_t i = 1; i < 37 && n < 16;) {
    if (s[i] == '-') {
      ++i;
      continue;
    }
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    b[n++] = (BYTE)(hi * 16 + lo);
    i += 2;
  }
  // A stray dash at the start of a pair is skipped by the loop, but then too few digits are left
  // to make sixteen bytes.
  if (n != 16) return false;
  // The text has the highest digits first, so the first three parts are built by shifting,
  // whatever the byte order of the machine; Data4 is plain bytes.
  out->Data1 = (DWORD)b[0] << 24 | (DWORD)b[1] << 16 | (DWORD)b[2] << 8 | b[3];
  out->Data2 = (WORD)(b[4] << 8 | b[5]);
  out->Data3 = (WORD)(b[6] << 8 | b[7]);
  memcpy(out->Data4, b + 8, 8);
  return true;
}

// The limit counts UTF-16 units without the terminator, so out needs room for maxUnits + 1.
bool ToWide(const std::string& utf8, WCHAR* out, size_t maxUnits) {
  std::u16string w = PlatUtf8ToWide(utf8);
  if (w.size() > maxUnits) return false;
  memcpy(out, w.data(), w.size() * sizeof(WCHAR));
  out[w.size()] = 0;
  return true;
}

bool ParseRecord(const std::string& line, PLAT_BUBBLE_INFO* b) {
  std::vector<std::string> f;
  size_t pos = 0;
  // Stops at fifteen fields; a shorter line ends the loop early and fails the count below.
  while (f.size() < (size_t)kFields) {
    size_t tab = line.find('\t', pos);
    if (tab == std::string::npos) {
      f.push_back(line.substr(pos));
      break;
    }
    f.push_back(line.substr(pos, tab - pos));
    pos = tab + 1;
  }
  if (f.size() != (size_t)kFields || f[0] != kRecordTag) return false;
  *b = PLAT_BUBBLE_INFO{};
  unsigned long long u[10];
  long long lp;
  if (!ParseClsid(f[1], &b->clsid)) return false;
  // Maps each slot of u to its field. Field 8 is left out because lParam may be negative and is
  // parsed as signed.
  const int numeric[] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 12};
  for (int i = 0; i < 10; ++i)
    if (!ParseU64(f[numeric[i]], &u[i])) return false;
  if (!ParseI64(f[8], &lp)) return false;
  // Slots 0 to 4 end up in 32 bits or a flag, so larger values are refused, not cut. Slot 5, the
  // sink, may use all 64 bits.
  for (int i = 0; i < 5; ++i)
    if (u[i] > 0xFFFFFFFFull) return false;
  if (u[6] > 0xFFFFFFFFull) return false;
  b->id = (DWORD)u[0];
  b->priority = (DWORD)u[1];
  b->durationSec = (DWORD)u[2];
  b->flags = (DWORD)u[3];
  b->hasIcon = u[4] ? 1 : 0;
  b->sink = u[5];
  b->lParam = lp;
  b->ownerPid = (DWORD)u[6];
  b->ownerStart = u[7];
  b->addedMs = u[8];
  b->serial = u[9];
  std::string title, html;
  // Unescaping comes before the length check, so the limits apply to the real text and not to its
  // longer escaped form.
  return Unescape(f[13], &title) && Unescape(f[14], &html) && ToWide(title, b->title, PLAT_BUBBLE_TITLE_MAX) &&
         ToWide(html, b->html, PLAT_BUBBLE_HTML_MAX);
}

}  // namespace

std::string BubbleFormatList(const std::vector<PLAT_BUBBLE_INFO>& list) {
  std::string out;
  for (const PLAT_BUBBLE_INFO& b : list) {
    char clsid[39];
    PlatClsidFormat(&b.clsid, clsid);
    out += std::string(kRecordTag) + "\t" + clsid;
    // This order, then lParam, then tail, gives the field numbers 2 to 12 that ParseRecord
    // expects.
    const unsigned long long nums[] = {b.id, b.priority, b.durationSec, b.flags, b.hasIcon, b.sink};
    for (unsigned long long n : nums) out += "\t" + std::to_string(n);
    out += "\t" + std::to_string(b.lParam);
    const unsigned long long tail[] = {b.ownerPid, b.ownerStart, b.addedMs, b.serial};
    for (unsigned long long n : tail) out += "\t" + std::to_string(n);
    out += "\t" + BubbleEscape(PlatWideToUtf8(b.title)) + "\t" + BubbleEscape(PlatWideToUtf8(b.html)) + "\n";
  }
  return out;
}

void BubbleParseList(const std::string& text, std::vector<PLAT_BUBBLE_INFO>* list) {
  list->clear();
  PlatForEachLine(text, [list](std::string& line) {
    // Leaves only the callback for this line; later lines are still visited and ignored.
    if (list->size() >= PLAT_BUBBLES_MAX) return;
    PLAT_BUBBLE_INFO b;
    if (ParseRecord(line, &b)) list->push_back(b);
  });
}

