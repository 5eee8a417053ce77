// What the pages of the configure and manage sheets do alike: each follows the sheet's size,
// and its done command closes the sheet.
#pragma once
#include "ui/framework/property_page.h"
#include "ui/sheets/modeless_sheet.h"

template <class T>
class SheetPage : public CPropertyPageImpl<T> {
 public:
  using CPropertyPageImpl<T>::CPropertyPageImpl;

  BEGIN_MSG_MAP(SheetPage)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    COMMAND_ID_HANDLER(kCommandDone, OnDone)
    CHAIN_MSG_MAP(CPropertyPageImpl<T>)
  END_MSG_MAP()

  static constexpr int kCommandDone = 40069;

 protected:
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&) {
    this->OnSize();
    return 0;
  }
  LRESULT OnDone(WORD, WORD, HWND, BOOL&) {
    if (this->m_pSheet) static_cast<ModelessSheet*>(this->m_pSheet)->PostClose();
    return 0;
  }
};
