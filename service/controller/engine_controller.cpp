// The engine controller's life and its worker: creation with the work folders and the
// defaults, the worker's initialisation, its loop that takes one request at a time in
// priority order, the dispatch of updates, path scans and device scans, and shutdown.
#include "controller/engine_controller.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "controller/controller_internal.h"
#include "qnzplat/device.h"
#include "quarantine/quarantine_store.h"
#include "settings/setting_ids.h"

namespace {

// One worker thread owns the engine session, the report and the quarantine store, and serves
// requests one at a time; other threads store a request, set the work event and wait until the
// worker has noticed. The worker picks a request and configures the session under the controller
// lock, then runs the scan or update outside it and reports through the event routine.
// EngineControllerCreate returns once the worker has initialised or failed. Shutdown goes in a
// fixed order: stop the work, refuse events, release the detection hand-off, then wait for the
// worker before anything is freed.
const char kFileCountKey[] = "iOdsFileCount";
const char kDirCountKey[] = "iOdsDirCount";
const char kFilterLimitKey[] = "iOdsFilterLimit";
const char kLogName[] = "qnzserver";

// The numbers do not set the priority; the order of the tests in NextRequest does. Type 6, for
// instance, is served before type 1.
enum RequestType { kRequestNone = -1, kRequestStop = 0, kRequestUpdate = 1, kRequestPath = 4, kRequestDevice = 5,
                   kRequestEndReplaced = 6 };

struct WorkItem {
  int type;
  int batteryCheck;
  void* requester;
};

bool EnsureFolderExists(const CmnApi* api, const WCHAR* placeholder) {
  WCHAR path[CMN_PATH_MAX];
  // A placeholder that expands to nothing counts as a missing folder, and creation of the
  // controller is then given up.
  if (!api->CmnExpandPath(placeholder, path, CMN_PATH_MAX) || !path[0]) return false;
  CmnFileInfo info;
  if (api->CmnFileGetInfo(path, &info) == 0) return true;
  return api->CmnDirCreate(path) == 0;
}

// The third number is taken from reserved2. With "%d.%d.%04d" the values 5, 12 and 7 give
// "5.12.0007"; text beyond 19 units is cut.
void FormatVersionText(WCHAR* out, const QnvVersion& v, const char* format) {
  char text[48];
  snprintf(text, sizeof text, format, (int)v.major, (int)v.minor, (int)v.reserved2);
  int i = 0;
  for (; text[i] && i < kVersionTextUnits - 1; ++i) out[i] = (WCHAR)(unsigned char)text[i];
  out[i] = 0;
}

// A query that fails leaves the earlier text in place. The lock is taken here, so callers must not
// hold it.
void RefreshVersions(EngineController* c) {
  QnvVersion v;
  ControllerHeld held(c);
  if (ScanSessionGetDatVersion(&c->session, &v) == 0) FormatVersionText(c->datVersion, v, "%d.%d.%04d");
  if (ScanSessionGetEngineVersion(&c->session, &v) == 0) FormatVersionText(c->engineVersion, v, "%d.%d.%d");
}

void OnDetection(void* user, const EngineDetectionRecord* record) {
  EngineController* c = static_cast<EngineController*>(user);
  // Closing: the record is dropped rather than waited for.
  if (c->handoff.Offer(*record) != 0) return;
  // The record is already in the slot when the event goes out, so the receiver can take it. The
  // requester is copied under the lock and the event posted after it is released, because
  // EngineControllerPostEvent takes the same lock.
  void* requester;
  {
    ControllerHeld held(c);
    requester = c->currentRequester;
  }
  EngineControllerPostEvent(c, requester, kEventDetection, record->actionResult);
}

// The code travels in the event itself, so a scan error needs no hand-off and does not wait for
// the main thread.
void OnScanError(void* user, int code) {
  EngineController* c = static_cast<EngineController*>(user);
  void* requester;
  {
    ControllerHeld held(c);
    requester = c->currentRequester;
  }
  EngineControllerPostEvent(c, requester, kEventScanError, code);
}

int LookupText(void* user, const char* key, char* buffer, int* length) {
  return static_cast<EngineController*>(user)->settings.GetTextKey(key, buffer, length);
}

// On -1, whatever was opened so far stays in the controller for WorkerRelease to close. Only the
// report and the session are essential; missing settings and a missing quarantine store are
// tolerated.
int WorkerInit(EngineController* c) {
  const CmnApi* api = c->api;
  // Held open while the worker runs: the defaults cannot be replaced under it.
  c->defaultsFile = api->CmnFileOpen(c->defaultsPath, CMN_FILE_READ);
  c->report = api->CmnReportOpen();
  if (!c->report) return -1;
  int v;
  // A key that is absent leaves the count at -1, so "never counted" stays distinct from a scan
  // that found 0 files.
  if (c->settings.GetUserIntKey(kFileCountKey, &v) == 0) c->lastFileCount = v;
  if (c->settings.GetUserIntKey(kDirCountKey, &v) == 0) c->lastDirCount = v;
  if (c->settings.GetInt(kIntPowerThreshold, &v) == 0) c->powerThreshold = v;
  c->batteryInterval = c->settings.GetInt(kIntBatteryCheckInterval, &v) == 0 ? v : kDefaultBatteryCheckInterval;
  if (QuarantineCreate(&c->store) == 0 && c->store) {
    WCHAR folder[CMN_PATH_MAX];
    if (api->CmnExpandPath(u"%Quarantine%", folder, CMN_PATH_MAX)) QuarantineOpen(c->store, folder);
  } else {
    // Scans still run without a store; they are then handed a null one.
    c->store = nullptr;
  }
  if (ScanSessionInit(&c->session, api) != 0) return -1;
  ScanSessionSetDetectionCallback(&c->session, OnDetection, c);
  ScanSessionSetErrorCallback(&c->session, OnScanError, c);
  ScanSessionSetPowerThreshold(&c->session, c->powerThreshold);
  ScanSessionSetBatteryInterval(&c->session, c->batteryInterval);
  return 0;
}

void WorkerRelease(EngineController* c) {
  const CmnApi* api = c->api;
  // The session goes first, because its scan parameters point at the store and the report released
  // below. The tests for null let this run after an initialisation that stopped halfway.
  ScanSessionClose(&c->session);
  if (c->store) QuarantineDestroy(c->store);
  c->store = nullptr;
  if (c->report) api->CmnReportClose(c->report);
  c->report = nullptr;
  if (c->defaultsFile) api->CmnFileClose(c->defaultsFile);
  c->defaultsFile = 0;
}

// Under the controller lock; the first match wins. The session is configured in the same
// lock section, so a cancel that arrives once the request is marked running is kept.
WorkItem NextRequest(EngineController* c) {
  // With an update, a path and a device scan all waiting, they are served in that order. The
  // choice is made afresh for each request, so paths queued meanwhile also go ahead of a waiting
  // device scan.
  WorkItem item = {kRequestNone, 0, nullptr};
  ControllerHeld held(c);
  // The flag is never cleared, so once it is set no other request is handed out.
  if (c->stopRequested) {
    item.type = kRequestStop;
    return item;
  }
  // Served before the scans, so the replaced owner hears of its end before the replacement starts.
  if (c->replacedWaiting) {
    item.type = kRequestEndReplaced;
    item.requester = c->replacedRequester;
    c->replacedWaiting = 0;
    c->replacedRequester = nullptr;
    return item;
  }
  if (c->updatePending) {
    item.type = kRequestUpdate;
    item.batteryCheck = c->pendingUpdateBattery;
    // Pending turns into running within one lock section. EngineControllerCancelUpdate therefore
    // finds the update in one state or the other, never in between.
    c->updatePending = 0;
    c->updateRunning = 1;
    return item;
  }
  ScanQueueSlot slot;
  if (ScanQueueNext(&c->queue, &slot) == 0) {
    item.type = kRequestPath;
    item.requester = slot.requester;
    ScanSessionReset(&c->session);
    ScanParams p = {c->store, c->report, slot.action, slot.unattended, slot.modeFlag, slot.path};
    ScanSessionSetPathScan(&c->session, &p);
    c->currentRequester = slot.requester;
    return item;
  }
  if (c->devicePending) {
    item.type = kRequestDevice;
    item.requester = c->pendingDevice.requester;
    c->devicePending = 0;
    c->deviceRunning = 1;
    ScanSessionReset(&c->session);
    ScanParams p = {c->store, c->report, c->pendingDevice.action, c->pendingDevice.unattended,
                    c->pendingDevice.modeFlag, nullptr};
    ScanSessionSetDeviceScan(&c->session, &p);
    c->currentRequester = c->pendingDevice.requester;
    c->pendingDevice.requester = nullptr;
    return item;
  }
  return item;
}

// The settings are read again for each scan, so a change takes effect with the next one. The
// answer is the folder depth that the caller passes to ScanSessionStart.
int PrepareScan(EngineController* c) {
  int limit;
  if (c->settings.GetUserIntKey(kFilterLimitKey, &limit) != 0) limit = kDefaultFilterLimit;
  LoadScanExclusions(&c->session, LookupText, c);
  int kb;
  if (c->settings.GetInt(kIntQuarantineSizeLimitKB, &kb) != 0) kb = kDefaultQuarantineSizeLimitKB;
  ScanSessionSetQuarantineLimit(&c->session, kb);
  return limit;
}

void StoreCounts(EngineController* c) {
  const int files = ScanSessionGetFileCount(&c->session);
  const int dirs = ScanSessionGetDirCount(&c->session);
  {
    // The lock covers only the pair that EngineControllerGetLastCounts reads, so files and folders
    // come from the same scan; the settings are written after it is released.
    ControllerHeld held(c);
    c->lastFileCount = files;
    c->lastDirCount = dirs;
  }
  c->settings.SetUserIntKeyUnsaved(kFileCountKey, files);
  c->settings.SetUserIntKeyUnsaved(kDirCountKey, dirs);
}

void RunUpdate(EngineController* c, const WorkItem& item) {
  const CmnApi* api = c->api;
  ScanSessionSetUpdatePower(&c->session, item.batteryCheck, c->powerThreshold);
  // Set before the long work begins, so the requester is held only until its request is picked up,
  // not until the update ends.
  SetEvent(c->ackEvent);
  EngineControllerPostEvent(c, nullptr, kEventUpdateStarted, 0);
  api->CmnReportActivity(c->report, 0, 3);
  ScanSessionRunUpdate(&c->session);
  const int result = ScanSessionGetUpdateResult(&c->session);
  // New data is reported as 1 and a cancelled update as 3. Every other result gives 2, including
  // kUpdateCurrent.
  api->CmnReportActivity(c->report, result == kUpdateNewData ? 1 : result == kUpdateCancelled ? 3 : 2, 3);
  CmnTimeRecord now;
  const bool haveTime = api->CmnGetSystemTime(&now) == 0;
  {
    ControllerHeld held(c);
    // New data stamps both times, while an update that found nothing newer stamps only the check.
    // After a failure, a cancel or an unreadable clock both times stay as they were.
    if (haveTime && result == kUpdateNewData) {
      c->settings.SetTime(kTimeLastUpdate, &now);
      c->settings.SetTime(kTimeLastUpdateCheck, &now);
    } else if (haveTime && result == kUpdateCurrent) {
      c->settings.SetTime(kTimeLastUpdateCheck, &now);
    }
    // Cleared before the ended event is posted; otherwise an update requested in answer to that
    // event would be absorbed by the one just finished.
    c->updateRunning = 0;
  }
  // Has to follow the block above, since RefreshVersions enters the controller lock itself.
  if (result == kUpdateNewData) RefreshVersions(c);
  EngineControllerPostEvent(c, nullptr, kEventUpdateEnded, result);
}

void RunPathScan(EngineController* c, const WorkItem& item) {
  SetEvent(c->ackEvent);
  // A path scan without a requester runs without started and ended events, though detections and
  // errors are still posted, with a null requester.
  if (item.requester) EngineControllerPostEvent(c, item.requester, kEventPathScanStarted, 0);
  const int limit = PrepareScan(c);
  // A start that answers -1 keeps the counts of the scan before it.
  if (ScanSessionStart(&c->session, limit) != -1) StoreCounts(c);
  if (item.requester) EngineControllerPostEvent(c, item.requester, kEventPathScanEnded, ScanSessionGetStatus(&c->session));
  ScanQueueRelease(&c->queue);
  ControllerHeld held(c);
  // Cleared only after the walk, because OnDetection and OnScanError read it to address their
  // events.
  c->currentRequester = nullptr;
}

void RunDeviceScan(EngineController* c, const WorkItem& item) {
  const CmnApi* api = c->api;
  SetEvent(c->ackEvent);
  EngineControllerPostEvent(c, item.requester, kEventDeviceScanStarted, 0);
  const int limit = PrepareScan(c);
  api->CmnReportActivity(c->report, 0, 1);
  // A walk that gives -1 is logged as 3 when it was stopped and as 2 otherwise. It changes neither
  // the counts nor the time of the last scan.
  if (ScanSessionStart(&c->session, limit) == -1) {
    api->CmnReportActivity(c->report, ScanSessionGetStatus(&c->session) == kScanStopped ? 3 : 2, 1);
  } else {
    api->CmnReportActivity(c->report, 1, 1);
    StoreCounts(c);
    CmnTimeRecord now;
    if (api->CmnGetSystemTime(&now) == 0) c->settings.SetTime(kTimeLastScan, &now);
  }
  Sleep(kDeviceScanEndDelayMs);
  // The requester is saved before the field is cleared, as the ended event still needs it. The
  // running flag falls first, so an owner that asks for a new scan on that event is not refused
  // because of this one.
  void* requester;
  {
    ControllerHeld held(c);
    c->deviceRunning = 0;
    requester = c->currentRequester;
    c->currentRequester = nullptr;
  }
  EngineControllerPostEvent(c, requester, kEventDeviceScanEnded, ScanSessionGetStatus(&c->session));
}

void EndReplaced(EngineController* c, const WorkItem& item) {
  SetEvent(c->ackEvent);
  // Only its own scan object hears of it: no started event went out for it.
  if (item.requester) EngineControllerPostEvent(c, item.requester, kEventDeviceScanEnded, kScanStopped);
}

int WorkerMain(void* argument) {
  EngineController* c = static_cast<EngineController*>(argument);
  if (WorkerInit(c) != 0) {
    WorkerRelease(c);
    // Set before the semaphore is released: EngineControllerCreate reads the flag as soon as its
    // wait returns.
    c->initFailed = 1;
    c->workerEnded = true;
    c->api->CmnSemaphoreRelease(c->startSemaphore, 1);
    return 1;
  }
  c->api->CmnReportActivity(c->report, 0, 0);
  RefreshVersions(c);
  c->api->CmnSemaphoreRelease(c->startSemaphore, 1);
  for (;;) {
    // Reached only at the start and after NextRequest found nothing. The busy signal thus stays
    // set across a run of requests, and a requester arriving meanwhile does not wait.
    ResetEvent(c->ackEvent);
    WaitForSingleObject(c->workEvent, INFINITE);
    // The work event is auto reset, so several requests may collapse into one wake-up; the loop
    // therefore goes on until nothing is left. A request stored after the last look sets the event
    // again, and the next wait returns at once.
    for (;;) {
      const WorkItem item = NextRequest(c);
      if (item.type == kRequestNone) break;
      c->taken++;
      switch (item.type) {
        case kRequestStop:
          WorkerRelease(c);
          c->workerEnded = true;
          SetEvent(c->ackEvent);  // a requester still waiting goes on
          return 0;
        case kRequestUpdate:
          RunUpdate(c, item);
          break;
        case kRequestPath:
          RunPathScan(c, item);
          break;
        case kRequestDevice:
          RunDeviceScan(c, item);
          break;
        case kRequestEndReplaced:
          EndReplaced(c, item);
          break;
      }
    }
  }
}

// Also serves a creation that failed halfway, hence the tests. Once a worker has been started it
// must have ended first, because it uses the lock, the events and the session freed here.
void FreeController(EngineController* c) {
  const CmnApi* api = c->api;
  ScanSessionFree(&c->session);
  if (c->queueReady) ScanQueueFree(&c->queue);
  if (c->workEvent) api->CmnEventClose(c->workEvent);
  if (c->ackEvent) api->CmnEventClose(c->ackEvent);
  if (c->startSemaphore) api->CmnSemaphoreClose(c->startSemaphore);
  if (c->lock) api->CmnLockDestroy(c->lock);
  delete c;
}

}  // namespace

