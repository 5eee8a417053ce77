// The scan objects: a scan of one file or folder, of the whole device (an optional message
// phase, then the file phase), of one message, and the fixed requester of on-arrival message
// scans. Each turns itself into a request and hears of its start, end and detections from the
// scan manager. Main thread only; an object must outlive its request.
#pragma once
#include <stdint.h>

#include "scan/detection.h"
#include "scan/scan_limits.h"

struct EngineController;
class MessageScanRequests;
class HistoryLog;
class AVScan;

// What a scan object may use when it starts: handed over by the scan manager.
struct ScanServices {
  EngineController* controller;
  MessageScanRequests* messages;
  HistoryLog* history;
};

struct ScanProgress {
  int files;
  int folders;
  uint64_t bytes;
  WCHAR path[kScanPathUnits];
};

enum ScanKind { kKindFile = 1, kKindDeviceFiles = 2, kKindDeviceMessages = 3, kKindMessage = 4 };

// Answers of the scan operations.
enum ScanAnswer { kScanOk = 0, kScanPending = 1, kScanRefused = 3, kScanSlotsFull = 5 };

// Listener of one scan, or of every scan (a global listener of the scan manager).
class AVScanEvent {
 public:
  virtual ~AVScanEvent() = default;
  virtual void OnScanStarted(AVScan* /*scan*/) {}
  virtual void OnScanEnded(AVScan* /*scan*/, int /*endCode*/) {}
  virtual void OnDetection(AVScan* /*scan*/, const Detection* /*detection*/, int /*actionResult*/) {}
};

class AVScan {
 public:
  virtual ~AVScan() = default;
  // 0 requested, 3 refused (no event follows).
  virtual int Start(const ScanServices& services) = 0;
  virtual void OnStarted() = 0;
  virtual void OnEnded(int endCode) = 0;
  virtual void OnDetection(const Detection* detection, int actionResult) = 0;
  virtual bool HasListener() const = 0;
  void SetQuiet(int flag) { quiet_ = flag; }
  int IsQuiet() const { return quiet_; }
  void SetAutoAction(int value) { autoAction_ = value; }
  int GetAutoAction() const { return autoAction_; }
  void SetMode(int value) { mode_ = value; }
  int GetMode() const { return mode_; }
  virtual int GetKind() const = 0;
  // 0, or 3 when a listener is already set.
  virtual int SetListener(AVScanEvent* listener) = 0;
  // 0, or 3 when that is not the listener.
  virtual int RemoveListener(AVScanEvent* listener) = 0;
  virtual int Stop() = 0;
  virtual void GetProgress(ScanProgress* out) = 0;
  virtual bool IsActive() const = 0;
  int state() const { return state_; }

 protected:
  int quiet_ = 0;
  int autoAction_ = 0;
  int mode_ = 0;
  int state_ = 0;
};

// The listener part every requesting scan object shares.
class AVListenedScan : public AVScan {
 public:
  bool HasListener() const override { return listener_ != nullptr; }
  int SetListener(AVScanEvent* listener) override;
  int RemoveListener(AVScanEvent* listener) override;

 protected:
  AVScanEvent* listener_ = nullptr;
};

class AVFileScan : public AVListenedScan {
 public:
  // False, with no path kept, when the path does not fit (it is never cut: a shorter path
  // could name another file).
  bool SetPath(const WCHAR* path);
  // False when the path does not fit into size units.
  bool GetPath(WCHAR* buffer, int size) const;
  int Start(const ScanServices& services) override;
  void OnStarted() override;
  void OnEnded(int endCode) override;
  void OnDetection(const Detection* detection, int actionResult) override;
  int GetKind() const override { return kKindFile; }
  int Stop() override { return kScanRefused; }
  void GetProgress(ScanProgress* out) override;
  bool IsActive() const override { return state_ == 1; }

 private:
  WCHAR path_[kScanPathUnits] = {0};
  EngineController* controller_ = nullptr;
};

class AVDeviceScan : public AVListenedScan {
 public:
  int Start(const ScanServices& services) override;
  void OnStarted() override;
  void OnEnded(int endCode) override;
  void OnDetection(const Detection* detection, int actionResult) override;
  int GetKind() const override { return phase_; }
  int Stop() override;
  void GetProgress(ScanProgress* out) override;
  // Requested or running.
  bool IsActive() const override { return state_ == 1 || state_ == 2; }
  // The end code the scan reported to its listener (valid in state 3).
  int endCode() const { return endCode_; }

 private:
  int RequestFilePhase();
  void LogEnd(int endCode);

  EngineController* controller_ = nullptr;
  MessageScanRequests* messages_ = nullptr;
  HistoryLog* history_ = nullptr;
  uint8_t messageFirst_ = 0;
  uint8_t startReported_ = 0;
  int phase_ = kKindDeviceFiles;
  int endCode_ = 0;
};

class AVMessageScan : public AVListenedScan {
 public:
  // The message to scan: a reference as a detection keeps it, or its kMessageIdentityBytes
  // bytes.
  void SetMessage(const MessageRef& ref) { ref_ = ref; }
  void SetMessage(const uint8_t identity[kMessageIdentityBytes]);
  int Start(const ScanServices& services) override;
  void OnStarted() override;
  void OnEnded(int endCode) override;
  void OnDetection(const Detection* detection, int actionResult) override;
  int GetKind() const override { return kKindMessage; }
  int Stop() override { return kScanRefused; }
  void GetProgress(ScanProgress* out) override;
  bool IsActive() const override { return state_ == 1; }

 private:
  MessageRef ref_{};
  MessageScanRequests* messages_ = nullptr;
};

// The requester of on-arrival message scans: it cannot be started, stopped or listened to.
class AVRealTimeMsgScan : public AVScan {
 public:
  int Start(const ScanServices&) override { return kScanRefused; }
  void OnStarted() override {}
  void OnEnded(int) override {}
  void OnDetection(const Detection*, int) override {}
  bool HasListener() const override { return false; }
  int GetKind() const override { return kKindMessage; }
  int SetListener(AVScanEvent*) override { return kScanRefused; }
  int RemoveListener(AVScanEvent*) override { return kScanRefused; }
  int Stop() override { return kScanRefused; }
  void GetProgress(ScanProgress*) override {}
  bool IsActive() const override { return false; }
};
