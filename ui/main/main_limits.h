// Fixed ids and sizes of the main window, its home page and its taskbar icon.
#pragma once
#include "qnzplat/types.h"

// Commands of the menu bar (menu 126) and the taskbar popup (menu 10).
enum FrameCommand : UINT {
  kCmdScanOptions = 2001,
  kCmdAbout = 2002,
  kCmdScanNow = 2004,
  kCmdUpdateNow = 2005,
  kCmdQuarantine = 2006,
  kCmdHomePage = 2007,
  kCmdExit = 2012,
  kCmdScanOptionsAlt = 40058,
  kCmdActivityLog = 40059,
  kCmdQuarantineAlt = 40060,
  kCmdAboutAlt = 40063,
};

constexpr UINT kMenuBarId = 126;
// The taskbar icon: its id, its popup menu (the same number) and its image.
constexpr UINT kTrayIconId = 10;
constexpr UINT kTrayMenuId = 10;
constexpr UINT kTrayImageId = 1;
constexpr int kSmallIconSize = 16;
// The popup's corner from the screen's bottom right (222, 320 on a 240 x 320 screen).
constexpr int kTrayPopupRightInset = 18;

// The HTML view.
constexpr int kHtmlViewId = 100;
constexpr DWORD kHtmlViewStyle = 0x56000020;
constexpr int kStartUrlChars = 2084;
inline constexpr WCHAR kDefaultStartUrl[] = u"res://QuenRes.dll/main.htm";
inline constexpr WCHAR kStartUrlValue[] = u"UIStartUrl";
// Reload bypassing the cache.
constexpr WPARAM kNavigateReload = 0x1020;

constexpr UINT_PTR kFrameTimerId = 1;
constexpr UINT kFrameTimerMs = 120000;

constexpr int kVersionTextChars = 32;
constexpr int kDateTextChars = 64;
constexpr int kActivationInfoSize = 12;
// The system colour index of window backgrounds.
constexpr int kColorWindow = 5;
