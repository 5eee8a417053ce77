// Telephony line calls, as far as the radio check needs them: the device has one phone line
// whose radio follows the device setting `radio` (on/off).
#pragma once
#include "types.h"

typedef DWORD HLINEAPP, *LPHLINEAPP;
typedef DWORD HLINE, *LPHLINE;
typedef void (*LINECALLBACK)(DWORD device, DWORD message, DWORD_PTR_T instance, DWORD_PTR_T p1, DWORD_PTR_T p2,
                             DWORD_PTR_T p3);

#define LINEINITIALIZEEXOPTION_USEHIDDENWINDOW 0x00000001
#define LINEINITIALIZEEXOPTION_USEEVENT 0x00000002
#define LINEINITIALIZEEXOPTION_USECOMPLETIONPORT 0x00000003

typedef struct lineinitializeexparams_tag {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwOptions;
  union {
    HANDLE hEvent;
    HANDLE hCompletionPort;
  } Handles;
  DWORD dwCompletionKey;
} LINEINITIALIZEEXPARAMS, *LPLINEINITIALIZEEXPARAMS;

typedef struct linecallparams_tag LINECALLPARAMS, *LPLINECALLPARAMS;  // never read here

#define LINECALLPRIVILEGE_NONE 0x00000001
#define LINECALLPRIVILEGE_MONITOR 0x00000002
#define LINECALLPRIVILEGE_OWNER 0x00000004

#define LINEEQUIPSTATE_MINIMUM 0x00000001
#define LINEEQUIPSTATE_RXONLY 0x00000002
#define LINEEQUIPSTATE_TXONLY 0x00000003
#define LINEEQUIPSTATE_NOTXRX 0x00000004
#define LINEEQUIPSTATE_FULL 0x00000005
#define LINERADIOSUPPORT_OFF 0x00000001
#define LINERADIOSUPPORT_ON 0x00000002

// Answers: 0, or one of these (negative as a LONG).
#define LINEERR_BADDEVICEID ((LONG)0x80000002)
#define LINEERR_INCOMPATIBLEAPIVERSION ((LONG)0x8000000C)
#define LINEERR_INVALAPPHANDLE ((LONG)0x80000015)
#define LINEERR_INVALAPPNAME ((LONG)0x80000016)
#define LINEERR_INVALLINEHANDLE ((LONG)0x8000002B)
#define LINEERR_INVALPARAM ((LONG)0x80000032)
#define LINEERR_INVALPOINTER ((LONG)0x80000035)
#define LINEERR_INVALPRIVSELECT ((LONG)0x80000036)
#define LINEERR_NOMEM ((LONG)0x80000044)
#define LINEERR_OPERATIONFAILED ((LONG)0x80000048)
#define LINEERR_STRUCTURETOOSMALL ((LONG)0x8000004D)

#define TAPI_CURRENT_VERSION 0x00020000

PLAT_BEGIN_DECLS

// *apiVersion: in, the highest the caller knows (at least 0x10004); out, the one agreed.
PLAT_API LONG lineInitializeEx(LPHLINEAPP app, HINSTANCE instance, LINECALLBACK callback, LPCWSTR appName,
                               LPDWORD numDevs, LPDWORD apiVersion, LPLINEINITIALIZEEXPARAMS params);
PLAT_API LONG lineShutdown(HLINEAPP app);
PLAT_API LONG lineOpen(HLINEAPP app, DWORD deviceId, LPHLINE line, DWORD apiVersion, DWORD extVersion,
                       DWORD_PTR_T callbackInstance, DWORD privileges, DWORD mediaModes, LPLINECALLPARAMS params);
PLAT_API LONG lineClose(HLINE line);
// Radio on: FULL and ON; radio off: MINIMUM and OFF. Read from the device at each call.
PLAT_API LONG lineGetEquipmentState(HLINE line, LPDWORD equipState, LPDWORD radioSupport);

PLAT_END_DECLS
