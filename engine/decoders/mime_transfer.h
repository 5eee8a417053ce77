// The MIME transfer decodings: base64, uuencode, quoted-printable and a plain copy of a
// body range read through the MIME reader.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "decoders/mime_reader.h"

// Where decoded bytes go: write answers n when it took every byte, anything else fails.
struct MimeOutput {
  void* user;
  int32_t (*write)(void* user, const void* bytes, int32_t n);
};

// Decodes the body range [start, end) by the transfer encoding (the value of the part's
// first Content-Transfer-Encoding header, or null). 0 or -1.
int32_t MimeDecodeBody(MimeReader* reader, const char* transferEncoding, int64_t start, int64_t end,
                       const MimeOutput* out);

int32_t MimeCopyBody(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out);
int32_t Base64DecodeBody(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out);
int32_t QpDecodeBody(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out);
int32_t UuDecodePart(MimeReader* reader, int64_t start, int64_t end, const MimeOutput* out);

// One base64 line of length bytes: whole groups of four decoded into out (room for
// length / 4 * 3 bytes); characters after the last whole group are ignored. 0 or -1.
int32_t Base64DecodeLine(const char* line, size_t length, uint8_t* out, size_t* produced);
// One quoted-printable line into out (room for length bytes); *soft tells whether it ended
// in a soft line break. 0 or -1.
int32_t QpDecodeLine(const char* line, size_t length, uint8_t* out, size_t* produced, int32_t* soft);

// Case-insensitive search of pattern in text; the place found, or null.
const char* MimeFindText(const char* text, const char* pattern);
