// UTF-7, the 7-bit form in which file names cross the engine channel: one encoder and one
// decoder without an engine context, shared by the engine (through zd_text.h) and by the
// client library krtengine, which links only this of the engine base.
#pragma once
#include <stddef.h>

#include "qnzplat/types.h"

// The characters 32 to 126 are written directly ("+" as "+-"); every other unit opens a
// shifted run of base64 bits, closed with "-" before the next direct character and at the
// end. Answers an allocated NUL-terminated text (free()), or null when memory runs out.
char* Utf7Encode(const WCHAR* text, size_t length);

// Why Utf7Decode failed.
enum Utf7Failure { UTF7_OK = 0, UTF7_UNUSABLE = 1, UTF7_NO_MEMORY = 2 };
// Decodes exactly length bytes into an allocated NUL-terminated UTF-16 text (free()), its
// unit count in *outLength when given. Bytes >= 0x80 and control bytes fail, and so does an
// encoded NUL unit (it would silently cut the name). Null on failure, the reason in *why.
WCHAR* Utf7Decode(const char* text, size_t length, size_t* outLength, Utf7Failure* why);
