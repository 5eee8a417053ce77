// A booted device whose QNZServer is driven through its automation socket: asking it, waiting
// on its window dump, and declining the scheduler's start-up prompts, for the UI tests on a
// booted device.
#pragma once
#include <stdlib.h>

#include <string>

#include "booted_device.h"
#include "qnzplat/uiharness.h"

class BootedServer : public BootedDevice {
 protected:
  void SetUp() override {
    setenv("QNZ_UI_AUTOMATION", "1", 1);
    BootedDevice::SetUp();
  }
  void TearDown() override {
    BootedDevice::TearDown();
    unsetenv("QNZ_UI_AUTOMATION");
  }
  // QNZServer's answer to one automation line, "(no answer)" when none came.
  std::string Ask(const std::string& line) {
    std::string reply;
    if (PlatUiRequest((DWORD)server_, line, &reply) != 0) return "(no answer)";
    return reply;
  }
  // Waits until the server's dump holds text.
  bool WaitDump(const std::string& text, int timeoutMs = 10000) {
    return WaitFor([&] { return Ask("dump").find(text) != std::string::npos; }, timeoutMs);
  }
  bool NoModal() { return Ask("modals").rfind("0", 0) == 0; }
  // The scheduler's start-up prompts are declined (one may follow another).
  void DeclinePrompts() {
    for (int i = 0; i < 20; ++i) {
      if (NoModal()) {
        Sleep(300);
        if (NoModal()) return;
      }
      Ask("answer msgbox no");
      Sleep(100);
    }
  }
  // Boots the device and waits for QNZServer's home window, the start-up prompts declined
  // (gtest assertions: check HasFatalFailure after).
  void Start(int homeWaitMs = 10000) {
    Boot();
    ASSERT_TRUE(WaitResident()) << Log("qnzserver");
    server_ = Pid("qnzserver.exe");
    ASSERT_TRUE(WaitDump("WVarnel \"Quendra\"", homeWaitMs)) << Ask("dump");
    DeclinePrompts();
  }
  long server_ = -1;
};
