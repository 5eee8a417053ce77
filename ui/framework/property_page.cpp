// The page callback of every property page.
#include "ui/framework/property_page.h"

UINT CPropertyPageImplBase::PropPageCallback(HWND, UINT uMsg, PROPSHEETPAGEW* ppsp) {
  if (uMsg == PSPCB_CREATE && ppsp && ppsp->lParam) {
    CPropertyPageImplBase* page = (CPropertyPageImplBase*)ppsp->lParam;
    CComModule::AddCreateWndData(static_cast<CDialogImplBaseT<CWindow>*>(page));
  }
  return 1;
}
