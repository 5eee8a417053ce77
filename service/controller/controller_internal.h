// The engine controller's record and what its two files share.
#pragma once
#include <atomic>

#include "controller/controller_limits.h"
#include "controller/detection_handoff.h"
#include "controller/engine_controller.h"
#include "queue/scan_queue.h"
#include "settings/settings_catalogue.h"

struct PendingDeviceScan {
  int modeFlag;
  int unattended;
  int action;
  void* requester;
};

struct EngineController {
  explicit EngineController(const CmnApi* a) : api(a), settings(a) {}
  const CmnApi* api;
  SettingsCatalogue settings;
  WCHAR defaultsPath[CMN_PATH_MAX] = {0};
  HANDLE startSemaphore = nullptr;
  HANDLE ackEvent = nullptr;   // manual reset: set while the worker carries out a request
  HANDLE workEvent = nullptr;  // auto reset
  CmnThreadHandle* worker = nullptr;
  EngineEventRoutine routine = nullptr;
  void* context = nullptr;
  void* currentRequester = nullptr;
  QuarantineStore* store = nullptr;
  ScanSession session{};
  CmnFileHandle defaultsFile = 0;
  DetectionHandOff<EngineDetectionRecord> handoff;
  void* report = nullptr;
  CmnLock* lock = nullptr;
  int lastFileCount = -1;
  int lastDirCount = -1;
  int stopRequested = 0;
  ScanQueue queue{};
  bool queueReady = false;
  int devicePending = 0;
  int deviceRunning = 0;
  PendingDeviceScan pendingDevice{};
  // A pending unattended device scan that an interactive one replaced: its owner is told.
  void* replacedRequester = nullptr;
  int replacedWaiting = 0;
  int updatePending = 0;
  int updateRunning = 0;
  int pendingUpdateBattery = 0;
  int powerThreshold = 0;
  int batteryInterval = 0;
  WCHAR datVersion[kVersionTextUnits] = {0};
  WCHAR engineVersion[kVersionTextUnits] = {0};
  std::atomic<bool> closing{false};
  std::atomic<bool> workerEnded{false};
  std::atomic<int> posting{0};  // senders inside EngineControllerPostEvent
  // Requests the worker has taken: a requester whose request was taken and finished before
  // it looked at the busy signal still sees that the worker ran it.
  std::atomic<unsigned> taken{0};
  int initFailed = 0;
};

class ControllerHeld {
 public:
  explicit ControllerHeld(EngineController* c) : c_(c) { c_->api->CmnLockEnter(c_->lock); }
  ~ControllerHeld() { c_->api->CmnLockLeave(c_->lock); }
  ControllerHeld(const ControllerHeld&) = delete;
  ControllerHeld& operator=(const ControllerHeld&) = delete;

 private:
  EngineController* c_;
};

// Sets the work event and waits until the worker is busy or has taken a request since
// `before` (a value of `taken` read before the request was stored), or is stopping; lock not
// held.
void ControllerWakeAndWait(EngineController* c, unsigned before);
