// Resource libraries and what they hold: loading a library as a data file (program folder,
// then \windows), texts (copied, or in place), dialog templates, menus, icons, HTML pages
// and version records. The library file is the product's own format (docs/ui-platform.md).
#pragma once
#include "types.h"
#include "window.h"

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_DEFAULTSIZE 0x0040

// The fixed part of a version record.
typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

PLAT_BEGIN_DECLS

// LOAD_LIBRARY_AS_DATAFILE: the name's own path when it has one, else the program's folder
// and then \windows; ".dll" is appended to a name without extension. The image stays in
// memory, read-only, until the last FreeLibrary. Other flags load code as LoadLibraryW.
PLAT_API HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
// size 0: *(LPCWSTR*)buffer receives the text in place (valid until FreeLibrary) and the
// answer is its length; otherwise the text is copied, cut to size - 1 units. 0 when the
// library has no such text.
PLAT_API int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
// Icons from an ICON entry; the size asked (0: the entry's own, LR_DEFAULTSIZE: the
// system's) is recorded with it.
PLAT_API HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
PLAT_API HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
PLAT_API BOOL DestroyIcon(HICON icon);
// Version records of a resource library file, or of a module whose resources are known.
PLAT_API DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle);
PLAT_API BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO; "\StringFileInfo\<any>\Key" a text; "\VarFileInfo\Translation"
// one DWORD (0x04B00409).
PLAT_API BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* out, UINT* length);
// The resources of a code module (a program's own string table): the image is copied and
// checked; 0 or -1.
PLAT_API int PlatSetModuleResources(HMODULE module, const void* image, DWORD size);

PLAT_END_DECLS
