// The MIME transfer decodings over a body range: base64, uuencode, quoted-printable, copy.
#include "decoders/mime_transfer.h"
#include <string.h>
#include "decoders/format_limits.h"

namespace {

// Decodes a byte range of the reader's stream by one transfer encoding and passes the result to
// the caller's write callback. MimeDecodeBody picks a body decoder, which seeks to the start and
// then pulls lines, or fixed pieces for a plain copy, up to the end. The line decoders keep no
// state, so the body loops hold whatever spans two reads. Base64, quoted-printable and uuencode
// output collects in an OutBuf that has to be flushed once at the end. A body that fails midway
// may already have delivered its earlier bytes.
constexpr size_t kOutBuffer = 16384;
constexpr int32_t kCopyPiece = 512;

// Collects decoded bytes and hands them on in large writes.
struct OutBuf {
  const MimeOutput* out;
  size_t used;
  uint8_t bytes[kOutBuffer];
};

int32_t Flush(OutBuf* b) {
  if (b->used == 0) return 0;
  // The buffer counts as empty before the write is tried, so bytes of a failed write are dropped
  // and not sent again.
  int32_t n = static_cast<int32_t>(b->used);
  b->used = 0;
  return b->out->write(b->out->user, b->bytes, n) == n ? 0 : -1;
}

int32_t Put(OutBuf* b, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    // A full buffer is written only when more bytes arrive, so the last bytes stay behind until
    // the decoder calls Flush. With 16380 bytes used, a Put of 10 copies 4, flushes 16384 and
    // keeps 6.
    if (b->used == kOutBuffer && Flush(b) != 0) return -1;
    size_t take = kOutBuffer - b->used;
    if (take > n) take = n;
    memcpy(b->bytes + b->used, p, take);
    b->used += take;
    p += take;
    n -= take;
  }
  return 0;
}

int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// 0..63 for a base64 alphabet character, 64 for "=", -1 for anything else.
struct Base64Table {
  int8_t value[256];
  // Everything starts as -1 and the alphabet then overwrites its own places. 64 lies just outside
  // the 6-bit values, so padding can't be mistaken for data.
  constexpr Base64Table() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 26; ++i) {
      value['A' + i] = static_cast<int8_t>(i);
      value['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(52 + i);
    value[static_cast<uint8_t>('+')] = 62;
    value[static_cast<uint8_t>('/')] = 63;
    value[static_cast<uint8_t>('=')] = 64;
  }
};
constexpr Base64Table kBase64;

inline int8_t Base64Value(uint8_t c) { return kBase64.value[c]; }

int32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // no hexadecimal digit counts as 0
}

int32_t SeekStart(MimeReader* reader, int64_t start, int64_t end) {
  // This also refuses a negative end, which MimeReadLine would take as no limit.
  if (start < 0 || end < start) return -1;
  return MimeReaderSeek(reader, start);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "begin", blanks, a three-digit mode (0-8), a blank, blanks, a file name.
bool IsUuBegin(const char* s) {
  // The comparison ignores ASCII case and stops at the first mismatch, the terminating zero
  // included, so a short line isn't read past its end. "begin 644 a.txt" passes, "begin 644 "
  // fails for want of a name.
  static const char kBegin[] = "begin ";
  for (int i = 0; i < 6; ++i)
    if (Lower(static_cast<uint8_t>(s[i])) != kBegin[i]) return false;
  s += 6;
  while (IsBlank(*s)) s++;
  for (int i = 0; i < 3; ++i, ++s)
    if (*s < '0' || *s > '8') return false;
  if (!IsBlank(*s)) return false;
  while (IsBlank(*s)) s++;
  return *s != '\0';
}

// One uuencoded line: 1 decoded, 0 the zero-count line, -1 bad.
int32_t UuDecodeLine(const char* line, size_t length, OutBuf* out) {
  // Space and "`" (96) both give 0; "M" (77) gives 45 bytes, or 60 characters. On an empty line
  // the terminating zero gives 32, and the line then fails because its characters are missing.
  uint32_t n = (static_cast<uint8_t>(line[0]) - 32u) & 63u;
  if (n == 0) return 0;
  // The count is masked to 63 at most, so a line's bytes fit.
  uint8_t bytes[64];
  size_t produced = 0;
  size_t at = 1;
  for (uint32_t done = 0; done < n; done += 3) {
    // For n = 4 the second group has one byte left: it reads 2 characters and keeps 1 byte.
    // Characters beyond those the count asks for are ignored.
    uint32_t want = n - done >= 3 ? 4 : (n - done) + 1;  // 2 or 3 characters for the tail
    uint32_t v[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < want; ++k) {
      if (at + k >= length) return -1;
      uint8_t c = static_cast<uint8_t>(line[at + k]);
      if (c < 32 || c > 96) return -1;
      v[k] = (c - 32u) & 63u;
    }
    at += want;
    uint8_t b[3] = {static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)), static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2)),
                    static_cast<uint8_t>((v[2] << 6) | v[3])};
    uint32_t keep = n - done >= 3 ? 3 : n - done;
    for (uint32_t k = 0; k < keep; ++k) bytes[produced++] = b[k];
  }
  return Put(out, bytes, produced) == 0 ? 1 : -1;
}

}  // namespace

