// The dialog manager inside the platform: the dialog class's procedure, building a dialog
// from a resource template, and the dialog a control belongs to.
#pragma once
#include "qnzplat/dialog.h"
#include "resource/res_format.h"
#include "window/window_local.h"

LRESULT DlgClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Builds the platform's template record from a parsed resource template; the texts point
// into the resource image. items receives the control records.
void DlgTemplateFromResource(const ResDialog& d, DLGTEMPLATE* out, std::vector<PLATDLGITEM>* items);
// The id of the default push button (the DM_SETDEFID id, else the first BS_DEFPUSHBUTTON,
// else IDOK); never asks the dialog with a DM_* message.
int DlgDefaultId(HWND dialog);
// Notifies a control's parent: WM_COMMAND with the code in the high word.
void DlgNotifyCommand(HWND control, WORD code);
// Sends WM_NOTIFY with a bare NMHDR (or a larger record starting with one) to the parent.
LRESULT DlgNotify(HWND control, NMHDR* hdr, int code);
