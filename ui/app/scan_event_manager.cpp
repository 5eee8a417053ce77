// The user interface's scan-event fan-out.
#include "ui/app/scan_event_manager.h"

// Passes the events of one attached scan manager on to the registered listeners, from the highest
// slot down, until one of them calls SetHandled. Attach and Detach join and leave that scan
// manager without touching the listener slots. The slots hold bare pointers, so a listener has to
// be removed before it is destroyed.
ScanEventManager::~ScanEventManager() { Detach(); }

bool ScanEventManager::AddListener(AVScanEvent* listener) {
  if (!listener) return false;
  int free = -1;
  for (int i = 0; i < kScanEventSlots; ++i) {
    if (listeners_[i] == listener) return false;
    if (!listeners_[i] && free < 0) free = i;
  }
  if (free < 0) return false;
  // RemoveListener closes gaps, so the lowest free slot lies above all used ones and the newest
  // listener hears events first.
  listeners_[free] = listener;
  return true;
}

bool ScanEventManager::RemoveListener(AVScanEvent* listener) {
  if (!listener) return false;
  for (int i = 0; i < kScanEventSlots; ++i) {
    if (listeners_[i] != listener) continue;
    // With A, B, C held, removing A leaves B, C and two empty slots.
    for (int j = i; j + 1 < kScanEventSlots; ++j) listeners_[j] = listeners_[j + 1];
    listeners_[kScanEventSlots - 1] = nullptr;
    return true;
  }
  return false;
}

bool ScanEventManager::Registered(const AVScanEvent* listener) const {
  for (AVScanEvent* l : listeners_) {
    if (l == listener) return true;
  }
  return false;
}

template <typename Call>
void ScanEventManager::FanOut(Call call) {
  handled_ = false;
  // The slots as the event found them: removing a listener moves the later ones down, which
  // must not call one twice; one removed (and perhaps gone) meanwhile is not called.
  AVScanEvent* order[kScanEventSlots];
  for (int i = 0; i < kScanEventSlots; ++i) order[i] = listeners_[i];
  for (int i = kScanEventSlots - 1; i >= 0; --i) {
    if (handled_) return;
    if (order[i] && Registered(order[i])) call(order[i]);
  }
}

void ScanEventManager::OnScanStarted(AVScan* scan) {
  FanOut([&](AVScanEvent* l) { l->OnScanStarted(scan); });
}

void ScanEventManager::OnScanEnded(AVScan* scan, int endCode) {
  FanOut([&](AVScanEvent* l) { l->OnScanEnded(scan, endCode); });
}

void ScanEventManager::OnDetection(AVScan* scan, const Detection* detection, int actionResult) {
  FanOut([&](AVScanEvent* l) { l->OnDetection(scan, detection, actionResult); });
}

bool ScanEventManager::Attach(AVServer* hub) {
  Detach();
  if (!hub) return false;
  hub->GetScanManager(&manager_);
  if (!manager_.object()) return false;
  // When Advise fails the manager stays held: Attach returns false although attached() is true,
  // and Detach then skips Unadvise.
  advised_ = manager_.object()->Advise(this) == 0;
  return advised_;
}

void ScanEventManager::Detach() {
  if (manager_.object() && advised_) manager_.object()->Unadvise(this);
  advised_ = false;
  manager_.Release();
}
