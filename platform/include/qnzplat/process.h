// Processes started by device path, process handles, snapshots and the program entry.
#pragma once
#include "types.h"

#define PROCESS_ALL_ACCESS 0x001F0FFF
#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400

#define TH32CS_SNAPPROCESS 0x00000002
#define TH32CS_SNAPMODULE 0x00000008
#define TH32CS_SNAPNOHEAPS 0x40000000

typedef struct _STARTUPINFOW {
  DWORD cb;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];  // image file name without folder, e.g. "kvorn.exe"
  DWORD th32MemoryBase;
  DWORD th32AccessKey;
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

typedef struct tagMODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[MAX_PATH];
  WCHAR szExePath[MAX_PATH];
  DWORD dwFlags;
} MODULEENTRY32W, *LPMODULEENTRY32W;

// A device-wide process identity: comparable between processes and stable across pid reuse.
typedef struct _PLAT_PROCESS_IDENTITY {
  DWORD pid;
  ULONGLONG startTime;
} PLAT_PROCESS_IDENTITY;

PLAT_BEGIN_DECLS

// imagePath is a device path ("\Program Files\Quendra Mobile\kvorn.exe") or a bare program
// name the device knows; the command line is the text after the program's name.
PLAT_API BOOL CreateProcessW(LPCWSTR imagePath, LPWSTR commandLine, LPSECURITY_ATTRIBUTES pa,
                             LPSECURITY_ATTRIBUTES ta, BOOL inheritHandles, DWORD flags, LPVOID environment,
                             LPCWSTR currentDirectory, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi);
PLAT_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
PLAT_API BOOL TerminateProcess(HANDLE process, UINT exitCode);
PLAT_API HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
PLAT_API DWORD GetProcessId(HANDLE process);
PLAT_API BOOL PlatGetProcessIdentity(DWORD pid, PLAT_PROCESS_IDENTITY* identity);
PLAT_API BOOL PlatGetCurrentProcessIdentity(PLAT_PROCESS_IDENTITY* identity);

PLAT_API HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD pid);
PLAT_API BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
PLAT_API BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
PLAT_API BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry);
PLAT_API BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry);
PLAT_API BOOL CloseToolhelp32Snapshot(HANDLE snapshot);

// Device path of the running program's image (module null) or of a loaded library.
PLAT_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size);
// The text after the program's name (argv[1..] joined by single blanks).
PLAT_API LPWSTR GetCommandLineW(void);

// Program entry: attaches the process to its device (QNZ_DEVICE), registers it in the
// device's process table and runs winMain with the command line. Used by every device
// program's main().
typedef int (*PLAT_WINMAIN)(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
PLAT_API int PlatRunWinMain(int argc, char** argv, PLAT_WINMAIN winMain);

PLAT_END_DECLS
