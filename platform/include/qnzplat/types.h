// Base types, handle values, error numbers and constants of the handheld system's API,
// declared here from what the product's code uses.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PLAT_EXTERN_C extern "C"
#define PLAT_BEGIN_DECLS extern "C" {
#define PLAT_END_DECLS }
#else
#define PLAT_EXTERN_C
#define PLAT_BEGIN_DECLS
#define PLAT_END_DECLS
#endif

// Keeps the symbol exported even when a library is built with hidden visibility by default.
#define PLAT_API __attribute__((visibility("default")))
#define WINAPI
#define CALLBACK
#define APIENTRY

typedef char16_t WCHAR;  // UTF-16 unit; never Linux's 32-bit wchar_t
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR TCHAR;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;

typedef uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef uint16_t WORD;
// Fixed at 32 bits because unsigned long is 64 bits wide on 64-bit Linux, which would change
// record layouts and wrap-around.
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
// An int, so more than two values can come back: GetMessageW answers -1 on error, which a plain
// truth test takes for success.
typedef int BOOL;
typedef BOOL* LPBOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD LANGID;
typedef DWORD LCID;

// Handles are opaque small values carried in a pointer-sized word; a closed value
// fails with ERROR_INVALID_HANDLE and is not handed out again soon.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HKEY;
typedef HKEY* PHKEY;
typedef HANDLE HWND;
typedef HANDLE HLOCAL;

// All bits set, not null, so a null test does not catch it. The cast through intptr_t widens -1 to
// the full pointer width.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// The halves overlay QuadPart in little-endian order: 0x100000002 reads as LowPart 2 and HighPart
// 1. HighPart is signed here so that it carries the sign of QuadPart.
typedef union _LARGE_INTEGER {
  struct { DWORD LowPart; LONG HighPart; };
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
typedef union _ULARGE_INTEGER {
  struct { DWORD LowPart; DWORD HighPart; };
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// One 64-bit count split into halves and aligned to 4 bytes only. Combine them through
// ULARGE_INTEGER rather than casting the pointer to a 64-bit type.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;  // never used; always null

// Carries a 16-bit number in a pointer. IS_INTRESOURCE is true for values below 0x10000, null
// included; such a pointer must not be dereferenced as a string.
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
// DWORD_PTR_T is declared only below, which works because a macro's names are looked up where it
// is used.
#define LOWORD(l) ((WORD)(((DWORD_PTR_T)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR_T)(l)) >> 16) & 0xffff))
typedef uintptr_t DWORD_PTR_T;
// The shift binds tighter than the or: MAKELONG(0x5678, 0x1234) is 0x12345678. A high word from
// 0x8000 up gives a negative LONG, so widening it directly to 64 bits extends the sign; MAKEWPARAM
// and MAKELPARAM in window.h go through DWORD to prevent that.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))

// Error numbers the product's code tests.
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_FORMAT 11
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_CALL_NOT_IMPLEMENTED 120
// Not interchangeable with ERROR_BUFFER_TOO_SMALL: a shortcut target that does not fit gives 122,
// while RasEnumConnections answers 603.
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_MORE_DATA 234
#define WAIT_TIMEOUT 258
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY 267
#define ERROR_NOT_OWNER 288
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_INVALID_ADDRESS 487
#define ERROR_BUFFER_TOO_SMALL 603
#define ERROR_TIMEOUT 1460
#define ERROR_DEVICE_NOT_AVAILABLE 4319

// Shares its value with ERROR_NO_MORE_ITEMS. As an exit code, 259 cannot be told from a thread or
// process that is still running.
#define STILL_ACTIVE 259
