// The message scanner as far as the scan objects and the scan manager use it: requests of
// one message and of every store, abort, options, progress and the hand-off of the last
// message detection. The message scanner (message/) implements it.
#pragma once
#include <stdint.h>

#include "qnzplat/types.h"
#include "scan/message_ref.h"
#include "scan/scan_limits.h"

// The last message detection, as the scanner hands it to the main thread.
struct MessageScanEvent {
  int infectionType;
  int actionResult;
  int detectionKind;
  MessageRef ref;
  WCHAR text[4][kDetectionTextUnits];  // part text, detection name, subject, attachment name
};

struct MessageScanProgress {
  int state;
  WCHAR current[kScanPathUnits];
};

class MessageScanRequests {
 public:
  virtual ~MessageScanRequests() = default;
  virtual bool IsScanEnabled() const = 0;
  virtual int GetDemandFlag() const = 0;
  // 0 accepted, 3 refused. A null requester makes the request silent (no start and end).
  virtual int RequestStoreScan(int unattended, int batteryCheck, int action, void* requester) = 0;
  // 0 accepted, 3 refused.
  virtual int RequestMessageScan(const MessageRef* ref, void* requester, int batteryCheck, int action) = 0;
  // 0 (also when no store walk runs).
  virtual int AbortStoreScan() = 0;
  // The pending detection, once; false when none waits.
  virtual bool GetLastEvent(MessageScanEvent* out) = 0;
  virtual void GetProgress(MessageScanProgress* out) = 0;
};
