// The manage sheet's pages: the activity log, and a SEAM for the quarantine viewer, which is
// not built yet: until it is, it is a page over its own templates with its own menu bar
// whose done command closes the sheet; the real page replaces that class.
#pragma once
#include "ui/framework/property_page.h"
#include "ui/report/report_options_dlg.h"

// A manage page that shows its template and closes the sheet from its done command.
template <class T>
class ManagePageSeam : public CPropertyPageImpl<T> {
 public:
  ManagePageSeam(UINT square, UINT portrait, UINT landscape, UINT menuBar)
      : CPropertyPageImpl<T>(0, square, portrait, landscape), menuBarId_(menuBar) {}

  BEGIN_MSG_MAP(ManagePageSeam)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    COMMAND_ID_HANDLER(kCommandDone, OnDone)
    CHAIN_MSG_MAP(CPropertyPageImpl<T>)
  END_MSG_MAP()

  void OnLayoutChanged() override {}
  BOOL OnSetActive() {
    this->ShowMenuBar(TRUE);
    return TRUE;
  }
  BOOL OnKillActive() {
    this->ShowMenuBar(FALSE);
    return TRUE;
  }

  static constexpr int kCommandDone = 40069;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    this->InitFullScreen();
    this->AddMenuBar(menuBarId_, 0);
    this->SelectMenuBar(menuBarId_, TRUE);
    return TRUE;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    this->DestroyAllMenuBars();
    handled = FALSE;
    return 0;
  }
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&) {
    this->OnSize();
    return 0;
  }
  // The manage pages close their sheet through its IDOK handling.
  LRESULT OnDone(WORD, WORD, HWND, BOOL&) {
    if (this->m_pSheet && this->m_pSheet->m_hWnd) ::SendMessageW(this->m_pSheet->m_hWnd, WM_COMMAND, IDOK, 0);
    return 0;
  }

  UINT menuBarId_;
};

class QuarantineViewerDlg : public ManagePageSeam<QuarantineViewerDlg> {
 public:
  QuarantineViewerDlg() : ManagePageSeam<QuarantineViewerDlg>(169, 108, 156, 186) {}
};
