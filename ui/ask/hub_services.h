// The hub's scan manager and history log as the scan dialogs use them: handles taken from
// the module's hub for the time of one step, null when there is no hub.
#pragma once
#include "core/av_server.h"
#include "ui/app/my_module.h"

class HubServices {
 public:
  HubServices() {
    gModule.GetServer(&hub_);
    if (hub_.object()) {
      hub_.object()->GetScanManager(&scans_);
      hub_.object()->GetHistoryLog(&history_);
    }
  }
  ScanManager* scans() const { return scans_.object(); }
  HistoryLog* history() const { return history_.object(); }

 private:
  HubRef hub_;
  ComponentRef<ScanManager> scans_;
  ComponentRef<HistoryLog> history_;
};
