// The scan manager: event routing to scans and global listeners, detections, and the
// settings and versions the user interface reads through it.
#include "scan/scan_manager.h"

#include "controller/engine_controller.h"
#include "history/history_log.h"
#include "settings/setting_ids.h"
#include "util/app_registry.h"

// Turns mailbox events into calls on the scan object and the global listeners, and forwards
// settings and version requests to the attached controller. A start or end reaches the global
// listeners before the scan object, except when a device scan's message phase completes, where the
// scan's reaction decides whether anything has ended. activeDevice_ ties the one announced start
// of a device scan to its one announced end across both phases. Detections are fetched into
// current_, which the next one overwrites, so a listener must copy what it wants to keep.
int ScanManager::StartScan(AVScan* scan) {
  if (!scan) return kScanRefused;
  return scan->Start(services_);
}

int ScanManager::Advise(AVScanEvent* listener) {
  for (AVScanEvent*& slot : listeners_)
    if (!slot) {
      slot = listener;
      return kScanOk;
    }
  return kScanSlotsFull;
}

// Goes on past the first match because Advise does not refuse a listener that is already
// registered.
int ScanManager::Unadvise(AVScanEvent* listener) {
  bool found = false;
  for (AVScanEvent*& slot : listeners_)
    if (slot && slot == listener) {
      slot = nullptr;
      found = true;
    }
  return found ? kScanOk : kScanRefused;
}

// The requester is the pointer a scan object passed with its request. It must still be alive when
// the event arrives, and the cast adjusts nothing, so AVScan has to sit at the start of the
// object.
bool ScanManager::OnEngineEvent(void* requester, int code, int value) {
  AVScan* scan = (AVScan*)requester;
  switch (code) {
    case 0: OnDetection(scan, value); return true;
    case 1: Started(scan, kKindDeviceFiles); return true;
    case 2: Ended(scan, value, kKindDeviceFiles); return true;
    case 3: Started(scan, kKindFile); return true;
    case 5: Ended(scan, value, kKindFile); return true;
    case 10: Started(scan, kKindMessage); return true;
    case 11: Ended(scan, value, kKindMessage); return true;
    case 12: Started(scan, kKindDeviceMessages); return true;
    case 13: Ended(scan, value, kKindDeviceMessages); return true;
    // Claimed without a reaction, so the caller does not take them for unknown events.
    case 4:
    case 14: return true;
    default: return false;
  }
}

// Quiet hides a scan from the global listeners only; its own listener is still told through the
// scan's OnStarted.
void ScanManager::TellStarted(AVScan* scan) {
  if (scan->IsQuiet()) return;
  for (AVScanEvent* listener : listeners_)
    if (listener) listener->OnScanStarted(scan);
}

void ScanManager::TellEnded(AVScan* scan, int endCode) {
  if (scan->IsQuiet()) return;
  for (AVScanEvent* listener : listeners_)
    if (listener) listener->OnScanEnded(scan, endCode);
}

// A two-phase device scan sends code 12 and later code 1. The second start finds the mark taken
// and is not announced again, but the scan object gets both, because it has to follow its phases.
void ScanManager::Started(AVScan* scan, int kind) {
  if (!scan) return;
  bool tell = true;
  if (kind == kKindDeviceFiles || kind == kKindDeviceMessages) {
    tell = activeDevice_ == nullptr;
    if (tell) activeDevice_ = scan;
  }
  if (tell) TellStarted(scan);
  scan->OnStarted();
}

void ScanManager::Ended(AVScan* scan, int status, int kind) {
  if (!scan) return;
  int endCode = ScanEndCodeOf(status);
  if (kind == kKindFile || kind == kKindMessage) {
    TellEnded(scan, endCode);
    scan->OnEnded(endCode);
    return;
  }
  // A device scan's end is announced only for the scan whose start was announced.
  bool owner = activeDevice_ == scan;
  if (kind == kKindDeviceMessages && status == kScanCompleted) {
    // The file phase follows unless the scan ends here (its file phase was refused, or it
    // was stopped): then the scan's own end is the final one.
    scan->OnEnded(endCode);
    AVDeviceScan* device = dynamic_cast<AVDeviceScan*>(scan);
    // State 3 is set by the OnEnded call above when no file phase follows. The scan's own end code
    // is announced, not the local one: a refused file phase has turned 0 (completed) into 7
    // (failed).
    if (owner && device && device->state() == 3) {
      activeDevice_ = nullptr;
      TellEnded(scan, device->endCode());
    }
    return;
  }
  if (owner) {
    // Cleared before the listeners run, so a callback that asks for the active device scan no
    // longer finds this one.
    activeDevice_ = nullptr;
    TellEnded(scan, endCode);
  }
  scan->OnEnded(endCode);
}

