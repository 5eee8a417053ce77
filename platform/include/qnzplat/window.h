// The window and message core: per-thread message queues, window classes and windows,
// posted and sent messages within and across processes of the device, timers, the wait
// that also wakes for the queue, device-wide window search and foreground, and the user
// notifications that set a named event when the network comes up. Headless: windows keep
// state only; the device tool lists them.
#pragma once
#include "types.h"

typedef LRESULT (*WNDPROC)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
typedef HANDLE HMENU;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef WORD ATOM;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW;

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400

// PeekMessageW.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

// Window long slots.
#define GWL_WNDPROC (-4)
#define GWL_STYLE (-16)
#define GWL_USERDATA (-21)

#define WS_VISIBLE 0x10000000L
#define CW_USEDEFAULT ((int)0x80000000)

// Wake mask (queue states) and MsgWaitForMultipleObjectsEx flags.
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_ALLINPUT 0x007F
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004

// User notifications.
#define CNT_EVENT 1
#define CNT_TIME 2
#define CNT_PERIOD 3
#define CNT_CLASSICTIME 4
#define NOTIFICATION_EVENT_NONE 0
#define NOTIFICATION_EVENT_NET_CONNECT 5
#define NOTIFICATION_EVENT_NET_DISCONNECT 6
// The size the product passes (the record as laid out on the handheld system).
#define CE_NOTIFICATION_TRIGGER_SIZE 52

typedef struct UserNotificationTrigger {
  DWORD dwSize;
  DWORD dwType;
  DWORD dwEvent;
  LPWSTR lpszApplication;
  LPWSTR lpszArguments;
  SYSTEMTIME stStartTime;
  SYSTEMTIME stEndTime;
} CE_NOTIFICATION_TRIGGER, *PCE_NOTIFICATION_TRIGGER;

typedef struct UserNotificationRecord CE_USER_NOTIFICATION, *PCE_USER_NOTIFICATION;

// One line of the device's window listing.
typedef struct PlatWindowInfo {
  DWORD hwnd;
  DWORD ownerPid;
  DWORD ownerThread;
  int visible;    // 0 hidden, 1 shown
  int minimized;  // 1 after SW_MINIMIZE / SW_SHOWMINIMIZED
  int foreground;
  WCHAR className[64];
  WCHAR title[128];
} PlatWindowInfo;

PLAT_BEGIN_DECLS

PLAT_API ATOM RegisterClassW(const WNDCLASSW* wc);
PLAT_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
PLAT_API BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc);

// The window belongs to the calling thread; WM_CREATE reaches its procedure before the call
// returns (a -1 answer destroys it and the call answers null).
PLAT_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w,
                              int h, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
PLAT_API HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                            HMENU menu, HINSTANCE instance, LPVOID param);
// Only on the owner thread; WM_DESTROY reaches the procedure, then its timers, queued
// messages and any waiting senders are let go.
PLAT_API BOOL DestroyWindow(HWND hwnd);
PLAT_API BOOL IsWindow(HWND hwnd);
PLAT_API BOOL IsWindowVisible(HWND hwnd);
PLAT_API DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid);
PLAT_API int GetWindowTextW(HWND hwnd, LPWSTR out, int size);
PLAT_API BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
PLAT_API int GetClassNameW(HWND hwnd, LPWSTR out, int size);
// GWL_WNDPROC (subclassing: the old procedure is answered), GWL_USERDATA, GWL_STYLE, and the
// class's extra words at offsets 0, 4, ...; the owner process only.
PLAT_API LONG_PTR GetWindowLongW(HWND hwnd, int index);
PLAT_API LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value);
PLAT_API LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// WM_CLOSE destroys the window; everything else answers 0.
PLAT_API LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Top-level windows of every process of the device; null class or title matches any.
// Classes compare without case, titles exactly.
PLAT_API HWND FindWindowW(LPCWSTR className, LPCWSTR title);
PLAT_API HWND GetForegroundWindow(void);
PLAT_API BOOL SetForegroundWindow(HWND hwnd);
// Answers whether the window was visible before.
PLAT_API BOOL ShowWindow(HWND hwnd, int cmd);

// Posted messages carry their parameters as 64-bit integers; across processes they are
// only integers. A null window posts to the calling thread.
PLAT_API BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLAT_API BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread: a direct call. Otherwise the caller blocks until the receiving thread
// handles it inside its message retrieval (serving messages sent to the caller meanwhile);
// answers 0 soon after the window or its process is gone.
PLAT_API LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLAT_API BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
// FALSE for WM_QUIT, -1 on error.
PLAT_API BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
PLAT_API BOOL TranslateMessage(const MSG* msg);
PLAT_API LRESULT DispatchMessageW(const MSG* msg);
PLAT_API void PostQuitMessage(int exitCode);

// Timers of the calling thread, on the device's tick clock. An id of a window already in use
// is re-armed. The timer message is generated when due and nothing else is queued.
PLAT_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
PLAT_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Any-of wait over handles and the calling thread's queue. Answers the lowest signalled
// index, count when the queue holds input of the wake mask (posted, sent, due timers; with
// MWMO_INPUTAVAILABLE also input already there when the wait began), WAIT_TIMEOUT or
// WAIT_FAILED. At most MAXIMUM_WAIT_OBJECTS - 1 handles.
PLAT_API DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                           DWORD flags);
PLAT_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                         DWORD wakeMask);

// Only CNT_EVENT with NOTIFICATION_EVENT_NET_CONNECT and an application
// "\\.\Notifications\NamedEvents\NAME": NAME is set whenever the device's network comes up.
// previous non-null replaces that registration. No user-notification record is used.
PLAT_API HANDLE CeSetUserNotificationEx(HANDLE previous, CE_NOTIFICATION_TRIGGER* trigger,
                                        CE_USER_NOTIFICATION* notification);
PLAT_API BOOL CeClearUserNotification(HANDLE notification);

// Device side: the network came up; sets the named event of every live registration.
// Answers how many were set.
PLAT_API int PlatWindowNetworkUp(void);
// Device side: the windows of every live process, in creation order; answers how many were
// written (at most max).
PLAT_API int PlatWindowList(PlatWindowInfo* out, int max);

PLAT_END_DECLS
