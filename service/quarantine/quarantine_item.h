// The item-file codec: the trailer that follows the scrambled body, its result flags and
// version packing, and the body scramble. Pure byte work, no files: the store reads and
// writes, this decides what the bytes mean.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "oqnz_common.h"
#include "quarantine/quarantine_limits.h"

// One trailer, decoded or to encode. Texts are UTF-8 and zero-terminated.
typedef struct QuarantineTrailer {
  int result;                // ActionResult; stored through the flag table, so it reads back mapped
  uint16_t engineVersion;    // packed a*10000 + b*1000 + c
  uint16_t datVersion;
  CmnTimeRecord time;
  uint32_t dataSize;
  char originalPath[kQuarantineReadTextMax + 1];
  char hostName[kQuarantineReadTextMax + 1];
  char detectionName[kQuarantineReadTextMax + 1];
  uint8_t status;
  uint8_t revision;          // as read; the encoder picks its own
  uint32_t attributes;
  uint16_t extraValue;
  char extraText1[kQuarantineReadExtraMax + 1];
  char extraText2[kQuarantineReadExtraMax + 1];
  int pathCut;               // decode: revision 2; encode: set when the path must be kept marked
} QuarantineTrailer;

// Builds the trailer into out (room bytes, kQuarantineTrailerMax is always enough). Texts
// are cut to kQuarantineTextMaxBytes at a character boundary; when originalPath had to be
// cut (or t->pathCut is set) the revision says so and *pathCut is set. Answers the length,
// or 0 when it does not fit room.
size_t QuarantineTrailerEncode(const QuarantineTrailer* t, uint8_t* out, size_t room, int* pathCut);

// Decodes the trailer from the last tailLen bytes of a file of fileSize bytes (tail holds
// them; tailLen is min(fileSize, kQuarantineTrailerMax) or more). 0, or -1 when the bytes
// are not a readable trailer: magic, 47 <= T <= fileSize, dataSize + T == fileSize, every
// field and text inside the trailer, texts terminated within their bounds.
int QuarantineTrailerDecode(const uint8_t* tail, size_t tailLen, uint64_t fileSize, QuarantineTrailer* t);

// Result flags of the trailer.
uint32_t QuarantineResultToFlags(int result);
int QuarantineFlagsToResult(uint32_t flags);

// "a.b.c" packed modulo 65536; 0 when the text is not three decimal integers.
uint16_t QuarantinePackVersion(const WCHAR* text);
// The engine form "%d.%d.%d" and the signature-database form "%d.%d.%04d" of a packed value.
void QuarantineUnpackEngineVersion(uint16_t packed, WCHAR* out, size_t units);
void QuarantineUnpackDatVersion(uint16_t packed, WCHAR* out, size_t units);

// Length of the longest prefix of text (at most max bytes) that ends at a character.
size_t QuarantineUtf8CutLength(const char* text, size_t max);

void QuarantineScramble(uint8_t* bytes, size_t count);
void QuarantineUnscramble(uint8_t* bytes, size_t count);
