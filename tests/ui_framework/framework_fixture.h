// The shared piece of the framework tests: a device of the test's own with QuenRes in
// \windows loaded as the module's resource instance (as the user interface does), the bold
// label class registered, a pump, and resource libraries built from a source for the
// cases QuenRes does not hold.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/platform.h"
#include "qnzplat/window.h"
#include "ui/classlib/module.h"

// Serves the calling thread's queue until it is empty.
void FwPump();
// The window's rectangle in its parent's client coordinates (a child) or on the screen.
RECT FwRectOf(HWND hwnd);
// The control's text.
std::string FwText(HWND hwnd);

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Compiles source, stores it as \windows\NAME.dll and loads it as a data file.
  HMODULE LoadSource(const std::string& name, const std::string& source);
  // The built QuenRes stored under another name and loaded: a second library handle.
  HMODULE LoadQuenResCopy(const std::string& name);

  std::unique_ptr<CComModule> module_;
  HMODULE quenres_ = nullptr;
  std::string dir_;
};
