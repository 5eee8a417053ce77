// What message scanning reports to the message scanner that drives it: the detection record
// (with the part's reference), and the walk checks and events the scanner carries
// out (state counts and abort, scan gate, record hand-off, error events).
#pragma once
#include <stdint.h>

#include "message/message_limits.h"
#include "scan/message_ref.h"
#include "session/scan_session.h"

// One detection, handed whole from the worker to the main thread.
struct MessagePartEvent {
  EngineDetectionRecord detection;  // path holds the part text
  WCHAR subject[kMessageTextUnits];
  WCHAR attachName[kMessageTextUnits];  // empty for a body
  MessageRef ref;  // part kind left 0: an attachment is told by its name
};

// Implemented by the message scanner. Check results: -1 go on, else the walk's result.
class MessageScanEvents {
 public:
  virtual ~MessageScanEvents() = default;
  virtual int BeginItem(const WCHAR* messageText) = 0;
  virtual int BeginPart(int partKind, const WCHAR* partText) = 0;
  virtual int CountInfection(const WCHAR* name) = 0;
  virtual int CheckAbort() = 0;
  // Returns once the scan gate lets the worker go on.
  virtual void WaitScanGate() = 0;
  // A detection after its action: the record slot hand-off and event 0.
  virtual void OnDetection(const MessagePartEvent& event) = 0;
  // The engine reported an error during a part (event 14 unless the request is silent).
  virtual void OnEngineError(int value) = 0;
  // A part too large to read was not scanned; the walk goes on past it.
  virtual void OnPartNotScannable(int partKind, const WCHAR* partText, uint64_t bytes) = 0;
};

// A text of the resource library into out (units with its terminator); its length, or -1
// when the library has none.
typedef int (*MessageTextSource)(void* user, int id, WCHAR* out, int units);
