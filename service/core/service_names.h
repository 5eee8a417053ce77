// Names QNZServer shares with other programs: the single-instance mutex, the named events, the
// command-line keywords and the main window a second instance looks for.
#pragma once
#include "qnzplat/types.h"

inline constexpr WCHAR kInstanceMutexName[] = u"{4F50FC06-DBEB-43c1-8C71-8A15AC50FD68}";
inline constexpr WCHAR kCloseRequestEventName[] = u"{FC3152D7-31C5-4f03-A354-DB2D9D69FBF8}";
inline constexpr WCHAR kAfterSyncEventName[] = u"{F4E58918-4E28-4908-B64B-1C25AD633710}";
inline constexpr WCHAR kAfterWakeupEventName[] = u"{399A93F1-E0D2-4f73-A018-BD3F168ACF87}";
inline constexpr WCHAR kNetConnectEventName[] = u"{767EY6R3-FD7Y-POER-6473-KG75UIFG7KDU}";
inline constexpr WCHAR kNetConnectNotifyApp[] =
    u"\\\\.\\Notifications\\NamedEvents\\{767EY6R3-FD7Y-POER-6473-KG75UIFG7KDU}";

inline constexpr WCHAR kArgRunAtNetConnect[] = u"AppRunAtNetConnect";
inline constexpr WCHAR kArgRunAfterSync[] = u"AppRunAfterSync";
inline constexpr WCHAR kArgRunAfterWakeup[] = u"AppRunAfterWakeup";
inline constexpr WCHAR kArgHiddenPrefix[] = u"--QNZLaunchQNZServ_HIDDEN";

inline constexpr WCHAR kMainWindowClass[] = u"WVarnel";
inline constexpr WCHAR kMainWindowTitle[] = u"Quendra";
// The main window reloads its page and comes forward.
constexpr unsigned kMsgActivateMainWindow = 0x0400 + 5;  // WM_USER + 5

inline constexpr WCHAR kDefaultsFile[] = u"%program%\\oqnzapp.cfg";
// The service's record of what it did, under the device's log folder.
inline constexpr char kServiceLogName[] = "qnzserver";
