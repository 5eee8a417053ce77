// The item-file codec: trailer encode and bounded decode, result flags, version packing
// and the body scramble.
#include "quarantine/quarantine_item.h"

#include <stdio.h>
#include <string.h>

namespace {

// Converts between a trailer record and its bytes, and scrambles body bytes in place. Numbers are
// stored low byte first through the Put and Get helpers, so the layout does not depend on the
// processor. Encoding walks a cursor forward through the output and ends with the trailer's own
// length; decoding starts from that length at the file's end, steps back to the magic and then
// reads the fields in the order they were written. Each step checks its bounds before touching
// bytes, and a failure ends the whole operation.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Writes text cut to the writer's bound and its terminator; false when room runs out.
bool PutText(uint8_t* out, size_t room, size_t* at, const char* text, bool* cut) {
  // Measured past the writer's bound so that a cut can be noticed: a 260-byte ASCII path has len
  // 260 and keep 259, which sets cut.
  size_t len = strnlen(text, kQuarantineReadExtraMax + 1);
  size_t keep = QuarantineUtf8CutLength(text, kQuarantineTextMaxBytes);
  if (cut) *cut = keep < len;
  if (*at + keep + 1 > room) return false;
  memcpy(out + *at, text, keep);
  out[*at + keep] = 0;
  *at += keep + 1;
  return true;
}

// Reads a text that must end within max bytes and within the trailer body.
bool GetText(const uint8_t* p, size_t end, size_t* at, size_t max, char* out) {
  size_t n = 0;
  while (*at + n < end && p[*at + n] != 0) {
    // Reached only when another non-zero byte follows, so a text of exactly max bytes and its
    // terminator is accepted. out must hold max + 1 bytes.
    if (n == max) return false;
    ++n;
  }
  if (*at + n >= end) return false;
  memcpy(out, p + *at, n);
  out[n] = 0;
  *at += n + 1;
  return true;
}

void Unpack(uint16_t packed, WCHAR* out, size_t units, const char* format) {
  if (!out || units == 0) return;
  char text[kQuarantineVersionUnits];
  unsigned v = packed;
  // 54321 splits into 5, 4 and 321, giving "5.4.321" in the engine form and "5.4.0321" in the
  // signature-database form.
  int n = snprintf(text, sizeof text, format, v / 10000, (v % 10000) / 1000, v % 1000);
  // snprintf answers the length it wanted to write, so it is clamped to the local buffer and then
  // to the caller's.
  size_t len = n < 0 ? 0 : (size_t)n;
  if (len >= sizeof text) len = sizeof text - 1;
  if (len >= units) len = units - 1;
  for (size_t i = 0; i < len; ++i) out[i] = (WCHAR)(unsigned char)text[i];
  out[len] = 0;
}

}  // namespace

size_t QuarantineUtf8CutLength(const char* text, size_t max) {
  if (!text) return 0;
  // Looks one byte past max, enough to tell a longer text without reading all of it.
  size_t len = strnlen(text, max + 1);
  if (len <= max) return len;
  // text[max] is the first byte left out. With max 259 and a two-byte character at offsets 258 and
  // 259, that byte is a continuation byte and the cut moves back to 258.
  size_t cut = max;
  // Step back over continuation bytes to the lead byte of the character that did not fit.
  while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
  return cut;
}

uint32_t QuarantineResultToFlags(int result) {
  switch (result) {
    case 1: return 1;
    // Results 2 and 5 share a flag, as do 4 and 6, so after a round trip 5 reads back as 2 and 6
    // as 4.
    case 2: case 5: return 4;
    case 3: return 2;
    case 4: case 6: return 8;
    default: return 0;
  }
}

int QuarantineFlagsToResult(uint32_t flags) {
  // When several flags are set, the lowest bit decides. No known flag gives 1, so a result stored
  // as 0 also reads back as 1.
  if (flags & 1) return 1;
  if (flags & 2) return 3;
  if (flags & 4) return 2;
  if (flags & 8) return 4;
  return 1;
}

