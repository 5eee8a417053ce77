// Fonts, device contexts and cursors inside the window layer: the fixed text measure the
// controls share, and the font behind a handle.
#pragma once
#include <string>

#include "qnzplat/controls.h"

// The font record behind a handle; false for anything else.
bool GdiFontInfo(HFONT font, LOGFONTW* out);
// The default dialog font (a stock object, never deleted).
HFONT GdiDefaultFont();
// Width in pixels of units of text in the given font (null: the default font); the widest
// line when the text has line breaks.
int GdiTextWidth(HFONT font, const WCHAR* text, size_t units);
// Lines of a text ("\n" separates them).
int GdiTextLines(const WCHAR* text, size_t units);
// "arrow", "wait", "none" or "other" for the current cursor.
const char* GdiCursorName();
