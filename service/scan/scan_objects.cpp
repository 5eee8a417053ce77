// The scan objects: their requests, their reactions to the scan manager's reports, and the
// device scan's two phases with their history entries.
#include "scan/scan_objects.h"

#include <string.h>

#include "controller/engine_controller.h"
#include "history/history_log.h"
#include "scan/message_scanner.h"
#include "scan/scan_text.h"
#include "util/app_registry.h"

namespace {

// Turns each scan object's Start into a request to the engine controller or the message scanner,
// with the object as requester, so that the manager can bring the events back to it. A device scan
// may run two requests in turn, messages and then files, and shows them to its listener as one
// scan. Its state_ goes from 1 (requested) to 2 (running) and 3 (ended), while phase_,
// messageFirst_ and startReported_ tell which request is under way. A listener should be set
// before Start, because its absence marks the request as unattended or, for a message, silent.
void ZeroProgress(ScanProgress* out) {
  if (out) memset(out, 0, sizeof *out);
}

void SessionProgress(EngineController* controller, ScanProgress* out) {
  // Zeroed first, so a missing controller or session reads as no progress and not as old numbers.
  ZeroProgress(out);
  ScanSession* session = controller ? EngineControllerGetSession(controller) : nullptr;
  if (!out || !session) return;
  out->files = ScanSessionGetFileCount(session);
  out->folders = ScanSessionGetDirCount(session);
  out->bytes = ScanSessionGetBytes(session);
  ScanSessionGetCurrentFile(session, out->path, kScanPathUnits);
  out->path[kScanPathUnits - 1] = 0;
}

// fScanVolume when no value is stored.
constexpr DWORD kDefaultScanVolume = 2;
// fScanVolume that leaves the messages out of a device scan.
constexpr DWORD kScanVolumeFilesOnly = 1;

}  // namespace

// There is one place only: a listener has to be removed before another can be set.
int AVListenedScan::SetListener(AVScanEvent* listener) {
  if (listener_) return kScanRefused;
  listener_ = listener;
  return kScanOk;
}

int AVListenedScan::RemoveListener(AVScanEvent* listener) {
  if (!listener_ || listener_ != listener) return kScanRefused;
  listener_ = nullptr;
  return kScanOk;
}

// Uses the whole copy and not the cutting one, since a shortened path would name another file.
bool AVFileScan::SetPath(const WCHAR* path) { return ScanTextCopyWhole(path_, kScanPathUnits, path); }

bool AVFileScan::GetPath(WCHAR* buffer, int size) const {
  if (!buffer || size <= 0) return false;
  return ScanTextCopyWhole(buffer, (size_t)size, path_);
}

int AVFileScan::Start(const ScanServices& services) {
  controller_ = services.controller;
  if (!controller_ || !path_[0]) return kScanRefused;
  int rc = EngineControllerRequestPathScan(controller_, path_, listener_ ? 0 : 1, this, mode_ == 1 ? 1 : 0,
                                           MapAutoAction(autoAction_));
  // The controller answers 1 for an accepted request, whereas the message scanner answers 0; the
  // two checks must not be swapped.
  return rc == 1 ? kScanOk : kScanRefused;
}

// Here 1 means started and 2 ended; the device scan numbers its states differently.
void AVFileScan::OnStarted() {
  state_ = 1;
  if (listener_) listener_->OnScanStarted(this);
}

void AVFileScan::OnEnded(int endCode) {
  state_ = 2;
  if (listener_) listener_->OnScanEnded(this, endCode);
}

void AVFileScan::OnDetection(const Detection* detection, int actionResult) {
  if (listener_) listener_->OnDetection(this, detection, actionResult);
}

void AVFileScan::GetProgress(ScanProgress* out) { SessionProgress(controller_, out); }

// Called from Start and again between the phases, so the listener is looked at anew: one removed
// during the message phase makes the file request unattended.
int AVDeviceScan::RequestFilePhase() {
  if (!controller_) return 0;
  return EngineControllerRequestDeviceScan(controller_, listener_ ? 0 : 1, mode_ == 1 ? 1 : 0,
                                           MapAutoAction(autoAction_), this);
}

int AVDeviceScan::Start(const ScanServices& services) {
  // A running scan keeps its phases: a second start must not reset them.
  if (IsActive()) return kScanRefused;
  controller_ = services.controller;
  messages_ = services.messages;
  history_ = services.history;
  messageFirst_ = 0;
  startReported_ = 0;
  endCode_ = 0;
  DWORD volume = kDefaultScanVolume;
  if (!GetProductDword(u"fScanVolume", &volume)) volume = kDefaultScanVolume;
  state_ = 1;
  // With the default volume of 2 and message scanning enabled, the messages go first; a volume of
  // 1 goes straight to the files. A refused message request refuses the whole start, and the files
  // are not tried instead.
  if (messages_ && messages_->IsScanEnabled() && messages_->GetDemandFlag() != 0 && volume != kScanVolumeFilesOnly) {
    if (messages_->RequestStoreScan(listener_ ? 0 : 1, mode_ == 1 ? 1 : 0, MapAutoAction(autoAction_), this) == 0) {
      messageFirst_ = 1;
      phase_ = kKindDeviceMessages;
      return kScanOk;
    }
  } else if (RequestFilePhase() == 1) {
    phase_ = kKindDeviceFiles;
    return kScanOk;
  }
  state_ = 0;  // refused: no event follows
  return kScanRefused;
}

