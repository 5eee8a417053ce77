// The engine controller's main-thread side: path, device and update requests with their
// merging and pre-emption rules, cancels, the detection hand-off and the accessors.
#include <string.h>

#include "controller/controller_internal.h"
#include "queue/scan_queue.h"

namespace {

// The program's own settings files and the update folder's lock are never scanned.
bool IsOwnConfigFile(const CmnApi* api, const WCHAR* path) {
  // Each placeholder is expanded anew at every call; one that cannot be expanded, or expands to
  // nothing, matches no path.
  static const WCHAR* const kOwn[] = {u"%program%\\oqnzapp.cfg", u"%work%\\oqnzapp.cfg", u"%update%\\dirlock"};
  for (const WCHAR* own : kOwn) {
    WCHAR expanded[CMN_PATH_MAX];
    if (api->CmnExpandPath(own, expanded, CMN_PATH_MAX) && expanded[0] && api->CmnWcsICmp(path, expanded) == 0)
      return true;
  }
  return false;
}

// units includes the terminator, so a buffer of 20 gets at most 19 units of text and longer text
// is cut.
void CopyOut(WCHAR* out, int units, const WCHAR* text) {
  if (!out || units <= 0) return;
  int n = 0;
  for (; n < units - 1 && text[n]; ++n) out[n] = text[n];
  out[n] = 0;
}

}  // namespace

int EngineControllerRequestPathScan(EngineController* c, const WCHAR* path, int unattended, void* requester,
                                    int modeFlag, int action) {
  if (!c || !path || c->closing || c->workerEnded) return 0;
  if (c->api->CmnReportIsPathSkipped(c->report, path, unattended, (int)(intptr_t)requester) != 0) return 0;
  if (IsOwnConfigFile(c->api, path)) return 0;
  {
    ControllerHeld held(c);
    if (c->stopRequested) return 0;
  }
  const ScanQueueRequest request = {path, unattended, requester, modeFlag, action};
  // Read before the request is queued: a worker that is already awake may take it at once, and a
  // later reading would include that and show no change to wait for.
  const unsigned before = c->taken.load();
  if (ScanQueueAdd(&c->queue, &request) != 0) return 0;
  ControllerWakeAndWait(c, before);
  return 1;
}

int EngineControllerRequestDeviceScan(EngineController* c, int unattended, int modeFlag, int action, void* requester) {
  if (!c || c->closing || c->workerEnded) return 0;
  const unsigned before = c->taken.load();
  {
    ControllerHeld held(c);
    if (c->stopRequested) return 0;
    // An unattended request is refused while a device scan runs or waits. An interactive one is
    // refused when the running scan is interactive or, with none running, when the waiting one is;
    // otherwise it takes the pending slot.
    if (c->deviceRunning) {
      if (unattended) return 0;
      ScanParams running;
      ScanSessionGetParams(&c->session, &running);
      if (!running.unattended) return 0;
      ScanSessionCancel(&c->session);  // the running one ends with status 3
    } else if (c->devicePending && !(c->pendingDevice.unattended && !unattended)) {
      return 0;
    }
    if (c->devicePending && c->pendingDevice.requester) {
      // The request it replaces ends for its owner, which may then ask again.
      c->replacedRequester = c->pendingDevice.requester;
      c->replacedWaiting = 1;
    }
    c->pendingDevice = PendingDeviceScan{modeFlag, unattended, action, requester};
    c->devicePending = 1;
  }
  ControllerWakeAndWait(c, before);
  return 1;
}

int EngineControllerCancelDeviceScan(EngineController* c) {
  if (!c) return 0;
  ControllerHeld held(c);
  // A waiting request is withdrawn without an event to its requester. A running scan is only told
  // to stop; the worker still ends it and posts its ended event.
  c->devicePending = 0;
  c->pendingDevice.requester = nullptr;
  if (c->deviceRunning) ScanSessionCancel(&c->session);
  return 0;
}

int EngineControllerRequestUpdate(EngineController* c, int batteryCheck) {
  if (!c) return 1;
  const unsigned before = c->taken.load();
  {
    ControllerHeld held(c);
    if (c->stopRequested || c->closing) return 1;
    if (c->updatePending) {
      // Merging only ever drops the battery check: a waiting update with the check loses it when
      // one without is asked for, while the reverse request changes nothing.
      if (c->pendingUpdateBattery && !batteryCheck) c->pendingUpdateBattery = 0;
      return 1;
    }
    // A request made during an update is absorbed by the running one; no second update is queued.
    if (c->updateRunning) return 1;
    c->updatePending = 1;
    c->pendingUpdateBattery = batteryCheck ? 1 : 0;
  }
  ControllerWakeAndWait(c, before);
  return 1;
}

int EngineControllerCancelUpdate(EngineController* c) {
  if (!c) return 0;
  ControllerHeld held(c);
  c->updatePending = 0;
  if (c->updateRunning) ScanSessionCancelUpdate(&c->session);
  return 0;
}

int EngineControllerRequestPolicyUpdate(EngineController*, int) { return 1; }

int EngineControllerTakeDetection(EngineController* c, EngineDetectionRecord* out) {
  if (!c) return 0;
  EngineDetectionRecord record;
  // Taking the record frees the slot and lets a worker blocked in Offer go on, so it happens even
  // when out is null.
  if (c->handoff.Take(&record) != 1) return 0;
  if (out) {
    out->infectionType = record.infectionType;
    out->actionResult = record.actionResult;
    out->detectionKind = record.detectionKind;
    CopyOut(out->name, kSessionNameUnits, record.name);
    CopyOut(out->path, kSessionPathUnits, record.path);
  }
  return 1;
}

int EngineControllerGetDatVersion(EngineController* c, WCHAR* out, int units) {
  if (!c) return 0;
  // The worker rewrites this text after an update; the lock keeps a reader from copying a
  // half-written version.
  ControllerHeld held(c);
  CopyOut(out, units, c->datVersion);
  return 0;
}

int EngineControllerGetEngineVersion(EngineController* c, WCHAR* out, int units) {
  if (!c) return 0;
  ControllerHeld held(c);
  CopyOut(out, units, c->engineVersion);
  return 0;
}

void EngineControllerGetUpdateInfo(EngineController* c, int out[5]) {
  if (c && out) ScanSessionGetUpdateInfo(&c->session, out);
}

ScanSession* EngineControllerGetSession(EngineController* c) { return c ? &c->session : nullptr; }
QuarantineStore* EngineControllerGetQuarantine(EngineController* c) { return c ? c->store : nullptr; }

void EngineControllerGetLastCounts(EngineController* c, int* files, int* folders) {
  if (!c) return;
  ControllerHeld held(c);
  // The value is -1 until a count has been loaded from the settings or a scan has stored one.
  if (files) *files = c->lastFileCount;
  if (folders) *folders = c->lastDirCount;
}
