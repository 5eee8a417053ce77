// The file-system filter model: the entry points the device's file-system manager calls on
// a filter library, the record of the next layer handed to HookVolume, the registration
// value, the volume-information query and the disk control of "fsdmgr.dll".
#pragma once
#include "types.h"
#include "files.h"
#include "process.h"

// Values the manager and the filters pass around; each is pointer-sized.
typedef ULONG_PTR PVOLUME;  // a layer's volume context (the filter's answer of HookVolume)
typedef ULONG_PTR PFILE;    // a layer's file handle
typedef ULONG_PTR PSEARCH;  // a layer's search handle
typedef ULONG_PTR HVOL;     // the manager's handle of a mounted volume
typedef ULONG_PTR HDSK;     // the disk below a volume (the same value as its HVOL here)

typedef void (*SHELLFILECHANGEFUNC_t)(LPVOID notification);

// Entry points, by the names a filter exports. Paths are volume-relative ("\a\b" inside
// the volume); proc names the calling process as its id (HANDLE)(ULONG_PTR)pid.
typedef BOOL (*PFN_FSD_CloseFile)(PFILE file);
typedef BOOL (*PFN_FSD_CreateDirectoryW)(PVOLUME volume, LPCWSTR path, LPSECURITY_ATTRIBUTES sa);
typedef HANDLE (*PFN_FSD_CreateFileW)(PVOLUME volume, HANDLE proc, LPCWSTR path, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                      HANDLE templateFile);
typedef BOOL (*PFN_FSD_DeleteAndRenameFileW)(PVOLUME volume, LPCWSTR destination, LPCWSTR source);
typedef BOOL (*PFN_FSD_DeleteFileW)(PVOLUME volume, LPCWSTR path);
typedef BOOL (*PFN_FSD_DeviceIoControl)(PFILE file, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                        DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);
typedef BOOL (*PFN_FSD_FindClose)(PSEARCH search);
typedef HANDLE (*PFN_FSD_FindFirstFileW)(PVOLUME volume, HANDLE proc, LPCWSTR pattern, LPWIN32_FIND_DATAW data);
typedef BOOL (*PFN_FSD_FindNextFileW)(PSEARCH search, LPWIN32_FIND_DATAW data);
typedef BOOL (*PFN_FSD_FlushFileBuffers)(PFILE file);
typedef BOOL (*PFN_FSD_GetDiskFreeSpaceW)(PVOLUME volume, LPCWSTR path, PULARGE_INTEGER freeToCaller,
                                          PULARGE_INTEGER total, PULARGE_INTEGER totalFree);
