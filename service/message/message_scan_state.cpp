// The state of the message scanner's current request.
#include "message/message_scan_state.h"

#include <string.h>

#include "krtengine.h"
#include "message/message_part_scan.h"
#include "util/held_lock.h"

namespace {

// Keeps one request's settings, counters and texts behind a single lock, so the scanning worker
// can update them while another thread takes a snapshot. Reset begins a request; after it
// BeginItem, BeginPart and CountInfection go through CheckLocked before they count, so a walk told
// to stop adds nothing more. CheckLocked weighs quit first, then a requested abort, then a battery
// query that falls due once the set interval has passed.
int BatteryClock(const CmnApi* api) {
  CmnTimeRecord t;
  if (!api || api->CmnGetSystemTime(&t) != 0) return 0;
  // Months count as 31 days (2678400 s), which keeps the value rising within a year: 30 April
  // 23:59:59 gives 13391999 and 1 May 00:00:00 gives 13478400. At the turn of the year it falls,
  // which CheckLocked allows for.
  return t.second + 60 * t.minute + 3600 * t.hour + 86400 * t.day + 2678400 * t.month;
}

void Keep(WCHAR* out, int units, const WCHAR* text) { MessageShorten(out, units, text ? text : u"", units - 1); }

}  // namespace

MessageScanState::MessageScanState() {
  InitializeCriticalSection(&lock_);
  partText_[0] = messageText_[0] = lastName_[0] = 0;
}

MessageScanState::~MessageScanState() { DeleteCriticalSection(&lock_); }

void MessageScanState::SetBattery(const CmnApi* api, int intervalSeconds, int powerThreshold) {
  HeldLock held(&lock_);
  api_ = api;
  batteryInterval_ = intervalSeconds;
  powerThreshold_ = powerThreshold;
}

// quit_ is left as it is, so a request taken during a stop does not revive the walk.
void MessageScanState::Reset(int type, int scope, int action, bool silent, bool batteryCheck) {
  HeldLock held(&lock_);
  lastBatteryCheck_ = 0;
  type_ = type;
  scope_ = scope;
  action_ = action;
  silent_ = silent;
  batteryCheck_ = batteryCheck;
  result_ = 0;
  attachments_ = bodies_ = messages_ = detections_ = 0;
  partText_[0] = messageText_[0] = lastName_[0] = 0;
  abort_ = KRT_RESULT_CLEAN;
}

int MessageScanState::CheckLocked() {
  if (quit_) return KRT_RESULT_ABORT;
  int r = abort_;
  if (r == KRT_RESULT_CLEAN && batteryCheck_) {
    const int now = BatteryClock(api_);
    // After a step back the difference would stay negative and put the query off; 0 makes it due
    // at once.
    if (now < lastBatteryCheck_) lastBatteryCheck_ = 0;
    if (now - lastBatteryCheck_ > batteryInterval_) {
      lastBatteryCheck_ = now;
      int low = 0;
      if (api_ && api_->CmnIsBatteryLow(powerThreshold_, &low) == 0 && low) r = KRT_RESULT_ABORT;
    }
  }
  // The call that returns an abort uses it up. Quit returned earlier and stays.
  if (r == KRT_RESULT_ABORT) abort_ = KRT_RESULT_CLEAN;
  return r;
}

int MessageScanState::BeginItem(const WCHAR* text) {
  HeldLock held(&lock_);
  const int r = CheckLocked();
  if (r != KRT_RESULT_CLEAN) return r;
  ++messages_;
  Keep(messageText_, kMessageTextUnits, text);
  return r;
}

int MessageScanState::BeginPart(int partKind, const WCHAR* text) {
  HeldLock held(&lock_);
  const int r = CheckLocked();
  if (r != KRT_RESULT_CLEAN) return r;
  if (partKind == kPartBody) ++bodies_;
  if (partKind == kPartAttachment) ++attachments_;
  Keep(partText_, kMessageTextUnits, text);
  return r;
}

int MessageScanState::CountInfection(const WCHAR* name) {
  HeldLock held(&lock_);
  const int r = CheckLocked();
  if (r != KRT_RESULT_CLEAN) return r;
  ++detections_;
  Keep(lastName_, kMessageDetectionNameUnits, name);
  return r;
}

int MessageScanState::CheckAbort() {
  HeldLock held(&lock_);
  return CheckLocked();
}

void MessageScanState::RequestAbort() {
  HeldLock held(&lock_);
  abort_ = KRT_RESULT_ABORT;
}

void MessageScanState::SetQuit() {
  HeldLock held(&lock_);
  quit_ = true;
}

void MessageScanState::SetResult(int result) {
  HeldLock held(&lock_);
  result_ = result;
}
int MessageScanState::result() {
  HeldLock held(&lock_);
  return result_;
}
int MessageScanState::scope() {
  HeldLock held(&lock_);
  return scope_;
}
int MessageScanState::action() {
  HeldLock held(&lock_);
  return action_;
}
bool MessageScanState::silent() {
  HeldLock held(&lock_);
  return silent_;
}

void MessageScanState::GetStatus(MessageScanStatus* out) {
  if (!out) return;
  HeldLock held(&lock_);
  out->messages = messages_;
  out->bodies = bodies_;
  out->attachments = attachments_;
  memcpy(out->messageText, messageText_, sizeof messageText_);
  memcpy(out->partText, partText_, sizeof partText_);
}
