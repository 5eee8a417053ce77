// What the scan session's own files share: the lock guard and the action step.
#pragma once
#include "session/scan_session.h"

class SessionHeld {
 public:
  explicit SessionHeld(ScanSession* s) : s_(s) { s_->api->CmnLockEnter(s_->lock); }
  ~SessionHeld() { s_->api->CmnLockLeave(s_->lock); }
  SessionHeld(const SessionHeld&) = delete;
  SessionHeld& operator=(const SessionHeld&) = delete;

 private:
  ScanSession* s_;
};

// Units before the terminator when text fits `units` with it, else -1.
int SessionFittingLength(const WCHAR* text, int units);
// Copies text into a field of `units`, cut to fit (display texts only).
void SessionCopyText(WCHAR* field, int units, const WCHAR* text);

// Applies the scan's action to the infected file at path (usable: null when the path cannot
// be acted on); answers the ActionResult. Runs inside the detection call-back, lock free.
int ApplyInfectedFileAction(ScanSession* session, QnvSession* adapter, const WCHAR* path, const WCHAR* name);
