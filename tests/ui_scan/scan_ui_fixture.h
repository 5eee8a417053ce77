// The scan dialogs' test device: one device for the suite with kvorn serving the default
// signatures, the built resource library in \windows and a storage card; per test the hub
// with its engine controller in this process, the application module attached to it, and a
// loop that serves the hub's mailbox and the window messages as QNZServer's main loop does.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/av_server.h"
#include "oqnz_common.h"

struct LoggedEntry {
  int category;
  int severity;
  int code;
  std::string text1;
  std::string text2;
};

class ScanUiDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Host path of a device path ("\Storage Card\x" lies in the card's folder).
  static std::string HostPath(const std::string& devicePath);
  static void WriteHostFile(const std::string& devicePath, const std::string& bytes);
  static bool Exists(const std::string& devicePath);
  // Serves the mailbox and the window messages until done() holds; false after timeoutMs.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000);
  // Serves for a while without a condition.
  void PumpFor(int ms);
  // Every history entry, newest first.
  std::vector<LoggedEntry> History();
  // fScanVolume under the product key; -1 when missing.
  static int ScanVolume();
  ScanManager* scans() { return scans_.object(); }

  static std::string dir_;
  static long kvorn_;
  CmnApi api_{};
  HubRef hub_;
  ComponentRef<ScanManager> scans_;
  ComponentRef<HistoryLog> history_;
  HANDLE mailbox_ = nullptr;
};

// The card the tests put their files on, and the infected file on it.
extern const char kCardName[];
extern const char kCardInfected[];
