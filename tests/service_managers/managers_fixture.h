// Test helpers of the scan, update and on-access managers: a device with an open history
// log read back as entries, and listeners that write what reaches them as short texts.
#pragma once
#include <string>
#include <vector>

#include "history/history_log.h"
#include "scan/scan_objects.h"
#include "service_device.h"
#include "update/update_manager.h"

struct Entry {
  int category;
  int severity;
  int code;
  std::string text1;
  bool operator==(const Entry& o) const {
    return category == o.category && severity == o.severity && code == o.code && text1 == o.text1;
  }
};
std::ostream& operator<<(std::ostream& out, const Entry& e);

class ManagerDevice : public ServiceDevice {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Every entry of log_, newest first.
  std::vector<Entry> Entries();
  HistoryLog* log_ = nullptr;
};

// Writes "S<tag>", "E<tag>:<code>" and "D<tag>:<name>:<result>" into a shared text; the tag
// tells the listeners apart.
class TextScanListener : public AVScanEvent {
 public:
  TextScanListener(std::string* out, char tag) : out_(out), tag_(tag) {}
  void OnScanStarted(AVScan*) override;
  void OnScanEnded(AVScan*, int endCode) override;
  void OnDetection(AVScan*, const Detection* detection, int actionResult) override;

 private:
  std::string* out_;
  char tag_;
};

class TextUpdateListener : public AVUpdateEvent {
 public:
  explicit TextUpdateListener(std::string* out) : out_(out) {}
  void OnUpdateStarted() override { *out_ += "S "; }
  void OnUpdateEnded(int endCode) override { *out_ += "E" + std::to_string(endCode) + " "; }

 private:
  std::string* out_;
};
