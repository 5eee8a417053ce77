// The on-access event listener: binds the filter library, holds its event server, drains
// the event ring when its event fires (a refused file becomes a history entry and a rescan
// with the user's automatic action; filter faults become history entries), and tells the
// change monitor whether a volume is watched. Main thread only.
#pragma once
#include "include/oqnzfsd.h"
#include "qnzplat/platform.h"

class AVFileScan;
class ScanManager;
class HistoryLog;

class OnAccessVolumeChecker {
 public:
  virtual ~OnAccessVolumeChecker() = default;
  // Non-zero when the volume (a path's first component) is watched by the filter.
  virtual int IsCovered(const WCHAR* volume) = 0;
};

class OnAccessEventListener : public OnAccessVolumeChecker {
 public:
  OnAccessEventListener() = default;
  ~OnAccessEventListener() override;
  OnAccessEventListener(const OnAccessEventListener&) = delete;
  OnAccessEventListener& operator=(const OnAccessEventListener&) = delete;

  // Loads the filter, takes its server instance (the filter then leaves this process's file
  // accesses alone and posts records) and makes the rescan object. False on any failure.
  bool Bind();
  // The ring's data event; owned by the caller once taken (null when not bound).
  HANDLE TakeEventHandle();
  // Drains the ring. autoAction is ScanAutoAction (0 when it could not be read); history
  // may be null (no entries), scans too (no rescans).
  void OnFilterEvent(ScanManager* scans, HistoryLog* history, int autoAction);
  int IsCovered(const WCHAR* volume) override;
  // Frees the rescan object, releases the server instance and unloads the filter.
  void Release();
  bool bound() const { return server_ != nullptr; }

 private:
  HMODULE library_ = nullptr;
  PFN_FSHGetServerInstance get_ = nullptr;
  PFN_FSHReleaseServerInstance release_ = nullptr;
  HANDLE event_ = nullptr;
  FSHookEventServer* server_ = nullptr;
  AVFileScan* rescan_ = nullptr;
};
