// Shell file-change notifications: a window registers for an event mask over a folder (or
// every folder) and gets WM_FILECHANGEINFO with a notification record it frees itself.
// Changes are seen on the device's host folders, so changes made by any device program and
// from the host alike are reported; storage-card insertions and removals follow the device
// setting that `qnz device card` writes.
#pragma once
#include "types.h"

#define WM_FILECHANGEINFO 0x8101

#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_RMDIR 0x00000010L
#define SHCNE_MEDIAINSERTED 0x00000020L
#define SHCNE_MEDIAREMOVED 0x00000040L
#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNE_ATTRIBUTES 0x00000800L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_RENAMEFOLDER 0x00020000L
#define SHCNE_ALLEVENTS 0x7FFFFFFFL

#define SHCNF_PATH 0x0005  // dwItem1 and dwItem2 point at device paths
#define SHCNF_FLUSH 0x1000

typedef struct _SHCHANGENOTIFYENTRY {
  DWORD dwEventMask;
  LPWSTR pszWatchDir;  // null: every folder
  BOOL fRecursive;
} SHCHANGENOTIFYENTRY, *LPSHCHANGENOTIFYENTRY;

// dwItem1 / dwItem2 hold pointers (to device paths, or null), so they are pointer-wide here.
typedef struct _FILECHANGEINFO {
  DWORD cbSize;
  LONG wEventId;
  ULONG uFlags;
  ULONG_PTR dwItem1;
  ULONG_PTR dwItem2;
  DWORD dwAttributes;
  FILETIME ftModified;
  ULONG nFileSize;
} FILECHANGEINFO, *LPFILECHANGEINFO;

typedef struct _FILECHANGENOTIFY {
  DWORD dwRefCount;
  FILECHANGEINFO fci;
} FILECHANGENOTIFY, *LPFILECHANGENOTIFY;

PLAT_BEGIN_DECLS

// One registration per window; a second one for the same window replaces the first. The
// window must belong to this process. FALSE with ERROR_INVALID_PARAMETER (no entry, a window
// of another process, a watch folder that is no device path) or ERROR_NOT_ENOUGH_MEMORY.
PLAT_API BOOL SHChangeNotifyRegister(HWND hwnd, LPSHCHANGENOTIFYENTRY entry);
PLAT_API BOOL SHChangeNotifyDeregister(HWND hwnd);
// Frees a notification received with WM_FILECHANGEINFO (its paths live in the same block).
PLAT_API void SHChangeNotifyFree(LPFILECHANGENOTIFY notification);

PLAT_END_DECLS
