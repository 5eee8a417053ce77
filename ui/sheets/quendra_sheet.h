// The configure sheet: a modeless property sheet with the scan, message, update and about
// pages, a member of the main window. Its window exists between Create and close; a closed
// sheet is made anew the next time it opens, and its pages read their settings again.
#pragma once
#include "qnzplat/shell.h"
#include "ui/app/message_filter.h"
#include "ui/framework/property_sheet.h"
#include "ui/options/about_dlg.h"
#include "ui/options/message_scan_options_dlg.h"
#include "ui/options/scan_options_dlg.h"
#include "ui/options/update_options_dlg.h"

class QuendraSheet : public CPropertySheet, public MessageFilter {
 public:
  QuendraSheet() = default;

  BEGIN_MSG_MAP(QuendraSheet)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_HELP, OnHelp)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    CHAIN_MSG_MAP(CPropertySheet)
  END_MSG_MAP()

  // Makes the page handles and the sheet window, owned by parent; the sheet window or null.
  HWND Create(HWND parent);
  BOOL ShowScanPage();
  BOOL ShowUpdatePage();
  BOOL ShowAboutPage();
  // Posts WM_CLOSE to the sheet window (the pages' done command).
  void PostClose();
  // Keys move between the controls of the modeless sheet.
  bool PreTranslateMessage(MSG* msg) override;

  ScanOptionsDlg& scanPage() { return scan_; }
  MessageScanOptionsDlg& messagePage() { return message_; }
  UpdateOptionsDlg& updatePage() { return update_; }
  AboutDlg& aboutPage() { return about_; }
  HWND menuBar() const { return menuBar_; }

  static constexpr int kPageCount = 4;

 private:
  static int SheetCallback(HWND hwnd, UINT msg, LPARAM lParam);
  void OnInitialized();
  BOOL ShowPage(HPROPSHEETPAGE page);
  LRESULT OnActivate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHelp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);

  SHACTIVATEINFO activation_{};
  ScanOptionsDlg scan_;
  MessageScanOptionsDlg message_;
  UpdateOptionsDlg update_;
  AboutDlg about_;
  HWND menuBar_ = nullptr;
};
