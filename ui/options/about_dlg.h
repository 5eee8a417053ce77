// The configure sheet's about page: the program version, the engine version and the date of
// the last update in one line whose template text is its format, and the support phone
// line. The format is read once from the template, so a relayout refills it afresh.
#pragma once
#include "ui/sheets/sheet_page.h"


// Units of the about line and its format.
constexpr int kAboutLineChars = 256;

class AboutDlg : public SheetPage<AboutDlg> {
 public:
  AboutDlg();

  BEGIN_MSG_MAP(AboutDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    // Ahead of the common size handler: no layout before the texts are in.
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    CHAIN_MSG_MAP(SheetPage<AboutDlg>)
  END_MSG_MAP()

  void FillTexts();
  void OnLayoutChanged() override { FillTexts(); }

  // Sheet notices: the page's menu bar is shown while it is the current page.
  BOOL OnSetActive();
  BOOL OnKillActive();
  void OnHelp() {}

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&);

  bool initialised_ = false;
  WCHAR format_[kAboutLineChars] = {};
};

// "1.2.0.0023-PPC" when the program's own file carries a version record, else "?".
void AboutProgramVersion(WCHAR* out, size_t size);
