// The user interface as the service sees it: brings the module, the resource library, the
// hub client and the main window up, pumps the service's window messages through the
// module's filters, and takes it all down again.
#pragma once
#include "core/quen_ui.h"
#include "qnzplat/types.h"

class QuenUI : public QuenUIInterface {
 public:
  // ownTable: the program's own resource image (text 554, the version record), given to the
  // program's module before anything is shown; null when the program has none.
  explicit QuenUI(const void* ownTable = nullptr, DWORD ownTableSize = 0)
      : ownTable_(ownTable), ownTableSize_(ownTableSize) {}

  // Non-zero when the user interface is up (also when no main window could be made); zero
  // when the resource library is missing (after telling the user).
  int InitInstance(HINSTANCE instance) override;
  // The module's own message loop; the service pumps through ProcessMessage instead.
  int Run() override;
  // Always non-zero: the message was filtered or dispatched here.
  int ProcessMessage(MSG* msg) override;
  void ExitInstance() override;
  void ActivateRunningInstance() override { FindAndActivate(); }

  // Sends the running instance's main window the request to show its home page; false
  // (and nothing sent) when there is none.
  static bool FindAndActivate();

 private:
  const void* ownTable_;
  DWORD ownTableSize_;
};
