// The scan manager: starts scan objects, routes the engine and message-scanner events of the
// hub's mailbox to the scan they belong to and to up to five global listeners, fetches each
// detection once, and writes the history entries of detections. Main thread only.
#pragma once
#include "scan/detection.h"
#include "scan/message_scanner.h"
#include "scan/scan_limits.h"
#include "scan/scan_objects.h"

struct EngineController;
class HistoryLog;

class ScanManager {
 public:
  void Attach(EngineController* controller, MessageScanRequests* messages, HistoryLog* history) {
    services_ = ScanServices{controller, messages, history};
  }

  // The scan's Start, or 3 for a null scan.
  int StartScan(AVScan* scan);
  // 0, or 5 when the five slots are full.
  int Advise(AVScanEvent* listener);
  // 0 after clearing every slot holding it, 3 when none did.
  int Unadvise(AVScanEvent* listener);
  // True when the event is a scan event (taken here).
  bool OnEngineEvent(void* requester, int code, int value);
  // The history entry of a detection (none for a result of 7, reported only).
  void LogDetection(AVScan* scan, const Detection* detection, int actionResult);

  // 0, or -1 without a controller or on failure.
  int GetDatVersionText(WCHAR* buffer, int size);
  int GetEngineVersionText(WCHAR* buffer, int size);
  int GetUserInterfaceAction();
  int GetUserInterfaceVolume();
  int SetUserInterfaceAction(int value);
  int SetUserInterfaceVolume(int value);
  bool SetScanVolume(int value);
  bool SetOnAccessEnable(int value);
  bool GetLastScanTime(CmnTimeRecord* out);

  // The device scan that holds the active mark, or null.
  const AVScan* activeDeviceScan() const { return activeDevice_; }
  const Detection& currentDetection() const { return current_; }

 private:
  void Started(AVScan* scan, int kind);
  void Ended(AVScan* scan, int status, int kind);
  void OnDetection(AVScan* scan, int actionResult);
  void TellStarted(AVScan* scan);
  void TellEnded(AVScan* scan, int endCode);

  AVScanEvent* listeners_[kScanListenerSlots] = {};
  ScanServices services_{};
  Detection current_;
  MessageScanEvent messageEvent_{};
  // The device scan whose start was announced and whose final end is still to come. Only
  // that scan's end is announced: a pending request that another replaced ends to its own
  // object alone.
  AVScan* activeDevice_ = nullptr;
};
