// The service process's main object: single instance and command-line hand-over, the
// start-up order, the wait on the service's events with window input, and shutdown.
#pragma once
#include "core/quen_ui.h"
#include "core/wait_set.h"
#include "onaccess/onaccess_listener.h"

class ServerLoop {
 public:
  explicit ServerLoop(QuenUIInterface* ui) : ui_(ui) {}
  ~ServerLoop();
  ServerLoop(const ServerLoop&) = delete;
  ServerLoop& operator=(const ServerLoop&) = delete;

  // 1 when this is the first instance and every start-up step succeeded, else 0. A failure
  // after the hub started tears down what was started.
  int Start(HINSTANCE instance, const WCHAR* commandLine);
  // 0 an entry ran, 1 timed out, 2 nothing ran.
  int WaitOnce(int timeoutSeconds) { return waitSet_.Wait(timeoutSeconds); }
  bool HasClients() const;
  // Idempotent: tears down what Start set up.
  void Shutdown();
  void PumpMessages();

  // Second instance: sets the named event of a keyword; anything else does nothing.
  static void SignalRunningInstance(const WCHAR* argument);

 private:
  static void OnWaitEntry(void* context, int type);
  static void OnFilterEntry(void* context, int type);
  bool OpenNamedEvents();
  bool CreateEngineEvent();
  bool AddNamedEntries();
  bool StartScheduler();
  bool RegisterNetConnectNotification();
  bool StartOnAccess();

  QuenUIInterface* ui_;
  HANDLE notification_ = nullptr;
  WaitSet waitSet_;
  WaitEntry close_, afterSync_, afterWakeup_, netConnect_, input_, mailbox_, filter_;
  OnAccessEventListener onAccess_;
  bool hubStarted_ = false;
  bool uiStarted_ = false;
};
