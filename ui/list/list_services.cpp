// The detection lists' way to the module and the hub.
#include "ui/list/list_services.h"

#include "ui/app/my_module.h"

namespace {

// Hands out references to the scan manager and the history log, taken from the hub or, while
// gOverride is set, from these two static holders.
ComponentHolder<ScanManager> gScans;
ComponentHolder<HistoryLog> gHistory;
bool gOverride = false;

}  // namespace

const WCHAR* ListText(UINT id) {
  const WCHAR* text = gModule.GetResourceString(id);
  return text ? text : u"";
}

void ListTakeScanManager(ComponentRef<ScanManager>* out) {
  if (!out) return;
  if (gOverride) {
    out->Take(&gScans);
    return;
  }
  // Without a hub the caller gets an empty reference, not the one it passed in.
  out->Release();
  HubRef hub;
  gModule.GetServer(&hub);
  if (hub.object()) hub.object()->GetScanManager(out);
}

void ListTakeHistoryLog(ComponentRef<HistoryLog>* out) {
  if (!out) return;
  if (gOverride) {
    out->Take(&gHistory);
    return;
  }
  out->Release();
  HubRef hub;
  gModule.GetServer(&hub);
  if (hub.object()) hub.object()->GetHistoryLog(out);
}

bool ListShowHelp() { return gModule.ShowHelp(); }

void ListSetServiceObjects(ScanManager* scans, HistoryLog* history) {
  // One non-null pointer overrides both: with only scans given, the history log comes from an
  // empty holder, not from the hub.
  gOverride = scans || history;
  gScans.object = scans;
  gHistory.object = history;
}
