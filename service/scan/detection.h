// The detection record the user interface lists, filled from an engine detection or a
// message detection, and the mappings of action results and scan statuses.
#pragma once
#include <stdint.h>

#include "scan/message_scanner.h"
#include "scan/scan_limits.h"
#include "session/scan_session.h"

enum DetectionSource { kSourceNone = 0, kSourceEngine = 1, kSourceMessage = 2, kSourceMessageOther = 3 };

// Flag bits of a detection.
enum : uint8_t { kFlagCleanFailed = 1, kFlagQuarantineFailed = 2, kFlagDeleteFailed = 4 };

class Detection {
 public:
  Detection() = default;
  ~Detection() { Clear(); }
  Detection(const Detection& other) { Assign(other); }
  Detection& operator=(const Detection& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  void Assign(const Detection& other);
  void Clear();
  void FromEngine(const EngineDetectionRecord& record);
  // A reference naming more entry-id bytes than it holds is kept unusable (length 0). True.
  bool FromMessage(const MessageScanEvent& event, void* requester);

  // True for results that leave the file in place.
  bool IsActionable() const;
  // The message reference, for message detections only.
  bool GetMessageRef(MessageRef* out) const;
  static bool IsSame(const Detection& a, const Detection& b);

  const WCHAR* path() const { return path_; }
  const WCHAR* name() const { return name_; }
  const WCHAR* third() const { return third_[0] ? third_ : nullptr; }
  const WCHAR* fourth() const { return fourth_[0] ? fourth_ : nullptr; }
  int infectionType() const { return infectionType_; }
  int actionResult() const { return actionResult_; }
  int detectionKind() const { return detectionKind_; }
  int source() const { return source_; }
  uint8_t flags() const { return flags_; }
  void* requester() const { return requester_; }
  // The reference as kind, size and bytes: kMessageIdentityBytes bytes for message
  // detections, none otherwise.
  bool hasRef() const { return source_ == kSourceMessage || source_ == kSourceMessageOther; }
  int refKind() const { return hasRef() ? ref_.partKind : 0; }
  int refSize() const { return hasRef() ? kMessageIdentityBytes : 0; }
  const uint8_t* refBytes() const { return hasRef() ? (const uint8_t*)&ref_ : nullptr; }

  // Test and caller set-up.
  void SetFields(int source, const WCHAR* path, const WCHAR* name, int actionResult);
  // The outcome of an action taken from a detection list; the flags only grow.
  void SetActionResult(int actionResult) { actionResult_ = actionResult; }
  void AddFlags(uint8_t flags) { flags_ = (uint8_t)(flags_ | flags); }

 private:
  WCHAR path_[kScanPathUnits] = {0};
  WCHAR name_[kDetectionNameUnits] = {0};
  WCHAR third_[kDetectionTextUnits] = {0};
  WCHAR fourth_[kDetectionTextUnits] = {0};
  uint8_t infectionType_ = 0;
  int actionResult_ = 0;
  int detectionKind_ = 0;
  int source_ = 0;
  uint8_t flags_ = 0;
  void* requester_ = nullptr;
  MessageRef ref_{};
};

// Detection flags of an action result.
uint8_t DetectionFlagsOf(int actionResult);
// History event code of a detection's action result.
int MapActionToHistoryCode(int actionResult);
// ScanEndCode of a scan status: 2 -> 0, 1 and 3 -> 1, 4 -> 7, 33 -> 8, others -> 3.
int ScanEndCodeOf(int status);

enum ScanEndCode { kEndCompleted = 0, kEndCancelled = 1, kEndOther = 3, kEndFailed = 7, kEndNoEngine = 8 };
