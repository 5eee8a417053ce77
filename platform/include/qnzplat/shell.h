// The shell of the user interface: menus and popup menus, menu bars with their soft keys
// and toolbar buttons, message boxes, the save dialog and the folder chooser, the taskbar
// icons, the full-screen dialog helpers and the path routines. Headless: modal parts wait
// for answers from the harness (qnzplat/uiharness.h).
#pragma once
#include "types.h"
#include "window.h"

// Messages the shell sends or handles (shared with the window core; same values).
#ifndef WM_ACTIVATE
#define WM_ACTIVATE 0x0006
#endif
#ifndef WM_CANCELMODE
#define WM_CANCELMODE 0x001F
#endif
#ifndef WM_NOTIFY
#define WM_NOTIFY 0x004E
#endif
#ifndef WM_INITMENUPOPUP
#define WM_INITMENUPOPUP 0x0117
#endif
#ifndef WM_LBUTTONDOWN
#define WM_LBUTTONDOWN 0x0201
#endif
#ifndef WM_LBUTTONUP
#define WM_LBUTTONUP 0x0202
#endif
#ifndef WM_LBUTTONDBLCLK
#define WM_LBUTTONDBLCLK 0x0203
#endif
#ifndef WM_APP
#define WM_APP 0x8000
#endif

// Dialog answers.
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#endif

// MessageBoxW styles.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0L
#define MB_DEFBUTTON2 0x00000100L
#define MB_APPLMODAL 0x00000000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

// Menus.
#define MF_BYCOMMAND 0x0000
#define MF_ENABLED 0x0000
#define MF_STRING 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_BYPOSITION 0x0400
#define MF_SEPARATOR 0x0800
#define MFT_STRING MF_STRING
#define MFT_SEPARATOR MF_SEPARATOR
#define MFS_ENABLED 0x0000
#define MFS_GRAYED 0x0003
#define MFS_CHECKED MF_CHECKED
#define MIIM_STATE 0x0001
#define MIIM_ID 0x0002
#define MIIM_SUBMENU 0x0004
#define MIIM_TYPE 0x0010
#define ERROR_INVALID_MENU_HANDLE 1401

typedef struct tagMENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HANDLE hbmpChecked;
  HANDLE hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
} MENUITEMINFOW, *LPMENUITEMINFOW;

// TrackPopupMenuEx flags.
#define TPM_LEFTALIGN 0x0000
#define TPM_CENTERALIGN 0x0004
#define TPM_RIGHTALIGN 0x0008
#define TPM_TOPALIGN 0x0000
#define TPM_VCENTERALIGN 0x0010
#define TPM_BOTTOMALIGN 0x0020
#define TPM_RETURNCMD 0x0100

typedef struct tagTPMPARAMS {
  UINT cbSize;
  LONG rcExclude[4];
} TPMPARAMS, *LPTPMPARAMS;

// Menu bars.
#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDDEN 0x0002
#define SHCMBF_HIDESIPBUTTON 0x0004
#define SHCMBF_COLORBK 0x0008
#define SHCMBF_HMENU 0x0010
#define SHCMBM_SETSUBMENU (WM_USER + 400)
#define SHCMBM_GETSUBMENU (WM_USER + 401)
#define SHCMBM_GETMENU (WM_USER + 402)

typedef struct tagSHMENUBARINFO {
  DWORD cbSize;
  HWND hwndParent;
  DWORD dwFlags;
  UINT nToolBarId;
  HINSTANCE hInstRes;
  int nBmpId;
  int cBmpImages;
  HWND hwndMB;
  DWORD clrBk;
} SHMENUBARINFO, *PSHMENUBARINFO;

// Toolbar buttons of a menu bar.
#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_GETSTATE (WM_USER + 18)
#define TB_DELETEBUTTON (WM_USER + 22)
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_GETBUTTONINFOW (WM_USER + 63)
#define TB_SETBUTTONINFOW (WM_USER + 64)
#define TB_INSERTBUTTONW (WM_USER + 67)
#define TB_ADDBUTTONSW (WM_USER + 68)
#define TB_GETBUTTONINFO TB_GETBUTTONINFOW
#define TB_SETBUTTONINFO TB_SETBUTTONINFOW
#define TB_INSERTBUTTON TB_INSERTBUTTONW
#define TB_ADDBUTTONS TB_ADDBUTTONSW
#define TBIF_IMAGE 0x0001
#define TBIF_TEXT 0x0002
#define TBIF_STATE 0x0004
#define TBIF_STYLE 0x0008
#define TBIF_LPARAM 0x0010
#define TBIF_COMMAND 0x0020
#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTATE_INDETERMINATE 0x10
#define TBSTYLE_BUTTON 0x00
#define TBSTYLE_SEP 0x01
#define TBSTYLE_DROPDOWN 0x08
#define TBSTYLE_AUTOSIZE 0x10

typedef struct _TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[6];
  DWORD_PTR_T dwData;
  INT_PTR iString;  // a text pointer, or a small number (no text)
} TBBUTTON, *LPTBBUTTON;

typedef struct {
  UINT cbSize;
  DWORD dwMask;
  int idCommand;
  int iImage;
  BYTE fsState;
  BYTE fsStyle;
  WORD cx;
  DWORD_PTR_T lParam;
  LPWSTR pszText;
  int cchText;
} TBBUTTONINFOW, *LPTBBUTTONINFOW;

