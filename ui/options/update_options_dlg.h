// The configure sheet's update page: the periodic update interval, updates on a network
// connection and at restart, the update prompt, and the dates of the last update check and
// the last update, which follow every update that ends while the page is open.
#pragma once
#include "ui/options/page_hub_client.h"
#include "ui/sheets/sheet_page.h"
#include "update/update_manager.h"

class AVPeriodicUpdate;

class UpdateOptionsDlg : public SheetPage<UpdateOptionsDlg>, public AVUpdateEvent, public PageHubClient {
 public:
  UpdateOptionsDlg();

  BEGIN_MSG_MAP(UpdateOptionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_HANDLER(1006, BN_CLICKED, OnFlagClicked)
    COMMAND_HANDLER(1007, BN_CLICKED, OnFlagClicked)
    COMMAND_HANDLER(1221, BN_CLICKED, OnFlagClicked)
    COMMAND_HANDLER(1020, CBN_SELCHANGE, OnIntervalChanged)
    CHAIN_MSG_MAP(SheetPage<UpdateOptionsDlg>)
  END_MSG_MAP()

  void LoadSettings();
  void RefreshDates();

  // AVUpdateEvent
  void OnUpdateEnded(int) override { RefreshDates(); }
  // AVClient
  void OnSettingsChanged() override { LoadSettings(); }
  void OnLayoutChanged() override { RefreshDates(); }

  // Sheet notices: the page's menu bar is shown while it is the current page.
  BOOL OnSetActive();
  BOOL OnKillActive();
  void OnHelp() {}

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFlagClicked(WORD, WORD id, HWND, BOOL&);
  LRESULT OnIntervalChanged(WORD, WORD, HWND, BOOL&);

  ComponentRef<AVScheduler> scheduler_;
  AVPeriodicUpdate* periodic_ = nullptr;
  ComponentRef<UpdateManager> updates_;
  bool advised_ = false;
};
