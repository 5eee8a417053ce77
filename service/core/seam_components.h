// The components that later work fills in, as far as the hub and the main loop need them
// now: each does nothing but succeed and record what reached it.
#pragma once
#include "core/av_client.h"
#include "core/service_limits.h"
#include "history/history_log.h"
#include "scan/message_scanner.h"

class AVServer;
class OnAccessVolumeChecker;

// Registers itself as a client when started; each event handler is recorded in the
// service log.
class AVScheduler : public AVClient {
 public:
  int Start(AVServer* hub);
  void OnAfterSync();
  void OnWakeup();
  void OnNetConnect();
  int QueryClose(int) override { return 0; }
  void CloseCancelled() override {}
  void Close() override;
  // Handed to the change monitor once that is built.
  void SetOnAccessChecker(OnAccessVolumeChecker* checker) { onAccess_ = checker; }
  OnAccessVolumeChecker* onAccessChecker() const { return onAccess_; }

 private:
  AVServer* hub_ = nullptr;
  OnAccessVolumeChecker* onAccess_ = nullptr;
};