void ControllerWakeAndWait(EngineController* c, unsigned before) {
  SetEvent(c->workEvent);
  // A set busy signal ends the wait at once; otherwise the counter is looked at after each 100 ms
  // slice. If taken was 7 before the request and is now 8, the worker has been at work in between
  // and may already be idle again. Only inequality is tested, so a wrap of the counter does no
  // harm.
  while (WaitForSingleObject(c->ackEvent, kRequestWaitSliceMs) == WAIT_TIMEOUT)
    if (c->taken.load() != before || c->closing || c->workerEnded) return;
}

EngineController* EngineControllerCreate(const CmnApi* api, const WCHAR* defaultsPath) {
  if (!api || !defaultsPath) return nullptr;
  // The length without the terminator, or -1 when none lies within CMN_PATH_MAX units. Empty and
  // unterminated paths are both refused, and the copy below relies on the zero-filled member for
  // its terminator.
  const int n = [&] {
    for (int i = 0; i < CMN_PATH_MAX; ++i)
      if (!defaultsPath[i]) return i;
    return -1;
  }();
  if (n <= 0) return nullptr;
  if (!EnsureFolderExists(api, u"%work%") || !EnsureFolderExists(api, u"%update%") || !EnsureFolderExists(api, u"%log%"))
    return nullptr;
  EngineController* c = new (std::nothrow) EngineController(api);
  if (!c) return nullptr;
  memcpy(c->defaultsPath, defaultsPath, (size_t)n * sizeof(WCHAR));
  if (c->settings.Open(defaultsPath) != 0 || !c->handoff.ok()) {
    FreeController(c);
    return nullptr;
  }
  // The argument selects the kind of event: 0 gives the auto-reset work event, 1 the manual-reset
  // busy signal. The semaphore starts at 0, so the wait below blocks until the worker releases it.
  c->workEvent = api->CmnEventCreate(0);
  c->startSemaphore = api->CmnSemaphoreCreate(0);
  c->ackEvent = api->CmnEventCreate(1);
  c->lock = api->CmnLockCreate();
  c->queueReady = ScanQueueInit(&c->queue, api) == 0;
  if (!c->workEvent || !c->startSemaphore || !c->ackEvent || !c->lock || !c->queueReady) {
    FreeController(c);
    return nullptr;
  }
  c->worker = api->CmnThreadCreate(WorkerMain, c);
  if (!c->worker) {
    FreeController(c);
    return nullptr;
  }
  api->CmnSemaphoreWait(c->startSemaphore);
  if (c->initFailed) {
    // The worker releases the semaphore shortly before it returns, so it is waited for before its
    // controller is freed.
    api->CmnThreadWait(c->worker, INFINITE);
    api->CmnThreadClose(c->worker);
    FreeController(c);
    return nullptr;
  }
  return c;
}

