// The scan session: the service's one engine adapter session, the configuration of a path
// or device scan, the engine's per-file, per-folder, error and detection call-backs (counts,
// exclusions, cancel and low-battery stops), the action on every infected file, and the
// signature update with its result. Runs on the controller's worker; the accessors marked
// "any thread" are read by the main thread while a scan runs.
#pragma once
#include <stdint.h>

#include "oqnz_common.h"
#include "qnvseng.h"
#include "session/session_limits.h"

struct QuarantineStore;

// Engine action modes of a scan.
enum EngineActionMode {
  kActionNone = 0,
  kActionReport = 1,
  kActionDelete = 2,
  kActionQuarantineDelete = 3,
  kActionClean = 4,
  kActionCleanKeepCopy = 5,
};

// Result of the action on one infected file.
enum ActionResult {
  kResultNoAction = 0,
  kResultCleaned = 1,
  kResultDeleted = 2,
  kResultCleanFailed = 3,
  kResultDeleteFailed = 4,
  kResultQuarantined = 5,
  kResultQuarantineFailed = 6,
  kResultReported = 7,
  kResultTooLarge = 8,
  kResultCopyRemoved = 9,
};

// Status of the last scan.
enum ScanStatus {
  kScanCompleted = 2,
  kScanStopped = 3,
  kScanWalkFailed = 4,
  kScanNoEngine = 33,
};

// Update results the session produces.
enum {
  kUpdateNone = 0,
  kUpdateNewData = 6,
  kUpdateCurrent = 7,
  kUpdateCancelled = 19,
};

// One detection, copied whole from the worker to the main thread.
struct EngineDetectionRecord {
  int32_t infectionType;
  int32_t actionResult;
  int32_t detectionKind;
  WCHAR name[kSessionNameUnits];
  WCHAR path[kSessionPathUnits];
};
static_assert(sizeof(EngineDetectionRecord) == 788, "the record is handed over whole");

typedef void (*SessionDetectionRoutine)(void* user, const EngineDetectionRecord* record);
typedef void (*SessionErrorRoutine)(void* user, int code);

struct ScanParams {
  QuarantineStore* store;
  void* report;
  int action;
  int unattended;
  int modeFlag;
  const WCHAR* path;  // path scans only
};

struct ScanSession {
  const CmnApi* api;
  QnvApi qnv;
  CmnLock* lock;
  void* report;
  int unattended;
  int modeFlag;
  int action;
  WCHAR path[kSessionPathUnits];
  int scanKind;  // 0 path, 1 device
  QnvSession* adapter;
  SessionDetectionRoutine onDetection;
  SessionErrorRoutine onError;
  void* detectionUser;
  void* errorUser;
  int lastBatteryCheck;
  int batteryInterval;
  int updateResult;
  int updateCancel;
  int updateInfo[5];
  int updateBatteryCheck;
  int updatePowerThreshold;
  int status;
  int fileCount;
  int dirCount;
  uint64_t bytes;
  WCHAR currentFile[kSessionPathUnits];
  WCHAR currentDir[kSessionPathUnits];
  WCHAR detectionName[kSessionNameUnits];
  int quarantineLimitKB;
  int detectionCount;
  int actionCaps;
  int cancelState;  // -1 go on, -2 stop asked for
  WCHAR (*exclusions)[kSessionPathUnits];
  int exclusionCount;
  int powerThreshold;
  QuarantineStore* store;
};

// ScanAutoAction to an engine action mode: 1-5 unchanged, anything else 0.
int MapAutoAction(int autoAction);

// Binds the adapter and opens its session (a failure leaves it null: every scan then ends
// with status 33). 0, or -1 when the lock cannot be made.
int ScanSessionInit(ScanSession* session, const CmnApi* api);
// Closes the adapter session (worker, when it ends); the accessors stay usable.
void ScanSessionClose(ScanSession* session);
// Frees the lock once no thread can reach the session any more.
void ScanSessionFree(ScanSession* session);
void ScanSessionSetDetectionCallback(ScanSession* session, SessionDetectionRoutine routine, void* user);
void ScanSessionSetErrorCallback(ScanSession* session, SessionErrorRoutine routine, void* user);
void ScanSessionSetPowerThreshold(ScanSession* session, int percent);
void ScanSessionSetBatteryInterval(ScanSession* session, int seconds);
void ScanSessionSetQuarantineLimit(ScanSession* session, int kilobytes);
void ScanSessionReset(ScanSession* session);
// -1 when the path does not fit (nothing is cut).
int ScanSessionSetPathScan(ScanSession* session, const ScanParams* params);
void ScanSessionSetDeviceScan(ScanSession* session, const ScanParams* params);
// Any thread.
void ScanSessionGetParams(ScanSession* session, ScanParams* out);
void ScanSessionCancel(ScanSession* session);
int ScanSessionGetStatus(ScanSession* session);
int ScanSessionGetFileCount(ScanSession* session);
int ScanSessionGetDirCount(ScanSession* session);
int ScanSessionGetDetectionCount(ScanSession* session);
uint64_t ScanSessionGetBytes(ScanSession* session);
void ScanSessionGetCurrentFile(ScanSession* session, WCHAR* out, int units);
void ScanSessionGetDetectionName(ScanSession* session, WCHAR* out, int units);
int ScanSessionGetDatVersion(ScanSession* session, QnvVersion* out);
int ScanSessionGetEngineVersion(ScanSession* session, QnvVersion* out);
// Rebuilds the exclusion list from keys szScanExcludeFile0..99: the engine environment
// first, then the user settings, then the defaults (lookup gives the settings' text).
typedef int (*SettingsTextLookup)(void* user, const char* key, char* buffer, int* length);
void LoadScanExclusions(ScanSession* session, SettingsTextLookup lookup, void* user);
// 0 completed, -1 otherwise (status tells why).
int ScanSessionStart(ScanSession* session, int depthLimit);

// Update: 0 ran (result in the session), 2 no adapter session.
int ScanSessionRunUpdate(ScanSession* session);
void ScanSessionCancelUpdate(ScanSession* session);
void ScanSessionSetUpdatePower(ScanSession* session, int batteryCheck, int threshold);
int ScanSessionGetUpdateResult(ScanSession* session);
void ScanSessionGetUpdateInfo(ScanSession* session, int out[5]);
