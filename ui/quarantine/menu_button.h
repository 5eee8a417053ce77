// A button that turns a tap into a command for its parent: on the pen going down it sends
// WM_COMMAND with its own id and window, and passes everything else to its own procedure.
#pragma once
#include "ui/classlib/window_impl.h"

class MenuButton : public CWindowImplBaseT<CWindow> {
 public:
  BEGIN_MSG_MAP(MenuButton)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButtonDown)
  END_MSG_MAP()

 private:
  LRESULT OnButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
    ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, (WPARAM)::GetDlgCtrlID(m_hWnd), (LPARAM)m_hWnd);
    return 0;
  }
};
