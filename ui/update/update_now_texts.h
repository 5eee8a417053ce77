// What the update-now dialog shows for a state: the progress bar position from the engine's
// progress record, the text of an update's result, and the status line of the running
// states. Pure functions, so the mapping is tested without a window.
#pragma once
#include "update/update_manager.h"

// Dialog states.
enum UpdateNowState {
  kUpdateNowIdle = 0,
  kUpdateNowStarted = 1,
  kUpdateNowRunning = 2,
  kUpdateNowCancelling = 3,
  kUpdateNowFinished = 4,
};

// The bar position (0-100) for the dialog state and the progress record.
int UpdateProgressPosition(int dialogState, const UpdateProgress& progress);
// The text id of an ended update's result (no restart pending).
int UpdateResultTextId(int result, bool cancelAskedHere, bool scanOffer);
// The status text id while running (dialog state 2) by the progress state; 0 leaves the
// status line unchanged. Text 548 takes two numbers: UpdateFileNumbers.
int UpdateRunningTextId(int progressState);
void UpdateFileNumbers(const UpdateProgress& progress, int* current, int* total);
