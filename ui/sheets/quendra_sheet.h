// The configure sheet: a modeless property sheet with the scan, message, update and about
// pages, a member of the main window. Its window exists between Create and close; a closed
// sheet is made anew the next time it opens, and its pages read their settings again.
#pragma once
#include "ui/options/about_dlg.h"
#include "ui/options/message_scan_options_dlg.h"
#include "ui/options/scan_options_dlg.h"
#include "ui/options/update_options_dlg.h"
#include "ui/sheets/modeless_sheet.h"

class QuendraSheet : public ModelessSheet {
 public:
  QuendraSheet() = default;

  BEGIN_MSG_MAP(QuendraSheet)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(ModelessSheet)
  END_MSG_MAP()

  // Makes the page handles and the sheet window, owned by parent; the sheet window or null.
  HWND Create(HWND parent);
  BOOL ShowScanPage();
  BOOL ShowUpdatePage();
  BOOL ShowAboutPage();

  ScanOptionsDlg& scanPage() { return scan_; }
  MessageScanOptionsDlg& messagePage() { return message_; }
  UpdateOptionsDlg& updatePage() { return update_; }
  AboutDlg& aboutPage() { return about_; }

  static constexpr int kPageCount = 4;

 private:
  void OnInitialized() override;
  LRESULT OnActivate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  ScanOptionsDlg scan_;
  MessageScanOptionsDlg message_;
  UpdateOptionsDlg update_;
  AboutDlg about_;
};
