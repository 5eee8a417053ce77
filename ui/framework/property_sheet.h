// CPropertySheet: the window object over a sheet that PropertySheetW made. A sheet class
// derives from it, creates its sheet modeless with a callback, and in PSCB_INITIALIZED
// takes the new window over with SubclassWindow (the sheet's own procedure becomes the
// default procedure); its message map chains to CPropertySheet's.
#pragma once
#include "qnzplat/controls.h"
#include "ui/framework/qn_dialog_impl.h"

class CPropertySheet : public CQNWindowImplBaseT<CPropertySheet> {
 public:
  CPropertySheet() : CQNWindowImplBaseT<CPropertySheet>(0, 0, 0) {}

  BEGIN_MSG_MAP(CPropertySheet)
  END_MSG_MAP()

  BOOL SetActivePage(int index) { return (BOOL)SendMessage(PSM_SETCURSEL, (WPARAM)index, 0); }
  BOOL SetActivePage(HPROPSHEETPAGE page) { return (BOOL)SendMessage(PSM_SETCURSEL, 0, (LPARAM)page); }
  HWND GetActivePage() const { return (HWND)SendMessage(PSM_GETCURRENTPAGEHWND); }
  int GetActiveIndex() const { return (int)SendMessage(PSM_HWNDTOINDEX, (WPARAM)GetActivePage()); }
  HWND GetTabControl() const { return (HWND)SendMessage(PSM_GETTABCONTROL); }
  // Keys for the current page's controls (modeless sheets call it from a message filter).
  BOOL IsDialogMessage(LPMSG msg) const { return (BOOL)SendMessage(PSM_ISDIALOGMESSAGE, 0, (LPARAM)msg); }
};
