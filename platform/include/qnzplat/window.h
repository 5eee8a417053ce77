// The window and message core: per-thread message queues, window classes and windows,
// posted and sent messages within and across processes of the device, timers, the wait
// that also wakes for the queue, device-wide window search and foreground, window
// management (parent and owner, show state, z-order, activation, focus, geometry), the
// rotatable screen and its work area, and the user notifications that set a named event
// when the network comes up. Headless: windows keep state only; the harness renders them.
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

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *LPSIZE;

// WM_NOTIFY's record; controls extend it.
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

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
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETTINGCHANGE 0x001A
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_INITMENUPOPUP 0x0117
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_USER 0x0400
#define WM_APP 0x8000

// wParam of the WM_SETTINGCHANGE sent when the screen turns; a language change sends 0.
#define SETTINGCHANGE_RESET 0x3002

// WM_SIZE kinds, WM_ACTIVATE states.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// Keys.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_ACTION 0x86

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(l) ((int)(short)LOWORD(l))
#define GET_Y_LPARAM(l) ((int)(short)HIWORD(l))

// PeekMessageW.
#define PM_NOREMOVE 0x0000
#define PM_NOYIELD 0x0002
#define PM_REMOVE 0x0001

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_SHOWNA 8
#define SW_MINIMIZE 6
#define SW_RESTORE 9

// Window long slots.
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_NOACTIVATE 0x08000000L  // shown and raised, never made active (menu bars)
#define CW_USEDEFAULT ((int)0x80000000)

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_NOCLOSE 0x0200

// SetWindowPos.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)
#define HWND_BROADCAST ((HWND)0xFFFF)
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200

// GetWindow.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// GetSystemMetrics.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// SystemParametersInfoW (the rest is in sysinfo.h).
#define SPI_GETWORKAREA 0x0030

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
// Only on the owner thread. The windows it owns go first, then WM_DESTROY reaches the window
// and after it each of its children (depth first), then WM_NCDESTROY in the same order;
// timers, queued messages and waiting senders are let go.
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
// WM_CLOSE destroys the window (CS_NOCLOSE only takes the close box away); WM_ACTIVATE moves
// the focus into the window unless it is there already; WM_SETTEXT, WM_GETTEXT,
// WM_GETTEXTLENGTH, WM_SETFONT, WM_GETFONT and WM_SETREDRAW keep the window's own state;
// everything else answers 0.
PLAT_API LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Top-level windows of every process of the device; null class or title matches any.
// Classes compare without case, titles exactly.
PLAT_API HWND FindWindowW(LPCWSTR className, LPCWSTR title);
PLAT_API HWND GetForegroundWindow(void);
// Answers whether the window was visible before.
// SW_MINIMIZE takes the window off the screen and sends WM_SIZE(SIZE_MINIMIZED); the windows
// it owns stay as they are. A shown window gets WM_SHOWWINDOW first.
PLAT_API BOOL ShowWindow(HWND hwnd, int cmd);
// hwnd | 1 brings the window and the windows it owns forward; the foreground is then the
// topmost visible one of them.
PLAT_API BOOL SetForegroundWindow(HWND hwnd);
PLAT_API BOOL BringWindowToTop(HWND hwnd);
PLAT_API HWND SetActiveWindow(HWND hwnd);
PLAT_API HWND GetActiveWindow(void);

// Parent (child windows, WS_CHILD) and owner (top-level windows made with a parent handle).
PLAT_API HWND GetParent(HWND hwnd);
PLAT_API HWND GetWindow(HWND hwnd, UINT cmd);
PLAT_API BOOL IsChild(HWND parent, HWND hwnd);
PLAT_API BOOL EnableWindow(HWND hwnd, BOOL enable);
PLAT_API BOOL IsWindowEnabled(HWND hwnd);
PLAT_API HWND SetFocus(HWND hwnd);
PLAT_API HWND GetFocus(void);
PLAT_API int GetWindowTextLengthW(HWND hwnd);

// Geometry: a child's rectangle is in its parent's client coordinates, a top-level window's
// in screen coordinates; the client area is the whole window (no frames are drawn).
PLAT_API BOOL GetClientRect(HWND hwnd, LPRECT rect);
PLAT_API BOOL GetWindowRect(HWND hwnd, LPRECT rect);
PLAT_API BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint);
PLAT_API BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int w, int h, UINT flags);
PLAT_API BOOL ScreenToClient(HWND hwnd, POINT* pt);
PLAT_API BOOL ClientToScreen(HWND hwnd, POINT* pt);
PLAT_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
// Only mark the window for the next rendering.
PLAT_API BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase);
PLAT_API BOOL UpdateWindow(HWND hwnd);

// The screen (240 x 320 unless rotated) and its metrics.
PLAT_API int GetSystemMetrics(int index);

// Posted messages carry their parameters as 64-bit integers; across processes they are
// only integers. A null window posts to the calling thread.
// HWND_BROADCAST posts to every top-level window of the device.
PLAT_API BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLAT_API BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread: a direct call. Otherwise the caller blocks until the receiving thread
// handles it inside its message retrieval (serving messages sent to the caller meanwhile);
// answers 0 soon after the window or its process is gone.
// HWND_BROADCAST sends to every top-level window of the calling process and posts to the
// others (their parameters only as integers).
PLAT_API LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLAT_API BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
// FALSE for WM_QUIT, -1 on error.
PLAT_API BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
PLAT_API BOOL TranslateMessage(const MSG* msg);
// Down (the high bit) while the calling thread has taken a VK_SHIFT key-down from its queue
// and not yet its key-up; only VK_SHIFT is tracked.
PLAT_API short GetKeyState(int vk);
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
