// The update manager: the result table, start and cancel, the listeners and the history.
#include "update/update_manager.h"

#include "controller/engine_controller.h"
#include "history/history_log.h"
#include "settings/setting_ids.h"

namespace {

// Rows by update result 0-32; results outside name no cause.
const UpdateOutcome kOutcomes[kUpdateResultRows] = {
    {0, 14, 3},  {0, 14, 3},  {2, 12, 2},  {1, 13, 1},  {1, 14, 9},  {2, 15, 0},  {2, 15, 0},
    {2, 12, 2},  {1, 16, 11}, {1, 17, 12}, {1, 18, 13}, {1, 19, 14}, {1, 20, 15}, {1, 21, 16},
    {1, 22, 17}, {1, 23, 18}, {1, 24, 19}, {1, 25, 20}, {1, 26, 21}, {1, 13, 1},  {1, 27, 22},
    {1, 14, 9},  {1, 28, 23}, {1, 38, 24}, {1, 43, 25}, {1, 44, 26}, {0, 14, 3},  {1, 46, 28},
    {1, 47, 29}, {1, 48, 30}, {1, 49, 31}, {1, 52, 32}, {0, 53, 33},
};

constexpr int kHistoryUpdateStartedCode = 11;
// Both results mean new data and clear the name cache; only this one also leads to a restart.
constexpr int kResultRestart = 5;
constexpr int kResultNewData = 6;
constexpr int kUpdateInfoFields = 5;

}  // namespace

UpdateOutcome UpdateOutcomeOf(int result) {
  // A result outside the table is treated like 0: severity 0, history code 14, end code 3.
  if (result < 0 || result >= kUpdateResultRows) return kOutcomes[0];
  return kOutcomes[result];
}

// Duplicates are not looked for: a listener advised twice fills two slots, hears each event twice
// and needs two Unadvise calls. The slots hold plain pointers that the manager never deletes, so a
// listener must unadvise before it goes away.
int UpdateManager::Advise(AVUpdateEvent* listener) {
  for (AVUpdateEvent*& slot : listeners_)
    if (!slot) {
      slot = listener;
      return 0;
    }
  return 5;
}

int UpdateManager::Unadvise(AVUpdateEvent* listener) {
  for (AVUpdateEvent*& slot : listeners_)
    if (slot && slot == listener) {
      slot = nullptr;
      return 0;
    }
  return 3;
}

int UpdateManager::StartUpdate(int batteryCheck) {
  if (!controller_ || EngineControllerRequestUpdate(controller_, batteryCheck ? 1 : 0) != 1) return 3;
  // Set only after the controller accepts, and cleared when the result arrives.
  startedHere_ = true;
  if (history_)
    history_->AddEntry(kHistoryCategoryUpdate, kHistorySeverityRoutine, kHistoryUpdateStartedCode, nullptr, nullptr,
                       nullptr);
  return 0;
}

int UpdateManager::Cancel() {
  if (!controller_) return 3;
  EngineControllerCancelUpdate(controller_);
  return 0;
}

void UpdateManager::GetProgress(UpdateProgress* out) {
  if (!out) return;
  *out = UpdateProgress{};
  if (!controller_) return;
  int info[kUpdateInfoFields] = {};
  EngineControllerGetUpdateInfo(controller_, info);
  // States outside 1 to 5 are shown as 0. The other four fields move down one place, so info[1]
  // lands in out->info[0].
  out->state = info[0] >= 1 && info[0] <= 5 ? info[0] : 0;
  for (int i = 0; i < 4; ++i) out->info[i] = info[i + 1];
}

bool UpdateManager::GetLastUpdateTime(CmnTimeRecord* out) {
  return controller_ && out && EngineControllerGetTimeSetting(controller_, kTimeLastUpdate, out) == 0;
}

bool UpdateManager::GetLastCheckTime(CmnTimeRecord* out) {
  return controller_ && out && EngineControllerGetTimeSetting(controller_, kTimeLastUpdateCheck, out) == 0;
}

int UpdateManager::RequestPolicyUpdate(int flag) {
  if (controller_) EngineControllerRequestPolicyUpdate(controller_, flag);
  return 0;
}

// False tells the caller that the event was not an update event.
bool UpdateManager::OnEngineEvent(void*, int code, int value) {
  if (code == 6) {
    for (AVUpdateEvent* listener : listeners_)
      if (listener) listener->OnUpdateStarted();
    return true;
  }
  if (code == 7) {
    OnUpdateResult(value);
    return true;
  }
  return false;
}

void UpdateManager::OnUpdateResult(int result) {
  // Cleared before the listeners are called, so startedHere() is already false inside
  // OnUpdateEnded.
  startedHere_ = false;
  // Result 24 gives severity 1, history code 43 and end code 25. Results 5 and 6 give identical
  // rows, so a listener tells a coming restart from RestartFollows(), not from the end code.
  const UpdateOutcome outcome = UpdateOutcomeOf(result);
  // Files judged clean before may be detected with the new data.
  if ((result == kResultRestart || result == kResultNewData) && reset_) reset_();
  if (history_) history_->AddEntry(kHistoryCategoryUpdate, outcome.severity, outcome.historyCode, nullptr, nullptr, nullptr);
  // Needs the hook as well: without one no restart is asked for here, and listeners must not be
  // told otherwise.
  restartFollows_ = result == kResultRestart && restart_;
  for (AVUpdateEvent* listener : listeners_)
    if (listener) listener->OnUpdateEnded(outcome.endCode);
  restartFollows_ = false;
  // Comes last so that every listener has heard the end before clients are asked to close.
  if (result == kResultRestart && restart_) restart_(restartContext_);
}
