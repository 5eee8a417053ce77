// Notification bubbles: SHNotificationAdd / SHNotificationRemove and the device-wide list of
// active bubbles that every process of the device and the device tool can read. Every add
// and remove is also logged (DEVICE/log/bubbles.log). The shell's sink messages, links and
// expiry are built on this list.
#pragma once
#include "com_base.h"
#include "types.h"
#include "window.h"


typedef enum _SHNP {
  SHNP_ICONIC = 0,  // shown in the title bar only
  SHNP_INFORM = 0x1B1,  // shown as a bubble (433)
} SHNP;

// Flags of a bubble.
#define SHNF_STRAIGHTTOTRAY 0x00000001
#define SHNF_CRITICAL 0x00000002
#define SHNF_FORCEMESSAGE 0x00000008
#define SHNF_DISPLAYON 0x00000010
#define SHNF_SILENT 0x00000020

// Notifications the sink window receives in WM_NOTIFY (code of the NMHDR).
#define SHNN_LINKSEL (-1000)
#define SHNN_DISMISS (-1001)
#define SHNN_SHOW (-1002)

typedef struct _SHNOTIFICATIONDATA {
  DWORD cbStruct;  // sizeof(SHNOTIFICATIONDATA) of this platform
  DWORD dwID;
  SHNP npPriority;
  DWORD csDuration;  // seconds the bubble stays shown
  HICON hicon;
  DWORD grfFlags;
  CLSID clsid;
  HWND hwndSink;
  LPCWSTR pszHTML;
  LPCWSTR pszTitle;
  LPARAM lParam;
} SHNOTIFICATIONDATA;

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168
#endif

// Bounds of what a bubble keeps (units, without the terminating zero).
#define PLAT_BUBBLE_TITLE_MAX 128
#define PLAT_BUBBLE_HTML_MAX 4096
// Active bubbles of one device at most; an add past it fails with ERROR_NOT_ENOUGH_MEMORY.
#define PLAT_BUBBLES_MAX 32

// One active bubble as the list holds it.
typedef struct _PLAT_BUBBLE_INFO {
  CLSID clsid;
  DWORD id;
  DWORD priority;
  DWORD durationSec;
  DWORD flags;
  DWORD hasIcon;
  ULONGLONG sink;  // the sink window's value (0: none)
  LONGLONG lParam;
  DWORD ownerPid;  // the process that added it
  ULONGLONG ownerStart;
  ULONGLONG addedMs;  // GetTickCount-based milliseconds of the add (device clock ticks)
  ULONGLONG serial;  // grows with every add of the device: the newest bubble has the largest
  WCHAR title[PLAT_BUBBLE_TITLE_MAX + 1];
  WCHAR html[PLAT_BUBBLE_HTML_MAX + 1];
} PLAT_BUBBLE_INFO;

PLAT_BEGIN_DECLS

// Adds a bubble, or replaces the active one with the same class id and id. Answers
// ERROR_SUCCESS, ERROR_INVALID_PARAMETER (no record, a wrong cbStruct, a title or HTML text
// over the bounds), ERROR_NOT_ENOUGH_MEMORY (the list is full) or the error of the list's
// store.
PLAT_API LRESULT SHNotificationAdd(SHNOTIFICATIONDATA* data);
// Takes the bubble down. ERROR_SUCCESS, or ERROR_NOT_FOUND when no such bubble is active.
PLAT_API LRESULT SHNotificationRemove(const CLSID* clsid, DWORD id);

// The active bubbles of the attached device, oldest first: fills up to max entries and
// answers how many there are (may be more than max), or -1 when the list cannot be read.
PLAT_API int PlatBubbleList(PLAT_BUBBLE_INFO* out, int max);
// Takes down every bubble of the device (a device that starts again has none). 0 or -1.
PLAT_API int PlatBubbleClearAll(void);
// Formats a class id as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (out holds 39 units).
PLAT_API void PlatClsidFormat(const CLSID* clsid, char out[39]);

PLAT_END_DECLS
