// Names the launcher shares with the installation, the updater, QNZServer and the on-access
// filter: named objects, the product key and its values, and the default file names.
#pragma once
#include "qnzplat/types.h"

inline constexpr WCHAR kLauncherMutexName[] = u"{B09F88BD-3B6F-4ce5-8F25-3E6D7D880D9D}";
inline constexpr WCHAR kLauncherStopEventName[] = u"{5289BA62-4EE9-4fcf-9476-C18353CA2A33}";
inline constexpr WCHAR kEngineUnloadEventName[] = u"{F2A052E8-7547-489a-89B0-785434F888B8}";
inline constexpr WCHAR kServerCloseEventName[] = u"{FC3152D7-31C5-4f03-A354-DB2D9D69FBF8}";

inline constexpr WCHAR kProductKey[] = u"SOFTWARE\\Orvane\\Quendra Mobile";
inline constexpr WCHAR kValRebootFlag[] = u"RebootFlag";
inline constexpr WCHAR kValDoUpdate[] = u"DoUpdate";
inline constexpr WCHAR kValInstallDir[] = u"InstallDir";
inline constexpr WCHAR kValUpdatePath[] = u"UpdatePath";
inline constexpr WCHAR kValKvornPath[] = u"KvornPath";
inline constexpr WCHAR kValServerPath[] = u"ServerPath";
inline constexpr WCHAR kValOnAccess[] = u"fOnAccessEnable";

inline constexpr WCHAR kDefaultInstallDir[] = u"\\Program Files\\OQNW\\";
inline constexpr WCHAR kUpdaterFile[] = u"qnwupdate.exe";
inline constexpr WCHAR kKvornFile[] = u"kvorn.exe";
inline constexpr WCHAR kServerFile[] = u"QNZServer.exe";
inline constexpr WCHAR kLauncherFile[] = u"qnzlauncher.exe";
inline constexpr WCHAR kShortcutName[] = u"\\qnzlauncher.lnk";
inline constexpr WCHAR kFallbackShortcut[] = u"\\Windows\\Startup\\qnzlauncher.lnk";

// The launcher's record of what it did, under the device's log folder.
inline constexpr char kLauncherLogName[] = "launcher";
