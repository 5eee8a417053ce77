// What the configure and manage sheets share: making the modeless sheet from its pages'
// handles, and choosing a page by its handle.
#pragma once
#include "qnzplat/controls.h"

// The sheet's header flags: no apply button, a callback, help, modeless, and two bits of the
// handheld shell's sheet style.
constexpr DWORD kSheetFlags = 0x80002780;
// PSCB_GETVERSION's answer: the handheld style, tabs at the bottom.
constexpr int kSheetVersion = 0x20C;
// SetWindowPos flags of the manage sheet on activation: no size, no move, no activate,
// show, no owner order.
constexpr UINT kSheetRaiseFlags = 0x253;

// Makes the modeless sheet "Quendra" over the pages (in order, start page 0) owned by
// parent; the callback runs inside. Answers the sheet window, or null.
HWND CreateModelessSheet(HWND parent, HPROPSHEETPAGE* pages, UINT count, PFNPROPSHEETCALLBACK callback);
// Brings the sheet forward and selects the page with that handle.
void SelectSheetPage(HWND sheet, HPROPSHEETPAGE page);
