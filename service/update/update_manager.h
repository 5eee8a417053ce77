// The update manager: starts and cancels signature updates on the engine controller, tells
// up to six listeners when an update starts and ends, turns the update result into an end
// code and a history entry, and clears the clean-name cache after new data. Main thread only.
#pragma once
#include "oqnz_common.h"
#include "update/update_manager_limits.h"

struct EngineController;
class HistoryLog;

class AVUpdateEvent {
 public:
  virtual ~AVUpdateEvent() = default;
  virtual void OnUpdateStarted() {}
  virtual void OnUpdateEnded(int /*endCode*/) {}
};

struct UpdateProgress {
  int state;
  int info[4];
};

// What one update result turns into.
struct UpdateOutcome {
  int severity;
  int historyCode;
  int endCode;
};
UpdateOutcome UpdateOutcomeOf(int result);

// Clears the shared clean-name cache; 1 when it was emptied.
typedef int (*NameCacheResetRoutine)();
// Asks every client of the service to close (restart after an update).
typedef void (*RestartRoutine)(void* context);

class UpdateManager {
 public:
  void Attach(EngineController* controller, HistoryLog* history) {
    controller_ = controller;
    history_ = history;
  }
  void SetHooks(NameCacheResetRoutine reset, RestartRoutine restart, void* restartContext) {
    reset_ = reset;
    restart_ = restart;
    restartContext_ = restartContext;
  }

  // 0, or 5 when the six slots are full.
  int Advise(AVUpdateEvent* listener);
  // 0 after clearing the first slot holding it, 3 when none did.
  int Unadvise(AVUpdateEvent* listener);
  // 0 accepted (started entry written), 3 refused.
  int StartUpdate(int batteryCheck);
  // 0, or 3 without a controller.
  int Cancel();
  void GetProgress(UpdateProgress* out);
  bool GetLastUpdateTime(CmnTimeRecord* out);
  bool GetLastCheckTime(CmnTimeRecord* out);
  int RequestPolicyUpdate(int flag);
  // True for the update events (6 started, 7 ended).
  bool OnEngineEvent(void* requester, int code, int value);
  void OnUpdateResult(int result);

  bool startedHere() const { return startedHere_; }
  // True while the listeners hear the end of an update after which this manager itself
  // asks every client to close for a restart, so that they do not ask a second time.
  bool RestartFollows() const { return restartFollows_; }

 private:
  AVUpdateEvent* listeners_[kUpdateListenerSlots] = {};
  EngineController* controller_ = nullptr;
  HistoryLog* history_ = nullptr;
  bool startedHere_ = false;
  bool restartFollows_ = false;
  NameCacheResetRoutine reset_ = nullptr;
  RestartRoutine restart_ = nullptr;
  void* restartContext_ = nullptr;
};
