// What the configure and manage sheets share as windows: made through the sheet callback
// that subclasses the new sheet, a page brought forward by its handle, keys passed to the
// modeless sheet's controls, closed by OK or WM_CLOSE, help on WM_HELP.
#pragma once
#include "qnzplat/shell.h"
#include "ui/app/message_filter.h"
#include "ui/framework/property_sheet.h"

class ModelessSheet : public CPropertySheet, public MessageFilter {
 public:
  BEGIN_MSG_MAP(ModelessSheet)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    MESSAGE_HANDLER(WM_HELP, OnHelp)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    CHAIN_MSG_MAP(CPropertySheet)
  END_MSG_MAP()

  // Posts WM_CLOSE to the sheet window (the pages' done command).
  void PostClose();
  // Keys move between the controls of the modeless sheet.
  bool PreTranslateMessage(MSG* msg) override;
  HWND menuBar() const { return menuBar_; }

 protected:
  ModelessSheet() = default;
  // Makes the sheet window over the pages, owned by parent; OnInitialized runs inside once
  // the window is this object's. The sheet window or null.
  HWND CreateSheet(HWND parent, HPROPSHEETPAGE* pages, UINT count);
  virtual void OnInitialized() = 0;
  BOOL ShowPage(HPROPSHEETPAGE page);

  SHACTIVATEINFO activation_{};
  HWND menuBar_ = nullptr;

 private:
  static int SheetCallback(HWND hwnd, UINT msg, LPARAM lParam);
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHelp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
};
