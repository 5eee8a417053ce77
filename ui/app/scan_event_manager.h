// The user interface's fan-out of the scan manager's events to up to four listeners of its
// own: the listener registered last hears an event first. Main thread only.
#pragma once
#include "core/av_server.h"
#include "scan/scan_objects.h"
#include "ui/app/app_limits.h"

class ScanEventManager : public AVScanEvent {
 public:
  ScanEventManager() = default;
  ~ScanEventManager() override;
  ScanEventManager(const ScanEventManager&) = delete;
  ScanEventManager& operator=(const ScanEventManager&) = delete;

  // True when stored in the lowest free slot; false when already registered, null or full.
  bool AddListener(AVScanEvent* listener);
  // True when found: later listeners move down one slot, keeping registration order.
  bool RemoveListener(AVScanEvent* listener);

  void OnScanStarted(AVScan* scan) override;
  void OnScanEnded(AVScan* scan, int endCode) override;
  void OnDetection(AVScan* scan, const Detection* detection, int actionResult) override;

  // Takes the hub's scan manager and joins its listeners (any earlier one is left first).
  bool Attach(AVServer* hub);
  // Leaves the held scan manager's listeners and releases it; nothing when detached.
  void Detach();
  bool attached() const { return manager_.object() != nullptr; }

  // A listener may set this to stop the fan-out of the current event at it.
  void SetHandled() { handled_ = true; }
  AVScanEvent* listener(int slot) const { return slot >= 1 && slot <= kScanEventSlots ? listeners_[slot - 1] : nullptr; }

 private:
  bool Registered(const AVScanEvent* listener) const;
  template <typename Call>
  void FanOut(Call call);

  AVScanEvent* listeners_[kScanEventSlots] = {};
  bool handled_ = false;
  bool advised_ = false;
  ComponentRef<ScanManager> manager_;
};