void AVDeviceScan::OnStarted() {
  if (state_ == 3) {
    // Stopped before its start was reported: cancel what has just begun.
    if (phase_ == kKindDeviceFiles && controller_) EngineControllerCancelDeviceScan(controller_);
    if (phase_ == kKindDeviceMessages && messages_) messages_->AbortStoreScan();
    return;
  }
  if (messageFirst_ && phase_ == kKindDeviceFiles) {
    startReported_ = 1;  // the message phase told everyone already
    return;
  }
  if (history_) history_->AddEntry(kHistoryCategoryScan, kHistorySeverityRoutine, kHistoryDeviceScanStarted, nullptr,
                                   nullptr, nullptr);
  state_ = 2;
  if (listener_) listener_->OnScanStarted(this);
  // With messages first this stays 0 until the file phase has really begun. Stop relies on it to
  // tell a running file scan from one that is only requested.
  if (!messageFirst_) startReported_ = 1;
}

void AVDeviceScan::LogEnd(int endCode) {
  if (!history_) return;
  int severity = kHistorySeverityWarning;
  int code = kHistoryDeviceScanFailed;  // also for a status no row names: code 0 would end the log's walk
  switch (endCode) {
    case kEndCompleted:
      severity = kHistorySeverityRoutine;
      code = kHistoryDeviceScanCompleted;
      break;
    case kEndCancelled: code = kHistoryDeviceScanCancelled; break;
    case kEndNoEngine: code = kHistoryDeviceScanNoEngine; break;
    default: break;
  }
  history_->AddEntry(kHistoryCategoryScan, severity, code, nullptr, nullptr, nullptr);
}

// When the message phase completes, an accepted file request changes the phase and returns, so no
// end is reported and state_ stays 2. The phase check keeps the end of the file phase, where
// messageFirst_ is still 1, from requesting the files again.
void AVDeviceScan::OnEnded(int endCode) {
  if (state_ == 3) return;
  if (endCode == kEndCompleted && messageFirst_ && phase_ == kKindDeviceMessages) {
    if (RequestFilePhase() == 1) {
      phase_ = kKindDeviceFiles;
      return;
    }
    // The file phase was refused: the device was not scanned.
    endCode = kEndFailed;
  }
  LogEnd(endCode);
  // State and code are stored before the listener is called, so a callback reads the final values.
  state_ = 3;
  endCode_ = endCode;
  if (listener_) listener_->OnScanEnded(this, endCode);
}

// Detections that arrive after a pending stop has set state 3 are dropped.
void AVDeviceScan::OnDetection(const Detection* detection, int actionResult) {
  if (state_ == 2 && listener_) listener_->OnDetection(this, detection, actionResult);
}

int AVDeviceScan::Stop() {
  messageFirst_ = 0;  // no file phase follows a stopped message phase
  if (state_ != 1 && state_ != 2) return kScanRefused;
  if (phase_ == kKindDeviceFiles) {
    // A running file scan is only asked to cancel; its state changes when the end event arrives.
    if (startReported_) {
      if (controller_) EngineControllerCancelDeviceScan(controller_);
      return kScanOk;
    }
    // The request is out but has not begun, so the scan is closed here and OnStarted cancels it
    // once it begins. OnEnded returns early in state 3, so neither the history nor the scan's own
    // listener gets an end.
    state_ = 3;
    endCode_ = kEndCancelled;
    return kScanPending;
  }
  if (phase_ == kKindDeviceMessages) {
    // The abort goes out in both states. In state 2 the scan waits for the end event; in state 1
    // it is closed at once, whatever the abort returned.
    int rc = messages_ ? messages_->AbortStoreScan() : kScanRefused;
    if (state_ == 1) {
      state_ = 3;
      endCode_ = kEndCancelled;
      return kScanPending;
    }
    return rc == 0 ? kScanOk : kScanRefused;
  }
  return kScanRefused;
}

void AVDeviceScan::GetProgress(ScanProgress* out) {
  ZeroProgress(out);
  if (!out || state_ != 2) return;
  if (phase_ == kKindDeviceFiles) {
    SessionProgress(controller_, out);
  } else if (messages_) {
    MessageScanProgress progress{};
    messages_->GetProgress(&progress);
    // In the message phase this field carries the scanner's state number, not a file count;
    // folders and bytes stay 0.
    out->files = progress.state;
    ScanTextCopyCut(out->path, kScanPathUnits, progress.current);
  }
}

// Copies the complete 112-byte reference, number fields included; a null leaves the earlier one in
// place.
void AVMessageScan::SetMessage(const uint8_t identity[kMessageIdentityBytes]) {
  if (identity) memcpy(&ref_, identity, kMessageIdentityBytes);
}

int AVMessageScan::Start(const ScanServices& services) {
  messages_ = services.messages;
  if (!messages_) return kScanRefused;
  // Without a listener the requester is null, so no start or end comes back and state_ does not
  // move.
  int rc = messages_->RequestMessageScan(&ref_, listener_ ? this : nullptr, mode_ == 1 ? 1 : 0,
                                         MapAutoAction(autoAction_));
  return rc == 0 ? kScanOk : kScanRefused;
}

void AVMessageScan::OnStarted() {
  state_ = 1;
  if (listener_) listener_->OnScanStarted(this);
}

void AVMessageScan::OnEnded(int endCode) {
  state_ = 2;
  if (listener_) listener_->OnScanEnded(this, endCode);
}

void AVMessageScan::OnDetection(const Detection* detection, int actionResult) {
  if (listener_) listener_->OnDetection(this, detection, actionResult);
}

// A message scan reports no figures, so the caller gets zeros and an empty path.
void AVMessageScan::GetProgress(ScanProgress* out) { ZeroProgress(out); }
