// BoldStatic: the "boldstatic" window class of dialog templates, a superclass of the
// system's "static" that shows its text in a bold copy of the font it is given. Each window
// of the class gets its own object, made when the window is created and deleted after its
// last message.
#pragma once
#include "qnzplat/controls.h"
#include "ui/classlib/window_impl.h"

class BoldStatic : public CWindowImpl<BoldStatic, CWindow, CWinTraits<0x56000000, 0>> {
 public:
  // Registers "boldstatic" over "static" (once; true when the class is there).
  static bool RegisterClass();

  BEGIN_MSG_MAP(BoldStatic)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
  END_MSG_MAP()

  // Deletes the bold font, then the object.
  void OnFinalMessage(HWND) override;

  HFONT GetBoldFont() const { return m_boldFont; }

 private:
  LRESULT OnSetFont(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  static LRESULT ClassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HFONT m_boldFont = nullptr;
};