// The pattern may stand anywhere in the text. The full match is tested before the end of the text,
// so a match that ends with the text is found, and an empty pattern matches at once.
const char* MimeFindText(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  size_t pl = strlen(pattern);
  for (const char* t = text;; ++t) {
    size_t i = 0;
    while (i < pl && t[i] && Lower(static_cast<uint8_t>(t[i])) == Lower(static_cast<uint8_t>(pattern[i]))) i++;
    if (i == pl) return t;
    if (!*t) return nullptr;
  }
}

int32_t Base64DecodeLine(const char* line, size_t length, uint8_t* out, size_t* produced) {
  *produced = 0;
  size_t skip = 0;
  // A leading "+ " isn't data, although "+" is in the alphabet. Base64DecodeBody repeats this test
  // to split long lines at the same group borders.
  if (length >= 2 && line[0] == '+' && line[1] == ' ') {
    skip = 2;
    if (length == 2) return -1;
  }
  // Whole groups of what follows the skipped characters only.
  size_t groups = (length - skip) / 4;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(line) + skip;
  size_t n = 0;
  for (size_t g = 0; g < groups; ++g, p += 4) {
    int8_t a = Base64Value(p[0]), b = Base64Value(p[1]), c = Base64Value(p[2]), d = Base64Value(p[3]);
    // Padding is allowed only in the third and fourth places. "TWE=" gives 77 and 97 and stops
    // there, as its fourth character is "=". Groups after a padded one are still decoded.
    if (a < 0 || a == 64 || b < 0 || b == 64 || c < 0 || d < 0) return -1;
    out[n++] = static_cast<uint8_t>((a << 2) | (b >> 4));
    if (c == 64) continue;
    out[n++] = static_cast<uint8_t>((b << 4) | (c >> 2));
    if (d == 64) continue;
    out[n++] = static_cast<uint8_t>((c << 6) | d);
  }
  *produced = n;
  return 0;
}

int32_t QpDecodeLine(const char* line, size_t length, uint8_t* out, size_t* produced, int32_t* soft) {
  *produced = 0;
  *soft = 0;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (line[i] != '=') {
      out[n++] = static_cast<uint8_t>(line[i]);
      continue;
    }
    // The two length checks come before the escape is read, so both of its digits lie inside the
    // line. A lone "=" at the end is a soft break, while "=4" at the end fails.
    if (i + 1 == length) {
      *soft = 1;
      break;
    }
    if (i + 2 == length) return -1;
    out[n++] = static_cast<uint8_t>((HexValue(line[i + 1]) << 4) | HexValue(line[i + 2]));
    // Two steps here and one from the loop pass the whole escape. Output never outgrows the input:
    // "a=3Db" gives the three bytes "a=b".
    i += 2;
  }
  *produced = n;
  return 0;
}

int32_t MimeCopyBody(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out) {
  if (SeekStart(reader, start, end) != 0) return -1;
  uint8_t piece[kCopyPiece];
  for (int64_t left = end - start; left > 0;) {
    int32_t want = left < kCopyPiece ? static_cast<int32_t>(left) : kCopyPiece;
    // A short read fails too, so success means the whole range was copied. An empty range writes
    // nothing and succeeds.
    if (MimeReaderRead(reader, piece, want) != want) return -1;
    if (out->write(out->user, piece, want) != want) return -1;
    left -= want;
  }
  return 0;
}

