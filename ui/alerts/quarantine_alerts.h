// The quarantine alerts, a member of the main window: at most once a day a bubble tells the
// user that the quarantine reached its size limit (its link opens the quarantine page), and
// the daily check trims the quarantine back under the limit.
//
// Everything but the listener runs on the main window's thread. The listener (called on the
// thread that changed the quarantine, with the store's lock held) only posts to the window;
// it never keeps an item.
#pragma once
#include <atomic>

#include "qnzplat/bubbles.h"
#include "qnzplat/window.h"
#include "quarantine_service/av_quarantine.h"
#include "ui/alerts/alerts_limits.h"
#include "ui/classlib/message_map.h"

class QuarantineAlerts : public CMessageMap, public AVQuarantine::AVQuarantineEvents {
 public:
  QuarantineAlerts();
  ~QuarantineAlerts();
  QuarantineAlerts(const QuarantineAlerts&) = delete;
  QuarantineAlerts& operator=(const QuarantineAlerts&) = delete;

  // Listens to the quarantine (may be null: then nothing is checked) and starts the daily
  // timer on the owner, which also gets the bubble's links.
  void Start(HWND owner, AVQuarantine* quarantine);
  // Stops listening and the timer, and takes a bubble on screen down.
  void Stop();
  // The daily check: at or above the limit, the quarantine is trimmed below it (by the
  // quarantine page when its window exists, else by the quarantine itself; no window is
  // made) and, when an alert is due, the bubble is shown.
  void Check();

  // The bubble on screen, 0 when none.
  DWORD shownId() const { return shownId_; }
  const SHNOTIFICATIONDATA& bubble() const { return bubble_; }
  // The next id the counter will give (for tests).
  static DWORD PeekNextId();

  BEGIN_MSG_MAP(QuarantineAlerts)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(kAlertsChangedMessage, OnChanged)
  END_MSG_MAP()

  // AVQuarantineEvents: any thread, the store's lock held.
  void OnItemAdded(QuarantineItem* item) override;
  void OnItemRemoved(QuarantineItem*) override {}
  void OnItemChanged(QuarantineItem*) override {}
  void OnAllRemoved() override;

 private:
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnChanged(UINT, WPARAM, LPARAM, BOOL&);

  void Post(int what);
  // At or above the limit: trims when asked, then shows the alert when it is due.
  void CheckLimit(bool trim);
  void Trim();
  void ShowAlert(int64_t limit);
  void RemoveBubble();

  HWND owner_ = nullptr;
  AVQuarantine* quarantine_ = nullptr;
  bool advised_ = false;
  // What the listener saw since the window last handled its message (kChanged... bits).
  std::atomic<int> pending_{0};
  DWORD shownId_ = 0;
  SHNOTIFICATIONDATA bubble_{};
  WCHAR text_[kAlertsTextUnits] = {};
};
