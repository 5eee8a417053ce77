// The configure sheet's scan page: on-access scanning, scans on card insertion, after a
// desktop sync and after an update, the periodic scan and its prompt, and the action on a
// detection. Every control writes its setting through its owning service component the
// moment the user changes it; the page reads them all when its dialog is made.
#pragma once
#include "ui/options/page_hub_client.h"
#include "ui/sheets/sheet_page.h"

class ChangeMonitor;
class AVPeriodicScan;

class ScanOptionsDlg : public SheetPage<ScanOptionsDlg>, public PageHubClient {
 public:
  ScanOptionsDlg();

  BEGIN_MSG_MAP(ScanOptionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_HANDLER(1003, BN_CLICKED, OnOnAccessClicked)
    COMMAND_HANDLER(1000, BN_CLICKED, OnFlagClicked)
    COMMAND_HANDLER(1001, BN_CLICKED, OnFlagClicked)
    COMMAND_HANDLER(1002, BN_CLICKED, OnFlagClicked)
    COMMAND_HANDLER(1008, BN_CLICKED, OnFlagClicked)
    COMMAND_HANDLER(1004, CBN_SELCHANGE, OnActionChanged)
    COMMAND_HANDLER(1005, CBN_SELCHANGE, OnIntervalChanged)
    CHAIN_MSG_MAP(SheetPage<ScanOptionsDlg>)
  END_MSG_MAP()

  // Every control from the service again.
  void LoadSettings();

  // AVClient: a settings change reloads the controls.
  void OnSettingsChanged() override;
  void OnLayoutChanged() override {}

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOnAccessClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnFlagClicked(WORD, WORD id, HWND, BOOL&);
  LRESULT OnActionChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnIntervalChanged(WORD, WORD, HWND, BOOL&);
  void SwitchOnAccess(bool checked);

  ComponentRef<AVScheduler> scheduler_;
  ChangeMonitor* monitor_ = nullptr;
  AVPeriodicScan* periodic_ = nullptr;
};
