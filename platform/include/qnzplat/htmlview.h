// The HTML view control: a child window of class "DISPLAYCLASS" that navigates to a page of
// a resource library (res://LIBRARY/NAME) or a device file, completes the navigation later
// (NM_DOCUMENTCOMPLETE to the parent), reports link taps (NM_HOTSPOT) and offers the page's
// script functions through its document object (qnzplat/comlite.h). No script runs: a page
// declares `function Name(...)` in <script>, and calling SetX(value) shows value as the text
// of the element with id X.
#pragma once
#include "comlite.h"
#include "types.h"
#include "window.h"

#define DISPLAYCLASS u"DISPLAYCLASS"
#define WC_HTML DISPLAYCLASS

#define DTM_ENABLESHRINK (WM_USER + 107)
#define DTM_NAVIGATE (WM_USER + 120)
#define DTM_DOCUMENTDISPATCH (WM_USER + 122)

#define NM_HOTSPOT (WM_USER + 101)
#define NM_DOCUMENTCOMPLETE (WM_USER + 110)

// DTM_NAVIGATE flags: with no URL, refresh reloads the page shown.
#define NAVIGATEFLAG_REFRESH 0x0020
#define NAVIGATEFLAG_NOCACHE 0x1000

typedef struct tagNM_HTMLVIEW {
  NMHDR hdr;
  LPCSTR szTarget;  // 8-bit: the link's target, or the URL completed
  LPCSTR szData;
  DWORD dwCookie;
  LPCSTR szExInfo;
  DWORD dwFlags;
} NM_HTMLVIEW;

PLAT_BEGIN_DECLS

// Registers the view's class for the process (again is fine).
PLAT_API BOOL InitHTMLControl(HINSTANCE instance);

PLAT_END_DECLS
