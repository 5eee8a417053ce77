// What the service calls of the user interface. The product's is QuenUI (ui/app); HeadlessUI
// stands in for it in the service's test builds: a hidden main window and one built-in
// client that keeps the process alive until asked to close.
#pragma once
#include "core/av_client.h"
#include "qnzplat/window.h"

class QuenUIInterface {
 public:
  virtual ~QuenUIInterface() = default;
  // Zero ends start-up.
  virtual int InitInstance(HINSTANCE instance) = 0;
  virtual int Run() = 0;
  // Non-zero: the message was consumed.
  virtual int ProcessMessage(MSG* msg) = 0;
  virtual void ExitInstance() = 0;
  // In a second instance started without an argument.
  virtual void ActivateRunningInstance() = 0;
};

class HeadlessClient : public AVClient {
 public:
  int QueryClose(int reason) override;
  void CloseCancelled() override;
  void Close() override;
  bool registered = false;
};

// The user interface of this build of the program, living as long as the process; null when
// there is none. The product links QuenUI; test builds link their own.
QuenUIInterface* ServiceUserInterface();

class HeadlessUI : public QuenUIInterface {
 public:
  int InitInstance(HINSTANCE instance) override;
  int Run() override { return 0; }
  int ProcessMessage(MSG*) override { return 0; }
  void ExitInstance() override;
  void ActivateRunningInstance() override;

 private:
  HWND window_ = nullptr;
  HeadlessClient client_;
};