// The scan's kind decides which side holds the waiting detection; without a scan it is the engine.
// The action result given to the listeners comes from the event, while the record carries the one
// that was fetched with it.
void ScanManager::OnDetection(AVScan* scan, int actionResult) {
  if (actionResult < 1 || actionResult > 9) actionResult = 0;
  int kind = scan ? scan->GetKind() : 0;
  bool fetched = false;
  if (!scan || kind == kKindFile || kind == kKindDeviceFiles) {
    EngineDetectionRecord record{};
    if (services_.controller && EngineControllerTakeDetection(services_.controller, &record) == 1) {
      current_.FromEngine(record);
      fetched = true;
    }
  } else if (kind == kKindDeviceMessages || kind == kKindMessage) {
    if (services_.messages && services_.messages->GetLastEvent(&messageEvent_))
      fetched = current_.FromMessage(messageEvent_, scan);
  }
  if (!fetched) return;  // nothing waits: nobody is told
  if (!scan || !scan->IsQuiet())
    for (AVScanEvent* listener : listeners_)
      if (listener) listener->OnDetection(scan, &current_, actionResult);
  if (scan) scan->OnDetection(&current_, actionResult);
}

// OnDetection does not call this; writing the entry is left to whoever handles the detection.
void ScanManager::LogDetection(AVScan*, const Detection* detection, int actionResult) {
  if (actionResult == kResultReported || !detection || !services_.history) return;
  services_.history->AddEntry(kHistoryCategoryDetection, kHistorySeverityWarning, MapActionToHistoryCode(actionResult),
                              detection->name(), detection->path(), nullptr);
}

int ScanManager::GetDatVersionText(WCHAR* buffer, int size) {
  if (!services_.controller || !buffer || size <= 0) return -1;
  return EngineControllerGetDatVersion(services_.controller, buffer, size) == 0 ? 0 : -1;
}

int ScanManager::GetEngineVersionText(WCHAR* buffer, int size) {
  if (!services_.controller || !buffer || size <= 0) return -1;
  return EngineControllerGetEngineVersion(services_.controller, buffer, size) == 0 ? 0 : -1;
}

// A setting that cannot be read gives 4, which the caller cannot tell from a stored 4. The volume
// below falls back to 0 in the same way.
int ScanManager::GetUserInterfaceAction() {
  int value = 0;
  if (!services_.controller ||
      EngineControllerGetIntSetting(services_.controller, kIntScanUserInterfaceAction, &value) != 0)
    return 4;
  return value;
}

int ScanManager::GetUserInterfaceVolume() {
  int value = 0;
  if (!services_.controller ||
      EngineControllerGetIntSetting(services_.controller, kIntScanUserInterfaceVolume, &value) != 0)
    return 0;
  return value;
}

// Passes on the controller's own return code, unlike the version texts, which turn every failure
// into -1.
int ScanManager::SetUserInterfaceAction(int value) {
  if (!services_.controller) return -1;
  return EngineControllerSetIntSetting(services_.controller, kIntScanUserInterfaceAction, value);
}

int ScanManager::SetUserInterfaceVolume(int value) {
  if (!services_.controller) return -1;
  return EngineControllerSetIntSetting(services_.controller, kIntScanUserInterfaceVolume, value);
}

// Written to the product's stored values and not through the controller, so it works before
// Attach. AVDeviceScan::Start reads the same value, so a change takes effect at the next start of
// a device scan.
bool ScanManager::SetScanVolume(int value) { return SetProductDword(u"fScanVolume", (DWORD)value); }
bool ScanManager::SetOnAccessEnable(int value) { return SetProductDword(u"fOnAccessEnable", (DWORD)value); }

bool ScanManager::GetLastScanTime(CmnTimeRecord* out) {
  if (!services_.controller || !out) return false;
  return EngineControllerGetTimeSetting(services_.controller, kTimeLastScan, out) == 0;
}