typedef DWORD (*PFN_FSD_GetFileAttributesW)(PVOLUME volume, LPCWSTR path);
typedef BOOL (*PFN_FSD_GetFileInformationByHandle)(PFILE file, LPBY_HANDLE_FILE_INFORMATION info);
typedef DWORD (*PFN_FSD_GetFileSize)(PFILE file, LPDWORD sizeHigh);
typedef BOOL (*PFN_FSD_GetFileTime)(PFILE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
typedef BOOL (*PFN_FSD_MoveFileW)(PVOLUME volume, LPCWSTR from, LPCWSTR to);
typedef void (*PFN_FSD_Notify)(PVOLUME volume, DWORD flags);
typedef BOOL (*PFN_FSD_ReadFile)(PFILE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
typedef BOOL (*PFN_FSD_ReadFileWithSeek)(PFILE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                                         LPOVERLAPPED overlapped, DWORD offsetLow, DWORD offsetHigh);
typedef BOOL (*PFN_FSD_RegisterFileSystemFunction)(PVOLUME volume, SHELLFILECHANGEFUNC_t fn);
typedef BOOL (*PFN_FSD_RemoveDirectoryW)(PVOLUME volume, LPCWSTR path);
typedef BOOL (*PFN_FSD_SetEndOfFile)(PFILE file);
typedef BOOL (*PFN_FSD_SetFileAttributesW)(PVOLUME volume, LPCWSTR path, DWORD attributes);
typedef DWORD (*PFN_FSD_SetFilePointer)(PFILE file, LONG distance, PLONG distanceHigh, DWORD method);
typedef BOOL (*PFN_FSD_SetFileTime)(PFILE file, const FILETIME* creation, const FILETIME* access,
                                    const FILETIME* write);
typedef BOOL (*PFN_FSD_WriteFile)(PFILE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                                  LPOVERLAPPED overlapped);
typedef BOOL (*PFN_FSD_WriteFileWithSeek)(PFILE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                                          LPOVERLAPPED overlapped, DWORD offsetLow, DWORD offsetHigh);

// The next layer below a filter: its own volume handle followed by its entry points, in
// the alphabetical order of the export names. The filter copies sizeof(FSD_NEXT_LAYER)
// bytes and forwards through the copy; every slot is set.
typedef struct _FSD_NEXT_LAYER {
  PVOLUME volume;
  PFN_FSD_CloseFile CloseFile;
  PFN_FSD_CreateDirectoryW CreateDirectoryW;
  PFN_FSD_CreateFileW CreateFileW;
  PFN_FSD_DeleteAndRenameFileW DeleteAndRenameFileW;
  PFN_FSD_DeleteFileW DeleteFileW;
  PFN_FSD_DeviceIoControl DeviceIoControl;
  PFN_FSD_FindClose FindClose;
  PFN_FSD_FindFirstFileW FindFirstFileW;
  PFN_FSD_FindNextFileW FindNextFileW;
  PFN_FSD_FlushFileBuffers FlushFileBuffers;
  PFN_FSD_GetDiskFreeSpaceW GetDiskFreeSpaceW;
  PFN_FSD_GetFileAttributesW GetFileAttributesW;
  PFN_FSD_GetFileInformationByHandle GetFileInformationByHandle;
  PFN_FSD_GetFileSize GetFileSize;
  PFN_FSD_GetFileTime GetFileTime;
  PFN_FSD_MoveFileW MoveFileW;
  PFN_FSD_Notify Notify;
  PFN_FSD_ReadFile ReadFile;
  PFN_FSD_ReadFileWithSeek ReadFileWithSeek;
  PFN_FSD_RegisterFileSystemFunction RegisterFileSystemFunction;
  PFN_FSD_RemoveDirectoryW RemoveDirectoryW;
  PFN_FSD_SetEndOfFile SetEndOfFile;
  PFN_FSD_SetFileAttributesW SetFileAttributesW;
  PFN_FSD_SetFilePointer SetFilePointer;
  PFN_FSD_SetFileTime SetFileTime;
  PFN_FSD_WriteFile WriteFile;
  PFN_FSD_WriteFileWithSeek WriteFileWithSeek;
} FSD_NEXT_LAYER;

// A filter's volume hooks. HookVolume answers the filter's volume context (0 refuses the
// volume: it is then mounted without the filter); UnhookVolume is called once the volume
// is quiet (no call in flight, the filter's files and searches on it closed).
typedef PVOLUME (*PFN_FSD_HookVolume)(HVOL volume, const FSD_NEXT_LAYER* next);
typedef BOOL (*PFN_FSD_UnhookVolume)(PVOLUME volume);

// Registration, as an installer writes it: under this key one REG_SZ value per volume,
// named by the volume's mount folder ("\" for the root, "\Storage Card" for a card),
// holding the filter library's name ("OQNZFSD.dll").
#define FSD_FILTER_REGISTRY_KEY u"System\\StorageManager\\Filters"
#define FSD_ROOT_VOLUME_NAME u"\\"

// Volume-information query of the storage manager.
typedef struct _FSD_VOLUME_INFO {
  DWORD cbSize;          // sizeof(FSD_VOLUME_INFO)
  DWORD dwAttributes;    // CE_VOLUME_ATTRIBUTE_*
  DWORD dwBlockSize;
  WCHAR szMountFolder[64];  // "\Storage Card"; empty for the root
} FSD_VOLUME_INFO;

// Disk controls that ask a disk for its name (the output is the name without a backslash).
#define FSD_IOCTL_DISK_GET_NAME 0x00071C20u
#define FSD_IOCTL_DISK_GET_NAME_OLD 9u

PLAT_BEGIN_DECLS

// Names the volume's mount folder. The root has none: FALSE with ERROR_INVALID_PARAMETER.
PLAT_API BOOL FSDMGR_GetVolumeInfo(HVOL volume, FSD_VOLUME_INFO* info);
// The process whose file call this thread is serving (in the device host, the calling
// program; otherwise this process). Callable from inside every entry point.
PLAT_API BOOL FSDMGR_GetCallerIdentity(PLAT_PROCESS_IDENTITY* identity);
// The disk control behind "fsdmgr.dll"'s FSDMGR_DiskIoControl (that stub forwards here).
PLAT_API BOOL PlatFsDiskIoControl(HDSK disk, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, LPOVERLAPPED overlapped);

PLAT_END_DECLS
