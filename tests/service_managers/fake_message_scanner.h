// A message scanner stand-in for tests of the scan objects, the scan manager and the
// scheduler: answers set by the test, requests counted.
#pragma once
#include "scan/message_scanner.h"

// A message scanner whose answers are set: it drives a device scan's message phase.
class FakeMessageScanner : public MessageScanRequests {
 public:
  bool IsScanEnabled() const override { return scanEnabled_; }
  int GetDemandFlag() const override { return demandFlag_; }
  int RequestStoreScan(int, int, int, void* requester) override {
    lastRequester_ = requester;
    ++storeScans_;
    return storeScanAnswer_;
  }
  int RequestMessageScan(const MessageRef* ref, void* requester, int, int) override {
    lastRequester_ = requester;
    if (ref) lastRef_ = *ref;
    return messageScanAnswer_;
  }
  int AbortStoreScan() override {
    ++aborts_;
    return abortAnswer_;
  }
  bool GetLastEvent(MessageScanEvent* out) override {
    if (!hasEvent_ || !out) return false;
    *out = event_;
    return true;
  }
  void GetProgress(MessageScanProgress* out) override {
    if (out) *out = MessageScanProgress{};
  }
  void SetScanEnabled(bool on, int demandFlag) {
    scanEnabled_ = on;
    demandFlag_ = demandFlag;
  }
  void SetAnswers(int storeScan, int messageScan, int abort) {
    storeScanAnswer_ = storeScan;
    messageScanAnswer_ = messageScan;
    abortAnswer_ = abort;
  }
  void SetLastEvent(const MessageScanEvent* event) {
    hasEvent_ = event != nullptr;
    if (event) event_ = *event;
  }
  int storeScans() const { return storeScans_; }
  int aborts() const { return aborts_; }
  void* lastRequester() const { return lastRequester_; }
  const MessageRef& lastRef() const { return lastRef_; }

 private:
  bool scanEnabled_ = false;
  int demandFlag_ = 0;
  int storeScanAnswer_ = 3;
  int messageScanAnswer_ = 3;
  int abortAnswer_ = 3;
  bool hasEvent_ = false;
  MessageScanEvent event_{};
  int storeScans_ = 0;
  int aborts_ = 0;
  void* lastRequester_ = nullptr;
  MessageRef lastRef_{};
};
