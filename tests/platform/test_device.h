// Test fixture pieces: a fresh device per test, attached to the test process, and the
// helper program run on it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"

// Makes and attaches a fresh device named after the running test.
std::string MakeTestDevice();

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTestDevice(); }
  // Starts the helper program on the device with args; answers its pid.
  long Spawn(const std::vector<std::string>& args);
  // Waits for a spawned helper; answers its exit code (or -1 on time-out/error).
  long Wait(long pid, int timeoutMs = 30000);
  std::string dir_;
};

// A name unique to this test process, for named kernel objects.
std::u16string UniqueName(const char* tag);
