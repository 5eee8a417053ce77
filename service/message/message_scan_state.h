// The state of the message scanner's current request: what it asked for, its counters and
// texts, the abort value and the battery check, read by the main thread for the status.
#pragma once
#include <stdint.h>

#include "message/message_limits.h"
#include "oqnz_common.h"
#include "qnzplat/kernel.h"

// The snapshot the user interface reads.
struct MessageScanStatus {
  int messages;
  int bodies;
  int attachments;
  WCHAR messageText[kMessageTextUnits];
  WCHAR partText[kMessageTextUnits];
};

class MessageScanState {
 public:
  MessageScanState();
  ~MessageScanState();
  MessageScanState(const MessageScanState&) = delete;
  MessageScanState& operator=(const MessageScanState&) = delete;

  // Battery settings (read once when the worker starts) and the clock they use.
  void SetBattery(const CmnApi* api, int intervalSeconds, int powerThreshold);
  // Clears the request (scope nothing, silent, no abort, battery check never made) and
  // stores the new one.
  void Reset(int type, int scope, int action, bool silent, bool batteryCheck);

  // Walk checks: -1 go on, else the walk's result (-2 abort, which consumes the abort).
  int BeginItem(const WCHAR* text);
  int BeginPart(int partKind, const WCHAR* text);
  int CountInfection(const WCHAR* name);
  int CheckAbort();
  void RequestAbort();
  // Quit outlasts every check: an ending worker's walk stops at the next one.
  void SetQuit();

  void SetResult(int result);
  int result();
  int scope();
  int action();
  bool silent();
  void GetStatus(MessageScanStatus* out);

 private:
  int CheckLocked();

  CRITICAL_SECTION lock_;
  const CmnApi* api_ = nullptr;
  int lastBatteryCheck_ = 0;
  int batteryInterval_ = 0;
  int powerThreshold_ = 0;
  int type_ = 0;
  bool silent_ = true;
  bool batteryCheck_ = false;
  int action_ = 0;
  int scope_ = kScopeNothing;
  int result_ = 0;
  int attachments_ = 0;
  int bodies_ = 0;
  int messages_ = 0;
  int detections_ = 0;
  WCHAR partText_[kMessageTextUnits];
  WCHAR messageText_[kMessageTextUnits];
  WCHAR lastName_[kMessageDetectionNameUnits];
  int abort_ = -1;
  bool quit_ = false;
};
