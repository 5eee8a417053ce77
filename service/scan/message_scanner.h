// The message scanner as far as the scan objects use it. Message scanning itself comes with
// its own component; until then this one reports message scanning off and refuses every
// request, and its answers can be set (tests drive a device scan's message phase with it).
#pragma once
#include <stdint.h>

#include "scan/scan_limits.h"
#include "qnzplat/types.h"

struct EngineController;
class AVRealTimeMsgScan;

// The last message detection, as the scanner hands it to the main thread.
struct MessageScanEvent {
  int infectionType;
  int actionResult;
  int detectionKind;
  int refKind;
  int refSize;
  uint8_t refBytes[kMessageRefMaxBytes];
  WCHAR text[4][kDetectionTextUnits];  // first text, detection name, third, fourth
};

struct MessageScanProgress {
  int state;
  WCHAR current[kScanPathUnits];
};

class AVMessageScanner {
 public:
  void Start(EngineController* controller) { controller_ = controller; }
  void Stop() { controller_ = nullptr; }
  void SetCookie(AVRealTimeMsgScan* cookie) { cookie_ = cookie; }
  AVRealTimeMsgScan* GetCookie() const { return cookie_; }

  bool IsScanEnabled() const { return scanEnabled_; }
  int GetDemandFlag() const { return demandFlag_; }
  // 0 accepted, 3 refused.
  int RequestStoreScan(int /*unattended*/, int /*modeFlag*/, int /*action*/, void* requester) {
    lastRequester_ = requester;
    ++storeScans_;
    return storeScanAnswer_;
  }
  int RequestMessageScan(const uint8_t* /*identity*/, void* requester, int /*modeFlag*/, int /*action*/) {
    lastRequester_ = requester;
    return messageScanAnswer_;
  }
  int AbortStoreScan() {
    ++aborts_;
    return abortAnswer_;
  }
  bool GetLastEvent(MessageScanEvent* out) const {
    if (!hasEvent_ || !out) return false;
    *out = event_;
    return true;
  }
  void GetProgress(MessageScanProgress* out) const {
    if (out) *out = progress_;
  }

  // What the stand-in answers.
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

 private:
  EngineController* controller_ = nullptr;
  AVRealTimeMsgScan* cookie_ = nullptr;
  bool scanEnabled_ = false;
  int demandFlag_ = 0;
  int storeScanAnswer_ = 3;
  int messageScanAnswer_ = 3;
  int abortAnswer_ = 3;
  bool hasEvent_ = false;
  MessageScanEvent event_{};
  MessageScanProgress progress_{};
  int storeScans_ = 0;
  int aborts_ = 0;
  void* lastRequester_ = nullptr;
};
