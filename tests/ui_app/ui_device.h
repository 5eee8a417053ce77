// The shared piece of the user-interface module and main-window tests: a device of the
// test's own with the built resource libraries in \windows and the application module
// initialised on it, optionally with the service hub running, and readers of the harness.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/av_server.h"
#include "service_device.h"

// The built file's bytes (out/quenres/NAME).
std::vector<uint8_t> UiBuiltLibrary(const std::string& name);
// Lines of the harness dump holding text, in order.
std::vector<std::string> UiDumpLines(const std::string& text);
// Serves the thread's queue until it is empty.
void UiPumpAll();

class UiDevice : public ServiceDevice {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Stores a built library as \windows\NAME.
  void Install(const std::string& name);
  void Uninstall(const std::string& name);
  // Starts the hub over defaults of the test's own and makes the module its client.
  void StartHub(const std::vector<std::pair<const char*, int>>& defaults = {});
  bool hubStarted_ = false;
};
