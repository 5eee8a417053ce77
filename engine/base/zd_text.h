// The engine's text routines: thin wrappers, trimming, numbers, tokens, 8-bit/UTF-16
// conversion, the engine's own formatter and the UTF-7 form of file names.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include "qnzplat/types.h"
#include "base/zd_context.h"

// Copies at most size - 1 characters, fills the rest of the field with NULs and always
// terminates (when size > 0): fixed fields never end up without their terminator.
char* ZdStrNCopy(char* dst, const char* src, size_t size);
int ZdStrCmp(const char* a, const char* b);
int ZdStrICmp(const char* a, const char* b);  // ASCII letters only
int ZdStrNICmp(const char* a, const char* b, size_t n);
const char* ZdStrChr(const char* text, int c);
// Allocated copies (null with ZD_E_NO_MEMORY); ZdStrDupN copies length bytes and terminates.
char* ZdStrDup(ZdContext* ctx, const char* text);
char* ZdStrDupN(ZdContext* ctx, const char* text, size_t length);

// Removes characters of set from both ends, in place.
void ZdStrTrim(char* text, const char* set);
// Optional sign, then decimal digits up to the first other character; no digits gives 0.
// Overflow wraps (two's complement of the value modulo 2^32).
int32_t ZdAtoi(const char* text);
// Hex digits without prefix up to the first other character; only the last 8 count.
uint32_t ZdHexToInt(const char* text);
// Skips delimiters; 0 when nothing else remains; else copies the token (cut to size - 1,
// terminated), moves *cursor to the delimiter or end after it and returns 1.
int ZdNextToken(const char** cursor, const char* delimiters, char* buffer, size_t size);

// Each byte becomes one UTF-16 unit of the same value; the low byte of each unit back.
// Buffer forms: the length written, or the length negated when the copy was cut (always
// terminated when capacity > 0). Allocating forms: null with ZD_E_NO_MEMORY.
int ZdCharToWide(const char* text, WCHAR* out, size_t capacity);
int ZdWideToChar(const WCHAR* text, char* out, size_t capacity);
WCHAR* ZdToWide(ZdContext* ctx, const char* text);
char* ZdToNarrow(ZdContext* ctx, const WCHAR* text);
size_t ZdWideLen(const WCHAR* text);

// Seconds since 1970-01-01 UTC of a file time (100 ns since 1601); 0 for earlier times,
// 0xFFFFFFFF for times past 2106.
uint32_t ZdFileTimeToUnix(uint64_t fileTime);

// Receives the formatter's pieces; a negative answer aborts the formatting.
typedef int (*ZdFormatSink)(void* user, const char* text, size_t length);

// The engine's formatter: %% %d %i %u %x %s, with 'l' (%ld %li %lu %lx) reading a long and
// %p a pointer; no flags, width or precision. %x gives exactly 8 hex digits; %lx and %p
// give 8, or 16 when the value needs them. Any other conversion is copied with its "%" and
// consumes no argument. A null %s prints "(null)". Answers the total length handed to the
// sink, or -1 when the sink aborted.
int ZdFormatV(ZdFormatSink sink, void* user, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// A piece (literal run or converted argument) is copied only when it fits whole into
// size - 1 bytes after what is there; the first piece that does not fit is dropped with
// everything after it. Always terminated (size > 0). Answers the length the whole text
// would have had.
int ZdSnprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int ZdVsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Decodes exactly length bytes of UTF-7 into an allocated, NUL-terminated UTF-16 text (its
// unit count in *outLength when given). Names are 7-bit: bytes >= 0x80 fail, like control
// bytes. Failure sets ZD_E_NAME_UNUSABLE (or ZD_E_NO_MEMORY) and answers null.
WCHAR* ZdUtf7ToWide(ZdContext* ctx, const char* text, size_t length, size_t* outLength);
// The client's encoder: an allocated 7-bit UTF-7 text of length units, or null.
char* ZdWideToUtf7(ZdContext* ctx, const WCHAR* text, size_t length);
