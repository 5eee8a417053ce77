// Property pages: CPropertyPageImplBase (the framework's page base, with the page callback
// that hands the page object to its dialog procedure) and CPropertyPageImpl<T> (the page's
// PROPSHEETPAGE record and the routing of the sheet's PSN_* notices to T's handlers).
//
// T may define any of these to take a notice (the defaults accept and do nothing):
//   BOOL OnSetActive();   FALSE refuses to become the current page
//   BOOL OnKillActive();  FALSE keeps the page current
//   BOOL OnApply();       FALSE keeps the sheet open
//   void OnReset();  void OnHelp();
// T's message map ends with CHAIN_MSG_MAP(CPropertyPageImpl<T>) so the notices reach them.
#pragma once
#include "qnzplat/controls.h"
#include "ui/framework/qn_dialog_impl.h"

class CPropertySheet;

class CPropertyPageImplBase : public CQNDialogImplBase<CPropertyPageImplBase> {
 public:
  CPropertyPageImplBase(UINT square, UINT portrait, UINT landscape)
      : CQNDialogImplBase<CPropertyPageImplBase>(square, portrait, landscape) {}

  // PSPCB_CREATE: the page object (the record's lParam) becomes the window-creation record
  // of this thread, so the page's dialog procedure finds it. Answers 1 for every call.
  static UINT PropPageCallback(HWND hWnd, UINT uMsg, PROPSHEETPAGEW* ppsp);

  // Set by the sheet that made the page's handle (CPropertyPageImpl::CreatePage).
  HPROPSHEETPAGE m_hPage = nullptr;
  CPropertySheet* m_pSheet = nullptr;
};

template <class T, bool t_bWizard = false>
class CPropertyPageImpl : public CPropertyPageImplBase {
 public:
  PROPSHEETPAGEW m_psp;

  // titleId 0: the tab text is the template's caption. Chooses the template for the screen
  // at once.
  CPropertyPageImpl(UINT titleId, UINT square, UINT portrait, UINT landscape)
      : CPropertyPageImplBase(square, portrait, landscape) {
    m_psp = PROPSHEETPAGEW{};
    m_psp.dwSize = sizeof(PROPSHEETPAGEW);
    m_psp.dwFlags = PSP_USECALLBACK | (titleId ? PSP_USETITLE : 0);
    m_psp.pszTitle = MAKEINTRESOURCEW(titleId);
    m_psp.pfnDlgProc = CDialogImplBaseT<CWindow>::StartDialogProc;
    m_psp.lParam = (LPARAM) static_cast<CPropertyPageImplBase*>(this);
    m_psp.pfnCallback = PropPageCallback;
    SelectTemplate();
    FillRecord();
  }
  CPropertyPageImpl(const QnTemplateSet& t, UINT titleId = 0)
      : CPropertyPageImpl(titleId, t.square, t.portrait, t.landscape) {}

  // Chooses the template for the screen now, refreshes the record (template, and the
  // resource instance, which a language change replaces) and makes the page's handle for
  // sheet. Answers the handle, also kept in m_hPage; null on failure.
  HPROPSHEETPAGE CreatePage(CPropertySheet* sheet) {
    SelectTemplate();
    FillRecord();
    m_pSheet = sheet;
    m_hPage = ::CreatePropertySheetPageW(&m_psp);
    return m_hPage;
  }

  BEGIN_MSG_MAP(CPropertyPageImpl)
    MESSAGE_HANDLER(WM_NOTIFY, OnPageNotify)
  END_MSG_MAP()

  BOOL OnSetActive() { return TRUE; }
  BOOL OnKillActive() { return TRUE; }
  BOOL OnApply() { return TRUE; }
  void OnReset() {}
  void OnHelp() {}

 private:
  void FillRecord() {
    m_psp.hInstance = ClassLibResourceInstance();
    m_psp.pszTemplate = MAKEINTRESOURCEW(m_currentTemplateId);
  }

  // Only the sheet's own notices (from the page's parent); a control's go on.
  LRESULT OnPageNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    const NMHDR* h = (const NMHDR*)lParam;
    if (!h || !m_hWnd || h->hwndFrom != ::GetParent(m_hWnd)) {
      bHandled = FALSE;
      return 0;
    }
    T* pT = static_cast<T*>(this);
    switch ((int)h->code) {
      case PSN_SETACTIVE:
        return pT->OnSetActive() ? 0 : -1;
      case PSN_KILLACTIVE:
        return pT->OnKillActive() ? FALSE : TRUE;
      case PSN_APPLY:
        return pT->OnApply() ? 0 : 1;
      case PSN_RESET:
        pT->OnReset();
        return 0;
      case PSN_HELP:
        pT->OnHelp();
        return 0;
      default:
        bHandled = FALSE;
        return 0;
    }
  }
};
