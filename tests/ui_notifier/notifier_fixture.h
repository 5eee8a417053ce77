// The detection list and notifier tests' device: the resource library as the module's
// resource instance, a history log, a scan manager over a message scanner stand-in (no
// engine), and detection records made the way the scan manager makes them.
#pragma once
#include <string>
#include <vector>

#include "fake_message_scanner.h"
#include "history/history_log.h"
#include "scan/scan_manager.h"
#include "service_device.h"

struct LogEntry {
  int category;
  int severity;
  int code;
  std::string text1;
  std::string text2;
};

// A device scan as the scan manager sees one: its start and end come as engine events.
class FakeDeviceScan : public AVScan {
 public:
  int Start(const ScanServices&) override { return kScanRefused; }
  void OnStarted() override {}
  void OnEnded(int) override {}
  void OnDetection(const Detection*, int) override {}
  bool HasListener() const override { return false; }
  int GetKind() const override { return kKindDeviceFiles; }
  int SetListener(AVScanEvent*) override { return kScanRefused; }
  int RemoveListener(AVScanEvent*) override { return kScanRefused; }
  int Stop() override { return kScanRefused; }
  void GetProgress(ScanProgress*) override {}
  bool IsActive() const override { return false; }
};

class ListDevice : public ServiceDevice {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file detection as the engine reports it.
  static Detection FileDetection(const std::u16string& path, const std::u16string& name, int infectionType,
                                 int actionResult);
  // A message detection with a reference naming message number `message`; an attachment
  // name makes it the second message kind.
  static MessageScanEvent MessageEvent(int message, const std::u16string& subject, const std::u16string& name,
                                       int actionResult, const std::u16string& attachment = u"");
  static Detection MessageDetection(int message, const std::u16string& subject, const std::u16string& name,
                                    int actionResult, const std::u16string& attachment = u"");
  // Writes a small file on the device.
  void WriteFile(const std::u16string& path);
  // Every entry of the history log, newest first.
  std::vector<LogEntry> Entries();
  // Handles what the thread's queue holds.
  static void Pump();
  static std::string Utf8(const WCHAR* text);
  // The text of a list row's column.
  static std::string RowText(HWND list, int row, int column);

  HMODULE res_ = nullptr;
  HistoryLog* log_ = nullptr;
  FakeMessageScanner messages_;
  ScanManager scans_;
};
