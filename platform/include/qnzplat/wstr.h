// Wide (UTF-16) text helpers and the code-page conversions.
#pragma once
#include <stdarg.h>
#include "types.h"

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x8
#define WC_ERR_INVALID_CHARS 0x80

PLAT_BEGIN_DECLS

PLAT_API size_t WStrLen(const WCHAR* s);
// Copies at most n-1 units and always terminates when n > 0; answers the units copied.
PLAT_API size_t WStrCopyN(WCHAR* dst, const WCHAR* src, size_t n);
PLAT_API int WStrCmp(const WCHAR* a, const WCHAR* b);
PLAT_API int WStrNCmp(const WCHAR* a, const WCHAR* b, size_t n);
// Case-insensitive over ASCII and Latin-1 letters (what path lookups need).
PLAT_API int WStrICmp(const WCHAR* a, const WCHAR* b);
PLAT_API int WStrNICmp(const WCHAR* a, const WCHAR* b, size_t n);
PLAT_API WCHAR WCharUpper(WCHAR c);
PLAT_API WCHAR WCharLower(WCHAR c);
PLAT_API const WCHAR* WStrChr(const WCHAR* s, WCHAR c);
PLAT_API const WCHAR* WStrRChr(const WCHAR* s, WCHAR c);
PLAT_API const WCHAR* WStrStr(const WCHAR* s, const WCHAR* sub);
PLAT_API WCHAR* WStrCat(WCHAR* dst, size_t cap, const WCHAR* src);  // bounded, always terminates
// printf-style into a bounded buffer: %d %i %u %x %X %c %s (WCHAR*) %ls (WCHAR*) %hs (char*)
// %p, %%, width, zero pad, '-', 'l' and 'll' length. Always terminates when cap > 0;
// answers the units written, or -1 when the text did not fit (then it holds the cut text).
PLAT_API int WStrFormat(WCHAR* out, size_t cap, const WCHAR* fmt, ...);
PLAT_API int WStrFormatV(WCHAR* out, size_t cap, const WCHAR* fmt, va_list ap);

// Code-page conversions (CP_UTF8; CP_ACP is treated as UTF-8 too). With a size of 0 they
// answer the size needed. Invalid input: a lone surrogate or bad UTF-8 sequence becomes
// U+FFFD (or fails with ERROR_NO_UNICODE_TRANSLATION under the ERR_INVALID_CHARS flag).
// They never write past the given size; a short buffer fails with ERROR_INSUFFICIENT_BUFFER.
PLAT_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst,
                                 int dstSize, LPCSTR defaultChar, LPBOOL usedDefault);
PLAT_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst,
                                 int dstSize);

PLAT_END_DECLS

#define ERROR_NO_UNICODE_TRANSLATION 1113

#ifdef __cplusplus
#include <string>
// Convenience for host-side code (tools, tests): UTF-8 <-> UTF-16.
PLAT_API std::u16string PlatUtf8ToWide(const std::string& s);
PLAT_API std::string PlatWideToUtf8(const std::u16string& s);
PLAT_API std::string PlatWideToUtf8(const WCHAR* s);
#endif
