// The components that later work fills in, as far as the hub and the main loop need them
// now: each does nothing but succeed and record what reached it.
#pragma once
#include "core/av_client.h"
#include "core/service_limits.h"
#include "history/history_log.h"

class AVServer;
struct EngineController;

struct SeamEvent {
  void* requester;
  int code;
  int value;
};

// Engine events offered to the scan or update manager, kept for inspection.
class EngineEventSink {
 public:
  // Non-zero when the event was taken.
  int OnEngineEvent(void* requester, int code, int value);
  int count() const { return count_; }
  const SeamEvent& event(int i) const { return events_[i % kSeamEventHistory]; }
  void set_takes(bool takes) { takes_ = takes; }

 private:
  SeamEvent events_[kSeamEventHistory] = {};
  int count_ = 0;
  bool takes_ = false;
};

class ScanManager : public EngineEventSink {
 public:
  void Attach(EngineController* controller) { controller_ = controller; }

 private:
  EngineController* controller_ = nullptr;
};

class UpdateManager : public EngineEventSink {
 public:
  void Attach(EngineController* controller) { controller_ = controller; }

 private:
  EngineController* controller_ = nullptr;
};

// Stands as the requester of on-arrival message scans.
class AVRealTimeMsgScan {};

class AVMessageScanner {
 public:
  void Start(EngineController* controller) { controller_ = controller; }
  void Stop() { controller_ = nullptr; }
  void SetCookie(AVRealTimeMsgScan* cookie) { cookie_ = cookie; }
  AVRealTimeMsgScan* GetCookie() const { return cookie_; }

 private:
  EngineController* controller_ = nullptr;
  AVRealTimeMsgScan* cookie_ = nullptr;
};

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

 private:
  AVServer* hub_ = nullptr;
};
