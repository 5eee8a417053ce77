// The detection record: copies, filling from engine and message detections, comparison, and
// the mappings of action results and scan statuses.
#include "scan/detection.h"

#include "scan/scan_text.h"

namespace {

// Builds a detection from an engine record or a message event: the record is cleared, codes
// outside their range become 0, the flags are derived from the action result and the texts are
// copied cut to their buffers. The source then decides how the rest is read, since the message
// reference counts only for message sources and comparison uses the path for engine detections.
// The free mapping functions each translate one set of codes into another, with a default for
// values they do not list.
int InRange(int value, int low, int high) { return value >= low && value <= high ? value : 0; }

}  // namespace

uint8_t DetectionFlagsOf(int actionResult) {
  switch (actionResult) {
    case kResultCleanFailed: return kFlagCleanFailed;
    case kResultDeleteFailed: return kFlagDeleteFailed;
    case kResultQuarantineFailed:
    case kResultTooLarge: return kFlagQuarantineFailed;
    case kResultCopyRemoved: return kFlagQuarantineFailed | kFlagDeleteFailed;
    default: return 0;
  }
}

// The codes are not consecutive: 4 gives 5, but 5 gives 30. A result outside 0 to 9 gives 0, which
// no listed result yields.
int MapActionToHistoryCode(int actionResult) {
  switch (actionResult) {
    case 0:
    case 7: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: return 30;
    case 6: return 31;
    case 8: return 50;
    case 9: return 51;
    default: return 0;
  }
}

// Statuses and end codes number things differently: completed is 2 as a status and 0 as an end
// code. Mapping an end code a second time would turn completed (0) into kEndOther (3).
int ScanEndCodeOf(int status) {
  switch (status) {
    case kScanCompleted: return kEndCompleted;
    case 1:
    case kScanStopped: return kEndCancelled;
    case kScanWalkFailed: return kEndFailed;
    case kScanNoEngine: return kEndNoEngine;
    default: return kEndOther;
  }
}

void Detection::Clear() {
  path_[0] = name_[0] = third_[0] = fourth_[0] = 0;
  infectionType_ = 0;
  actionResult_ = detectionKind_ = source_ = 0;
  flags_ = 0;
  requester_ = nullptr;
  ref_ = MessageRef{};
}

// The requester is copied as a bare pointer, so a copy neither owns the scan object nor keeps it
// alive.
void Detection::Assign(const Detection& other) {
  ScanTextCopyCut(path_, kScanPathUnits, other.path_);
  ScanTextCopyCut(name_, kDetectionNameUnits, other.name_);
  ScanTextCopyCut(third_, kDetectionTextUnits, other.third_);
  ScanTextCopyCut(fourth_, kDetectionTextUnits, other.fourth_);
  infectionType_ = other.infectionType_;
  actionResult_ = other.actionResult_;
  detectionKind_ = other.detectionKind_;
  source_ = other.source_;
  flags_ = other.flags_;
  requester_ = other.requester_;
  ref_ = other.ref_;
}

void Detection::FromEngine(const EngineDetectionRecord& record) {
  Clear();
  infectionType_ = (uint8_t)InRange(record.infectionType, 1, 4);
  actionResult_ = InRange(record.actionResult, 1, 9);
  detectionKind_ = InRange(record.detectionKind, 1, 2);
  // Derived from the range-checked value: a reported 12 has become 0 by now and sets no flag.
  flags_ = DetectionFlagsOf(actionResult_);
  ScanTextCopyCut(path_, kScanPathUnits, record.path);
  ScanTextCopyCut(name_, kDetectionNameUnits, record.name);
  source_ = kSourceEngine;
}

bool Detection::FromMessage(const MessageScanEvent& event, void* requester) {
  Clear();
  ref_ = event.ref;
  // Bytes it does not hold would name another message: the reference then names none.
  if (ref_.entryIdLength > kMessageEntryIdBytes) ref_.entryIdLength = 0;
  infectionType_ = (uint8_t)InRange(event.infectionType, 1, 4);
  actionResult_ = InRange(event.actionResult, 1, 9);
  detectionKind_ = InRange(event.detectionKind, 1, 2);
  flags_ = DetectionFlagsOf(actionResult_);
  ScanTextCopyCut(path_, kScanPathUnits, event.text[0]);
  ScanTextCopyCut(name_, kDetectionNameUnits, event.text[1]);
  ScanTextCopyCut(third_, kDetectionTextUnits, event.text[2]);
  ScanTextCopyCut(fourth_, kDetectionTextUnits, event.text[3]);
  // Must follow the copy of the fourth text: a non-empty attachment name is what makes the source
  // 3 instead of 2.
  source_ = fourth_[0] ? kSourceMessageOther : kSourceMessage;
  requester_ = requester;
  return true;
}

// Does not clear first, so the infection type, third and fourth texts, requester and reference
// keep their earlier values.
void Detection::SetFields(int source, const WCHAR* path, const WCHAR* name, int actionResult) {
  source_ = source;
  ScanTextCopyCut(path_, kScanPathUnits, path);
  ScanTextCopyCut(name_, kDetectionNameUnits, name);
  actionResult_ = InRange(actionResult, 1, 9);
  flags_ = DetectionFlagsOf(actionResult_);
}

// Only 1, 2, 5 and values outside 0 to 9 give false; SetActionResult stores its value without a
// range check.
bool Detection::IsActionable() const {
  switch (actionResult_) {
    case 0:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9: return true;
    default: return false;
  }
}

// A null out is allowed and only asks whether there is a reference.
bool Detection::GetMessageRef(MessageRef* out) const {
  if (!hasRef()) return false;
  if (out) *out = ref_;
  return true;
}

// The action result takes part, so a record changed through SetActionResult no longer matches its
// unchanged copy.
bool Detection::IsSame(const Detection& a, const Detection& b) {
  if (a.source_ != b.source_ || a.actionResult_ != b.actionResult_ || !ScanTextEqual(a.name_, b.name_)) return false;
  if (a.source_ == kSourceEngine) return ScanTextEqual(a.path_, b.path_);
  // The sources are equal, so an attachment (source 3) is only ever the same as another.
  return a.hasRef() && b.hasRef() && MessageRef::Equals(&a.ref_, &b.ref_);
}
