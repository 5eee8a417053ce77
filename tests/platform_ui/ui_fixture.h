// Shared pieces of the user-interface platform tests: a device of the test's own, a window
// class that records the messages it gets, and a pump.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnzplat/clock.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/window.h"

// One line per message a recording window got: "<tag> <message name>[ <detail>]".
std::vector<std::string>& UiLog();
// Registers the recording class "UiRec" once; the title of a window is its tag.
void UiRegisterRecorder();
HWND UiMakeRecorder(const char16_t* tag, DWORD style, HWND parent, int id = 0);
// Serves the queue until it is empty.
void UiPump();
// The messages the log got for tag, in order.
std::vector<std::string> UiLogOf(const std::string& tag);

// Compiles a resource source, stores it on the device as \windows\NAME.dll and loads it as
// a data file.
HMODULE UiLoadLibrary(const std::string& name, const std::string& source);
// Writes bytes to a device file (its folder made first).
void UiPutFile(const std::u16string& path, const std::vector<uint8_t>& bytes);

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;
};
