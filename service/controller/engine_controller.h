// The engine controller: the settings catalogue, the quarantine store, the scan session, the
// path-scan queue and one worker thread that runs engine work strictly one request at a time
// in this order: stop, signature update, queued paths (files before folders), device scan.
// Results go to the event routine as engine events; detections wait in a one-slot hand-off
// until the main thread takes them. Requests, cancels and TakeDetection come from the main
// thread.
#pragma once
#include "oqnz_common.h"
#include "session/scan_session.h"

struct QuarantineStore;

// Called on the worker thread for every engine event (never with the controller lock held).
typedef void (*EngineEventRoutine)(void* context, void* requester, int code, int value);

// Engine event codes.
enum EngineEventCode {
  kEventDetection = 0,
  kEventDeviceScanStarted = 1,
  kEventDeviceScanEnded = 2,
  kEventPathScanStarted = 3,
  kEventScanError = 4,
  kEventPathScanEnded = 5,
  kEventUpdateStarted = 6,
  kEventUpdateEnded = 7,
};

struct EngineController;

// Loads the defaults file at defaultsPath (must load, seal checked) and the user file, makes
// the work folders and starts the worker; answers once the worker is ready. Null on failure,
// with nothing left behind.
EngineController* EngineControllerCreate(const CmnApi* api, const WCHAR* defaultsPath);
// Enters the closing mode, cancels what runs, stops the worker and frees everything once it
// has ended.
void EngineControllerDestroy(EngineController* controller);
void EngineControllerSetCallback(EngineController* controller, EngineEventRoutine routine, void* context);
// Shutdown, first step: the running scan and update are cancelled and the worker takes no
// further request (it ends at its next look). Waits for nothing.
void EngineControllerStopWork(EngineController* controller);
// From now on engine events are dropped instead of delivered, and a detection never waits
// for the main thread (shutdown).
void EngineControllerSetClosing(EngineController* controller);
// Delivers an event through the routine unless closing; 0 delivered, -1 dropped.
int EngineControllerPostEvent(EngineController* controller, void* requester, int code, int value);

// 1 queued, 0 refused.
int EngineControllerRequestPathScan(EngineController* controller, const WCHAR* path, int unattended, void* requester,
                                    int modeFlag, int action);
// 1 accepted, 0 refused. An interactive request pre-empts an unattended one (running or
// pending); the pre-empted pending one ends with event 2 and status 3 to its own requester.
int EngineControllerRequestDeviceScan(EngineController* controller, int unattended, int modeFlag, int action,
                                      void* requester);
int EngineControllerCancelDeviceScan(EngineController* controller);
int EngineControllerRequestUpdate(EngineController* controller, int batteryCheck);
int EngineControllerCancelUpdate(EngineController* controller);
int EngineControllerRequestPolicyUpdate(EngineController* controller, int flag);
// Main thread: 1 with the waiting detection, 0 when none waits.
int EngineControllerTakeDetection(EngineController* controller, EngineDetectionRecord* out);
int EngineControllerGetDatVersion(EngineController* controller, WCHAR* out, int units);
int EngineControllerGetEngineVersion(EngineController* controller, WCHAR* out, int units);
void EngineControllerGetUpdateInfo(EngineController* controller, int out[5]);
ScanSession* EngineControllerGetSession(EngineController* controller);
QuarantineStore* EngineControllerGetQuarantine(EngineController* controller);
// Files and folders of the last scan that completed; -1 until known.
void EngineControllerGetLastCounts(EngineController* controller, int* files, int* folders);

// Settings by id: 0 on success, -1 otherwise.
int EngineControllerGetIntSetting(EngineController* controller, int id, int* value);
int EngineControllerSetIntSetting(EngineController* controller, int id, int value);
int EngineControllerGetBoolSetting(EngineController* controller, int id, int* value);
int EngineControllerSetBoolSetting(EngineController* controller, int id, int value);
int EngineControllerGetTimeSetting(EngineController* controller, int id, CmnTimeRecord* value);
int EngineControllerSetTimeSetting(EngineController* controller, int id, const CmnTimeRecord* value);
