// Files and folders on the device's volumes. Every call goes through the device's one
// file-system manager, so a filter registered for a volume sees it and can refuse it.
// Paths are device paths "\a\b": backslashes, no drive, case-insensitive, case-preserving,
// at most MAX_PATH - 1 units.
#pragma once
#include "types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define MAXIMUM_ALLOWED 0x02000000u

#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_INROM 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
// A host symbolic link: listed by searches, never walked or opened.
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_ROMMODULE 0x00002000
// Not a file of this system: a named pipe, device node or socket of the host folder. Listed
// by searches; opening it fails with ERROR_ACCESS_DENIED.
#define FILE_ATTRIBUTE_SPECIAL 0x00010000
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
  DWORD dwOID;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef enum _CE_VOLUME_INFO_LEVEL { CeVolumeInfoLevelStandard = 0 } CE_VOLUME_INFO_LEVEL;
typedef struct _CE_VOLUME_INFO {
  DWORD cbSize;
  DWORD dwAttributes;
  DWORD dwFlags;
  DWORD dwBlockSize;
  WCHAR szStoreName[32];
  WCHAR szPartitionName[32];
} CE_VOLUME_INFO, *LPCE_VOLUME_INFO;
#define CE_VOLUME_ATTRIBUTE_READONLY 0x1
#define CE_VOLUME_ATTRIBUTE_HIDDEN 0x2
#define CE_VOLUME_ATTRIBUTE_REMOVABLE 0x4
#define CE_VOLUME_ATTRIBUTE_SYSTEM 0x8
#define CE_VOLUME_ATTRIBUTE_BOOT 0x10
#define CE_VOLUME_FLAG_STORE 0x10

PLAT_BEGIN_DECLS

PLAT_API HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                            DWORD flags, HANDLE templateFile);
PLAT_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
PLAT_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
PLAT_API DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
PLAT_API BOOL SetEndOfFile(HANDLE file);
PLAT_API DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
PLAT_API BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
PLAT_API BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
PLAT_API BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
PLAT_API BOOL FlushFileBuffers(HANDLE file);
PLAT_API BOOL DeleteFileW(LPCWSTR path);
PLAT_API BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
PLAT_API BOOL DeleteAndRenameFileW(LPCWSTR destination, LPCWSTR source);
PLAT_API BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
PLAT_API BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES sa);
PLAT_API BOOL RemoveDirectoryW(LPCWSTR path);
PLAT_API DWORD GetFileAttributesW(LPCWSTR path);
PLAT_API BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
PLAT_API HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
PLAT_API BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
PLAT_API BOOL FindClose(HANDLE search);
PLAT_API BOOL GetDiskFreeSpaceExW(LPCWSTR path, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                                  PULARGE_INTEGER totalFree);
PLAT_API UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
PLAT_API DWORD GetTempPathW(DWORD size, LPWSTR buffer);
// Optional export: whether it exists is a device setting (look it up with GetProcAddressW
// on the core module when that matters).
PLAT_API BOOL CeGetVolumeInfoW(LPCWSTR rootPath, CE_VOLUME_INFO_LEVEL level, LPCE_VOLUME_INFO info);
PLAT_API HANDLE FindFirstFlashCard(LPWIN32_FIND_DATAW data);
PLAT_API BOOL FindNextFlashCard(HANDLE search, LPWIN32_FIND_DATAW data);

// The device host: one process per device that runs the file-system manager for every
// program on it. Mode: QNZ_FS_HOST=1 (or the device setting fs_host = 1) sends the calls of
// this process to the host, starting it when needed; otherwise (the default) the manager
// runs inside the process. Answers 0 or -1.
PLAT_API int PlatFsHostStart(int persistent);
// Pid of the device's running host, or 0.
PLAT_API DWORD PlatFsHostPid(void);
// Ends the device's host (its manager closes every file first); 0 when none runs.
PLAT_API int PlatFsHostStop(void);
// Tells the device's manager (host or in-process) to mount and unmount storage cards
// after a change of the device setting storage_cards, and to re-read the filter
// registrations of every volume.
PLAT_API int PlatFsCardsChanged(void);
// A short text of the manager's state (the host's when one runs): volumes, filters, open
// files. Answers the length copied (always terminated), or -1.
PLAT_API int PlatFsStatusText(char* out, size_t size);

// A watch of one folder of the root volume: tells whether any program, on the device or on
// the host, may have changed an entry of interest (created, written, truncated, renamed
// over or away, removed, attributes) since the open or the last check, from the entries'
// own host stamps, without a call through the file-system manager. names (count of them,
// 1 to 16 leaf names, compared as lookups compare) are the entries of interest. Null when
// the folder cannot be watched (missing, on a storage card, no device attached): the
// caller looks every time.
typedef struct PlatFolderWatch PlatFolderWatch;
PLAT_API PlatFolderWatch* PlatFolderWatchOpen(LPCWSTR folder, LPCWSTR const* names, size_t count);
// 1 when something may have changed (also while the folder cannot be resolved), 0 when
// nothing did. One thread at a time; null answers 1.
PLAT_API int PlatFolderWatchChanged(PlatFolderWatch* watch);
PLAT_API void PlatFolderWatchClose(PlatFolderWatch* watch);  // ignores null

PLAT_END_DECLS
