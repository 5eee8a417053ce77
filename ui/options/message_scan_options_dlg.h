// The configure sheet's message page: real-time message scanning and how much of a message
// is scanned on arrival and in a device scan, written through the message scanner as soon
// as the user changes them.
#pragma once
#include "ui/options/page_hub_client.h"
#include "ui/sheets/sheet_page.h"


class MessageScanOptionsDlg : public SheetPage<MessageScanOptionsDlg>, public PageHubClient {
 public:
  MessageScanOptionsDlg();

  BEGIN_MSG_MAP(MessageScanOptionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_HANDLER(1208, BN_CLICKED, OnScanClicked)
    COMMAND_HANDLER(1209, CBN_SELCHANGE, OnScopeChanged)
    COMMAND_HANDLER(1210, CBN_SELCHANGE, OnScopeChanged)
    CHAIN_MSG_MAP(SheetPage<MessageScanOptionsDlg>)
  END_MSG_MAP()


  void OnLayoutChanged() override {}

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnScanClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnScopeChanged(WORD, WORD id, HWND, BOOL&);
  void EnableScopes(bool on);

  // The scope rows' texts, in row order.
  const int scopeTextIds_[3] = {503, 504, 505};
};