int32_t Base64DecodeBody(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out) {
  if (SeekStart(reader, start, end) != 0) return -1;
  OutBuf ob;
  ob.out = out;
  ob.used = 0;
  // A line longer than one piece comes in pieces; the characters past a piece's last whole
  // group start the next piece, so long unbroken lines decode whole.
  char line[KRT_MIME_BODY_LINE + 4];
  // At most 3 characters are carried in front of a piece, which the 4 extra places of line allow
  // for, and each whole group yields up to 3 bytes.
  uint8_t bytes[(KRT_MIME_BODY_LINE + 4) / 4 * 3];
  size_t carry = 0;
  for (;;) {
    MimeLine ml;
    int32_t r = MimeReadLine(reader, line + carry, KRT_MIME_BODY_LINE, end, &ml);
    if (r < 0) return -1;
    if (r == 0) break;
    size_t length = carry + ml.length;
    carry = 0;
    if (length == 0) continue;
    size_t usable = length;
    if (ml.cut) {
      // A cut piece of 101 characters decodes 100 and carries 1. With the "+ " prefix it decodes 2
      // + 96 and carries 3.
      size_t skip = (length >= 2 && line[0] == '+' && line[1] == ' ') ? 2 : 0;
      usable = skip + (length - skip) / 4 * 4;
      carry = length - usable;
    }
    size_t produced = 0;
    if (usable > 0 && Base64DecodeLine(line, usable, bytes, &produced) != 0) return -1;
    if (Put(&ob, bytes, produced) != 0) return -1;
    if (carry > 0) memmove(line, line + usable, carry);
  }
  // Carried characters with no further piece are less than a group and are dropped, just as
  // Base64DecodeLine ignores a line's odd tail.
  return Flush(&ob);
}

int32_t QpDecodeBody(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out) {
  if (SeekStart(reader, start, end) != 0) return -1;
  OutBuf ob;
  ob.out = out;
  ob.used = 0;
  char line[KRT_MIME_BODY_LINE + 4];
  uint8_t bytes[KRT_MIME_BODY_LINE + 4];
  size_t carry = 0;
  int32_t first = 1;
  int32_t joinNext = 0;  // the previous line ended in a soft break, or was a piece of this one
  for (;;) {
    MimeLine ml;
    int32_t r = MimeReadLine(reader, line + carry, KRT_MIME_BODY_LINE, end, &ml);
    if (r < 0) return -1;
    if (r == 0) break;
    // The line feed goes before a line, not after it, so the last line gets none, and CR LF
    // endings come out as LF. "a=", "b", "c" on three lines give "ab", a line feed and "c".
    if (!first && !joinNext && Put(&ob, "\n", 1) != 0) return -1;
    first = 0;
    size_t length = carry + ml.length;
    carry = 0;
    size_t usable = length;
    if (ml.cut) {
      // An escape cut by the piece's end is finished in the next piece.
      for (size_t i = 0; i < length;) {
        if (line[i] != '=') {
          i++;
        } else if (i + 2 >= length) {
          usable = i;
          break;
        } else {
          i += 3;
        }
      }
      carry = length - usable;
    }
    size_t produced = 0;
    int32_t soft = 0;
    if (QpDecodeLine(line, usable, bytes, &produced, &soft) != 0) return -1;
    if (Put(&ob, bytes, produced) != 0) return -1;
    joinNext = soft || ml.cut;
    if (carry > 0) memmove(line, line + usable, carry);
  }
  // The range ended right after a cut piece. A lone "=" left over counts as a soft break and adds
  // nothing; "=" with one more character fails.
  if (carry > 0) {
    size_t produced = 0;
    int32_t soft = 0;
    if (QpDecodeLine(line, carry, bytes, &produced, &soft) != 0 || Put(&ob, bytes, produced) != 0) return -1;
  }
  return Flush(&ob);
}

int32_t UuDecodePart(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out) {
  if (SeekStart(reader, start, end) != 0) return -1;
  char line[KRT_MIME_BODY_LINE];
  MimeLine ml;
  for (;;) {
    int32_t r = MimeReadLine(reader, line, sizeof(line), end, &ml);
    // Lines before the "begin" line are skipped; a range without one fails.
    if (r <= 0) return -1;
    if (IsUuBegin(line)) break;
  }
  OutBuf ob;
  ob.out = out;
  ob.used = 0;
  for (;;) {
    int32_t r = MimeReadLine(reader, line, sizeof(line), end, &ml);
    if (r <= 0) return -1;  // no zero-count line
    int32_t d = UuDecodeLine(line, ml.length, &ob);
    if (d < 0) return -1;
    // The body is whole at the zero-count line, whatever follows it.
    if (d == 0) return Flush(&ob);
  }
}

int32_t MimeDecodeBody(MimeReader* reader, const char* te, int64_t start, int64_t end, const MimeOutput* out) {
  // The names are searched for inside the value, so "x-uuencode" also selects uuencode. A null
  // value or any other name, such as "7bit", is copied unchanged.
  if (te && MimeFindText(te, "base64")) return Base64DecodeBody(reader, start, end, out);
  if (te && MimeFindText(te, "uuencode")) return UuDecodePart(reader, start, end, out);
  if (te && MimeFindText(te, "quoted-printable")) return QpDecodeBody(reader, start, end, out);
  return MimeCopyBody(reader, start, end, out);
}
