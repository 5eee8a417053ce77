// A scratch device with a real kvorn and the default signatures, for the engine client's
// tests: files on the device, kvorn started, stopped and killed, product settings.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "qnzplat/platform.h"

// The 68-byte standard anti-virus test file, put together where it is needed.
std::string StandardTestFile();
// Device path "\a\b" from "a/b" (leading backslash added).
std::u16string DevicePath(const std::string& relative);

class ClientDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  // A host file under the device's root ("My Documents/x.txt"); folders made as needed.
  static void WriteFile(const std::string& relative, const std::string& bytes);
  static std::string HostPath(const std::string& relative);
  // Starts kvorn and waits for its channel.
  void StartKvorn();
  // Ends kvorn with SIGKILL (no clean-up of its own) and waits until it is gone.
  void KillKvorn();
  static bool ChannelExists();
  // fOnAccessEnable: a value, or removed when value < 0.
  static void SetOnAccess(int value);
  static void SetScanVolume(int value);

  static std::string dir_;
  long pid_ = -1;
};
