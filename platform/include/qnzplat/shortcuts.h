// The shell's special folders and shortcut files. A shortcut is a small text file of our own
// (docs/formats.md, "Shortcut file") holding the target text: a device path, in double
// quotes when it has blanks, optionally followed by arguments. The device runs the shortcuts
// of its Startup folder when it starts (`qnz device boot`).
#pragma once
#include "types.h"

#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_WINDOWS 0x0024
#define CSIDL_PROGRAM_FILES 0x0026

// Longest target text of a shortcut, in units (without the terminating zero).
#define PLAT_SHORTCUT_TARGET_MAX 520

PLAT_BEGIN_DECLS

// Writes the device path of a special folder into path (MAX_PATH units); with create the
// folder is made when missing. FALSE with ERROR_INVALID_PARAMETER for a folder the device
// does not have.
PLAT_API BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create);
// Creates the shortcut file with this target text. FALSE when the file exists (80), the
// target is empty or too long (87), or the file cannot be written.
PLAT_API BOOL SHCreateShortcut(LPWSTR shortcut, LPWSTR target);
// Reads a shortcut's target text into target (units, terminating zero included). FALSE when
// the file is missing, is no shortcut (13) or the target does not fit (122).
PLAT_API BOOL SHGetShortcutTarget(LPCWSTR shortcut, LPWSTR target, int units);

PLAT_END_DECLS
