// The dialog manager: modeless and modal dialogs built from the resource library's templates, the
// default dialog procedure, keyboard navigation, control helpers, and moving a dialog's
// controls to another template when the screen turns.
#pragma once
#include "types.h"
#include "window.h"

typedef INT_PTR (*DLGPROC)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A parsed template handed to CreateDialogIndirectParamW: the platform's own record (the
// resource library stores templates in its own format, see docs/ui-platform.md).
typedef struct PlatDlgItem {
  LPCWSTR className;
  LPCWSTR text;
  int id;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
} PLATDLGITEM;

typedef struct PlatDlgTemplate {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  LPCWSTR caption;
  LPCWSTR fontFace;
  WORD fontPoint;
  WORD fontWeight;
  WORD count;
  const PLATDLGITEM* items;
} DLGTEMPLATE, *LPCDLGTEMPLATE;

// Dialog styles.
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L

// Dialog window slots (GetWindowLongW / SetWindowLongW on a dialog).
#define DWL_MSGRESULT 0
#define DWL_DLGPROC 8
#define DWL_USER 16
#define DLGWINDOWEXTRA 24

// Dialog messages and answers.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// The class name of dialog windows.
#define WC_DIALOG u"#32770"

PLAT_BEGIN_DECLS

// The template is looked up in instance (a resource library); WM_INITDIALOG reaches the
// dialog procedure with param after every control exists, with the first tab stop as the
// focus to set (answer TRUE to let the manager set it). owner makes an owned window.
PLAT_API HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
PLAT_API HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc,
                                         LPARAM param);
PLAT_API LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Modal dialogs: the owner's top-level window is disabled, the dialog is shown (unless it
// ended in WM_INITDIALOG) and a loop of its own runs on the calling thread, with the dialog's
// key filter, until EndDialog; the owner is enabled again and the dialog destroyed before
// the call answers EndDialog's result. -1 when the dialog cannot be made or was destroyed
// without EndDialog. WM_QUIT ends the loop and is posted again for the program's loop.
PLAT_API INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
PLAT_API INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc,
                                         LPARAM param);
#define DialogBoxW(instance, name, owner, proc) DialogBoxParamW(instance, name, owner, proc, 0)
// Tab (Shift+Tab backwards) and arrow navigation, Enter (the default button, else IDOK), Esc (IDCANCEL) for the
// dialog hwnd and its controls. FALSE for a null or destroyed dialog, or a message it does
// not take.
PLAT_API BOOL IsDialogMessageW(HWND hwnd, LPMSG msg);
PLAT_API BOOL EndDialog(HWND hwnd, INT_PTR result);
PLAT_API HWND GetDlgItem(HWND dialog, int id);
PLAT_API int GetDlgCtrlID(HWND hwnd);
PLAT_API UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int size);
PLAT_API BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
PLAT_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned);
PLAT_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
PLAT_API LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
PLAT_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
PLAT_API UINT IsDlgButtonChecked(HWND dialog, int id);
PLAT_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
PLAT_API HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
PLAT_API HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Moves and resizes the dialog's existing controls to the rectangles the same ids have in
// another template. FALSE (nothing moved) when the template is missing or its set of
// control ids differs. Controls are not made again: their texts and states stay, static
// texts included.
PLAT_API BOOL RelayoutDialog(HINSTANCE instance, HWND dialog, LPCWSTR templateName);

PLAT_END_DECLS
