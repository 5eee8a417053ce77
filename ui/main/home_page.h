// The home page's side of the main window: calling one of the page's script functions with
// one argument, telling which of the page's links was tapped, and the short version text.
#pragma once
#include <stddef.h>

#include "qnzplat/comlite.h"
#include "qnzplat/window.h"

// What a link target asks for; the first keyword found in this order wins.
enum HomeLink {
  kHomeLinkNone,
  kHomeLinkScanNow,
  kHomeLinkUpdateNow,
  kHomeLinkConfigure,
  kHomeLinkManage,
};
HomeLink MatchHomeLink(const char* target);

// Runs the page's function with one argument through the view's document; false when there
// is no document yet, no script control, or the function failed.
bool RunPageScript(HWND view, const WCHAR* function, const VARIANT& argument);

// The engine version's first number, ".", and the signature version up to its second ".":
// engine 1.2.3 with signatures 4.5.0006 gives 1.4.5. Cut to the buffer, always terminated.
void ComposeVersion(const WCHAR* engineVersion, const WCHAR* datVersion, WCHAR* out, size_t capacity);