void EngineControllerDestroy(EngineController* c) {
  if (!c) return;
  // No event is delivered and no detection waits from here on, so nothing the worker does
  // reaches the hub or blocks on the main thread.
  EngineControllerStopWork(c);
  EngineControllerSetClosing(c);
  // Only now is a detection waiting for the main thread let go: the scan it came from
  // already knows to stop, so no further file is acted on.
  c->handoff.Close();
  // An idle worker sleeps without a time limit; this wakes it to find the stop request.
  SetEvent(c->workEvent);
  if (c->api->CmnThreadWait(c->worker, kWorkerStopWaitMs) != 0) {
    // Still inside the engine: freeing now would pull its state from under it.
    PlatDeviceLog(kLogName, "engine worker did not end; its state is left to the process end");
    return;
  }
  c->api->CmnThreadClose(c->worker);
  c->worker = nullptr;
  FreeController(c);
}

// Until a routine is set, events are dropped and EngineControllerPostEvent answers -1.
void EngineControllerSetCallback(EngineController* c, EngineEventRoutine routine, void* context) {
  if (!c) return;
  ControllerHeld held(c);
  c->routine = routine;
  c->context = context;
}

void EngineControllerStopWork(EngineController* c) {
  if (!c) return;
  ControllerHeld held(c);
  c->stopRequested = 1;
  // Whatever runs stops at its next call-back; the stop is served before anything else.
  ScanSessionCancel(&c->session);
  ScanSessionCancelUpdate(&c->session);
}