uint16_t QuarantinePackVersion(const WCHAR* text) {
  if (!text) return 0;
  uint32_t part[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      // A text that ends early has its terminator here and is refused, so the index never moves
      // past the end.
      if (text[i] != u'.') return 0;
      ++i;
    }
    size_t digits = 0;
    // Each number counts only modulo 65536; the text is bounded by its terminator.
    while (text[i] >= u'0' && text[i] <= u'9') {
      // Reducing at each digit keeps long numbers from overflowing and leaves the final value
      // modulo 65536 unchanged.
      part[k] = (part[k] * 10 + (uint32_t)(text[i] - u'0')) & 0xFFFFu;
      ++i;
      ++digits;
    }
    if (digits == 0) return 0;
  }
  if (text[i] != 0) return 0;
  // Packing loses information for larger numbers: "7.0.1234" sums to 71234 and is stored as 5698,
  // which unpacks as 0.5.698.
  return (uint16_t)((part[0] * 10000u + part[1] * 1000u + part[2]) & 0xFFFFu);
}

void QuarantineUnpackEngineVersion(uint16_t packed, WCHAR* out, size_t units) { Unpack(packed, out, units, "%u.%u.%u"); }
void QuarantineUnpackDatVersion(uint16_t packed, WCHAR* out, size_t units) { Unpack(packed, out, units, "%u.%u.%04u"); }

size_t QuarantineTrailerEncode(const QuarantineTrailer* t, uint8_t* out, size_t room, int* pathCut) {
  if (!t || !out || room < kQuarantineTrailerHead) return 0;
  memcpy(out, kQuarantineMagic, 4);
  Put32(out + 4, QuarantineResultToFlags(t->result));
  Put16(out + 8, t->engineVersion);
  Put16(out + 10, 0);
  Put16(out + 12, t->datVersion);
  Put16(out + 14, 0);
  Put32(out + 16, ((uint32_t)t->time.year << 16) + (((uint32_t)t->time.month & 0xFF) << 8) + ((uint32_t)t->time.day & 0xFF));
  // 14:05:09 is stored as 0x0E050900; the low byte stays zero.
  Put32(out + 20, ((uint32_t)t->time.hour << 24) + (((uint32_t)t->time.minute & 0xFF) << 16) +
                      (((uint32_t)t->time.second & 0xFF) << 8));
  Put32(out + 24, t->dataSize);
  size_t at = kQuarantineTrailerHead;
  bool cut = false;
  if (!PutText(out, room, &at, t->originalPath, &cut)) return 0;
  // The second text is written empty, but its terminator must be there because the decoder reads
  // and discards a text at this place.
  if (!PutText(out, room, &at, "", nullptr)) return 0;
  if (!PutText(out, room, &at, t->hostName, nullptr)) return 0;
  if (!PutText(out, room, &at, t->detectionName, nullptr)) return 0;
  // A path cut earlier now fits, so cut alone would be false; the incoming pathCut keeps the mark
  // through a rewrite.
  bool marked = cut || t->pathCut;
  if (at + 8 > room) return 0;
  // Status goes in the low byte and revision in the high byte: status 3 with a cut path gives
  // 0x0203.
  Put16(out + at, (uint32_t)t->status | ((uint32_t)(marked ? kQuarantineRevisionPathCut : kQuarantineRevision) << 8));
  Put32(out + at + 2, t->attributes);
  Put16(out + at + 6, t->extraValue);
  at += 8;
  if (!PutText(out, room, &at, t->extraText1, nullptr)) return 0;
  if (!PutText(out, room, &at, t->extraText2, nullptr)) return 0;
  if (at + sizeof kQuarantineEndMark + 2 > room) return 0;
  memcpy(out + at, kQuarantineEndMark, sizeof kQuarantineEndMark);
  at += sizeof kQuarantineEndMark;
  // The length counts its own two bytes, so the decoder can subtract it from the end of the file
  // to find the magic.
  Put16(out + at, (uint32_t)(at + 2));
  at += 2;
  if (pathCut) *pathCut = marked ? 1 : 0;
  return at;
}

