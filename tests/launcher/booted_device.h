// Test fixture of the launcher: a device made as the device tool makes one, booted and halted
// through the device tool, with the test process attached to read its registry and lists.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "qnzplat/platform.h"

class BootedDevice : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the device tool with args (DIR stands for the device); answers its output, the
  // exit code in *code when given.
  std::string Tool(const std::string& args, int* code = nullptr) const;
  void Boot();
  // Image name (lower case) -> pid of the device's live programs.
  std::map<std::string, long> Programs() const;
  long Pid(const std::string& image) const;
  // Waits until pred holds; false after timeoutMs.
  static bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
  // Waits until kvorn and QNZServer run and the service has started.
  bool WaitResident(int timeoutMs = 30000) const;
  std::string Log(const char* name) const;
  std::string HostPath(const std::string& devicePath) const;
  void WriteHostFile(const std::string& devicePath, const std::string& data) const;
  bool HostExists(const std::string& devicePath) const;
  std::string ReadHostFile(const std::string& devicePath) const;
  // The product key's values.
  void SetRaw(const char16_t* name, const std::string& bytes) const;
  void SetDword(const char16_t* name, DWORD v) const;
  void SetText(const char16_t* name, const char16_t* text) const;
  void DeleteValue(const char16_t* name) const;
  bool HasValue(const char16_t* name) const;
  long Dword(const char16_t* name) const;  // -1 when missing
  std::string dir_;
};