// Must not be called from inside the event routine: that sender is still counted in posting, and
// the wait would never end.
void EngineControllerSetClosing(EngineController* c) {
  if (!c) return;
  c->closing = true;
  // A sender that passed the test before is let finish (the routine drops while closing).
  while (c->posting.load() > 0) Sleep(kMailboxCloseCheckMs / 10);
}

int EngineControllerPostEvent(EngineController* c, void* requester, int code, int value) {
  if (!c) return -1;
  // The sender counts itself before it tests closing, while EngineControllerSetClosing sets
  // closing before it reads the count. With either order turned round, a sender could pass the
  // test unseen and call the routine after the wait had ended.
  struct Posting {
    explicit Posting(std::atomic<int>* n) : n(n) { ++*n; }
    ~Posting() { --*n; }
    std::atomic<int>* n;
  } posting(&c->posting);
  if (c->closing) return -1;
  EngineEventRoutine routine;
  void* context;
  {
    ControllerHeld held(c);
    routine = c->routine;
    context = c->context;
  }
  if (!routine) return -1;
  // Called without the lock, so the routine may call back into functions that take it.
  routine(context, requester, code, value);
  return 0;
}

// This and the setters and getters below answer -1 for a null controller; otherwise the answer is
// the catalogue's own.
int EngineControllerGetIntSetting(EngineController* c, int id, int* value) {
  return c ? c->settings.GetInt(id, value) : -1;
}
int EngineControllerSetIntSetting(EngineController* c, int id, int value) {
  return c ? c->settings.SetInt(id, value) : -1;
}
int EngineControllerGetBoolSetting(EngineController* c, int id, int* value) {
  return c ? c->settings.GetBool(id, value) : -1;
}
int EngineControllerSetBoolSetting(EngineController* c, int id, int value) {
  return c ? c->settings.SetBool(id, value) : -1;
}
int EngineControllerGetTimeSetting(EngineController* c, int id, CmnTimeRecord* value) {
  return c ? c->settings.GetTime(id, value) : -1;
}
int EngineControllerSetTimeSetting(EngineController* c, int id, const CmnTimeRecord* value) {
  return c ? c->settings.SetTime(id, value) : -1;
}