// Full-screen dialogs, the top-bar OK, activation and the input panel.
#define SHIDIM_FLAGS 0x0001
#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010
#define SHIDIF_EMPTYMENU 0x0020
#define SHDB_SHOW 0x0001
#define SHDB_HIDE 0x0002
#define SHDB_SHOWCANCEL 0x0004
#define SIPF_OFF 0x00000000
#define SIPF_ON 0x00000001

typedef struct tagSHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;

typedef struct {
  DWORD cbSize;
  HWND hwndLastFocus;
  UINT fSipUp : 1;
  UINT fSipOnDeactivation : 1;
  UINT fActive : 1;
  UINT fReserved : 29;
} SHACTIVATEINFO, *PSHACTIVATEINFO;

// Taskbar icons.
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

typedef struct _NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[64];
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

// The save dialog.
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define FNERR_BUFFERTOOSMALL 0x3003
#define FNERR_INVALIDFILENAME 0x3002
#define CDERR_STRUCTSIZE 0x0001

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPVOID lpfnHook;
  LPCWSTR lpTemplateName;
} OPENFILENAMEW, *LPOPENFILENAMEW;

// The folder chooser: the chosen folder comes back as an item list that names a path.
typedef struct _ITEMIDLIST ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef int (*BFFCALLBACK)(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data);
#define BIF_RETURNONLYFSDIRS 0x0001

typedef struct _browseinfoW {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH units, or null
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
} BROWSEINFOW, *LPBROWSEINFOW;

// What a bubble's sink window gets in WM_NOTIFY (codes SHNN_LINKSEL, SHNN_DISMISS, SHNN_SHOW
// of qnzplat/bubbles.h); idFrom is the bubble's dwID.
typedef struct _NMSHN {
  NMHDR hdr;
  LPARAM lParam;  // the bubble's lParam
  DWORD dwReturn;
  union {
    LPCWSTR pszLink;  // SHNN_LINKSEL
    BOOL fTimeout;    // SHNN_DISMISS: the bubble's time ran out
    POINT pt;         // SHNN_SHOW
  };
} NMSHN;

PLAT_BEGIN_DECLS

// A menu or menubar entry of a resource library (a menubar entry's menu holds the popups of
// its buttons). Fails with ERROR_RESOURCE_NAME_NOT_FOUND when the library lacks it.
PLAT_API HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
// Menus of this process. A menu handle that is not a live menu fails with
// ERROR_INVALID_MENU_HANDLE. Destroying a menu destroys its submenus.
PLAT_API HMENU CreateMenu(void);
PLAT_API HMENU CreatePopupMenu(void);
// MF_STRING with a text, MF_SEPARATOR, or MF_POPUP with the submenu as the id (the menu then
// owns it); MF_GRAYED may be added.
PLAT_API BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
PLAT_API BOOL DestroyMenu(HMENU menu);
PLAT_API HMENU GetSubMenu(HMENU menu, int pos);
PLAT_API int GetMenuItemCount(HMENU menu);
PLAT_API UINT GetMenuItemID(HMENU menu, int pos);
// byPosition FALSE looks the command up in the menu and its submenus.
PLAT_API BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
// Answers the previous state (MF_GRAYED or MF_ENABLED), or (DWORD)-1 when the item is not there.
PLAT_API DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Modal on the calling thread: WM_INITMENUPOPUP reaches the owner first, then the popup waits
// for a choice; the chosen command is posted to the owner as WM_COMMAND. TRUE unless the
// arguments are wrong (a cancelled popup is TRUE too); TPM_RETURNCMD answers the command.
PLAT_API BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
PLAT_API BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const void* rect);

// Menu bars are windows: ShowWindow and DestroyWindow apply; the bar of a top-level window
// is its most recently shown live one. Answers FALSE with hwndMB null on failure.
PLAT_API BOOL SHCreateMenuBar(SHMENUBARINFO* info);

// Modal on the calling thread (any thread): answers IDOK, IDCANCEL, IDYES, IDNO, ..., or 0
// when the box could not be shown or was not answered in time (see uiharness.h).
PLAT_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

PLAT_API BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
PLAT_API DWORD CommDlgExtendedError(void);
// The chosen folder, or null when cancelled; free it with SHFree.
PLAT_API LPITEMIDLIST SHBrowseForFolderW(LPBROWSEINFOW info);
PLAT_API BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);
PLAT_API void SHFree(LPVOID p);

PLAT_API BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

PLAT_API BOOL SHInitDialog(PSHINITDLGINFO info);
PLAT_API BOOL SHDoneButton(HWND hwnd, DWORD state);
PLAT_API BOOL SHHandleWMActivate(HWND hwnd, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info, DWORD flags);
PLAT_API BOOL SHHandleWMSettingChange(HWND hwnd, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info);
PLAT_API BOOL SipShowIM(DWORD flags);
PLAT_API BOOL SHInitExtraControls(void);

// Shortens a path in place to fit width pixels in the fixed text metric: the folder part
// gives way to "..." first, then the end of the name. FALSE on wrong arguments.
PLAT_API BOOL PathCompactPathW(HANDLE hdc, LPWSTR path, UINT width);
// Whether a file or folder of the device exists.
PLAT_API BOOL PathFileExistsW(LPCWSTR path);

PLAT_END_DECLS

#define PathCompactPath PathCompactPathW
#define PathFileExists PathFileExistsW
#define SHBrowseForFolder SHBrowseForFolderW
#define SHGetPathFromIDList SHGetPathFromIDListW
#define Shell_NotifyIcon Shell_NotifyIconW
#define MessageBox MessageBoxW
#define GetSaveFileName GetSaveFileNameW