int QuarantineTrailerDecode(const uint8_t* tail, size_t tailLen, uint64_t fileSize, QuarantineTrailer* t) {
  if (!tail || !t || tailLen < kQuarantineTrailerMin || (uint64_t)tailLen > fileSize) return -1;
  uint64_t T = Get16(tail + tailLen - 2);
  // Checked before p is formed, so the trailer start cannot fall before the tail buffer.
  if (T < kQuarantineTrailerMin || T > fileSize || T > tailLen) return -1;
  const uint8_t* p = tail + (tailLen - T);
  if (memcmp(p, kQuarantineMagic, 3) != 0) return -1;
  // From here on a failure leaves t partly filled, so callers must use it only after 0. The
  // clearing also leaves the extra texts empty for revision 0.
  memset(t, 0, sizeof *t);
  t->dataSize = Get32(p + 24);
  // Body and trailer must fill the file exactly: a 1000-byte body with a 60-byte trailer needs
  // 1060 bytes. The sum is 64-bit so a huge dataSize cannot wrap into a match.
  if ((uint64_t)t->dataSize + T != fileSize) return -1;
  t->result = QuarantineFlagsToResult(Get32(p + 4));
  t->engineVersion = (uint16_t)Get16(p + 8);
  t->datVersion = (uint16_t)Get16(p + 12);
  uint32_t date = Get32(p + 16), time = Get32(p + 20);
  t->time.year = (int32_t)(date >> 16);
  t->time.month = (int32_t)((date >> 8) & 0xFF);
  t->time.day = (int32_t)(date & 0xFF);
  t->time.hour = (int32_t)(time >> 24);
  t->time.minute = (int32_t)((time >> 16) & 0xFF);
  t->time.second = (int32_t)((time >> 8) & 0xFF);
  // Fields must end before the length word.
  size_t end = (size_t)T - 2, at = kQuarantineTrailerHead;
  char skipped[kQuarantineReadTextMax + 1];
  if (!GetText(p, end, &at, kQuarantineReadTextMax, t->originalPath)) return -1;
  if (!GetText(p, end, &at, kQuarantineReadTextMax, skipped)) return -1;
  if (!GetText(p, end, &at, kQuarantineReadTextMax, t->hostName)) return -1;
  if (!GetText(p, end, &at, kQuarantineReadTextMax, t->detectionName)) return -1;
  if (at + 8 > end) return -1;
  uint32_t word = Get16(p + at);
  t->status = (uint8_t)word;
  t->revision = (uint8_t)(word >> 8);
  t->attributes = Get32(p + at + 2);
  t->extraValue = (uint16_t)Get16(p + at + 6);
  at += 8;
  // Every revision except 0 is read as having both extra texts, including values the encoder does
  // not write.
  if (t->revision != kQuarantineRevisionNoExtras) {
    if (!GetText(p, end, &at, kQuarantineReadExtraMax, t->extraText1)) return -1;
    if (!GetText(p, end, &at, kQuarantineReadExtraMax, t->extraText2)) return -1;
  }
  t->pathCut = t->revision == kQuarantineRevisionPathCut;
  return 0;
}

void QuarantineScramble(uint8_t* bytes, size_t count) {
  // Each byte is changed independently of its position, so a body can be processed in chunks of
  // any size. 0x41 becomes 0x1A, and 0x5A wraps from 0 to 0xFF.
  for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)((bytes[i] ^ kQuarantineScrambleKey) - 1);
}

void QuarantineUnscramble(uint8_t* bytes, size_t count) {
  // Undoes the two steps in reverse order: 0x1A plus 1 is 0x1B, and the XOR gives 0x41 again.
  for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)((uint8_t)(bytes[i] + 1) ^ kQuarantineScrambleKey);
}
