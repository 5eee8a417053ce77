// Test fixture of the service: a fresh device per test with the common library bound and a
// sealed defaults file in the install folder, plus reading the service's log.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "oqnz_common.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"

class ServiceDevice : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the defaults file "\Program Files\Quendra Mobile\oqnzapp.cfg" with these items.
  void WriteDefaults(const std::vector<std::pair<const char*, int>>& items);
  // Host path of a device file.
  std::string HostPath(const std::string& devicePath) const;
  std::string ReadHostFile(const std::string& devicePath) const;
  // The service's log (DEVICE/log/qnzserver.log).
  std::string ServiceLog() const;
  // Waits until the service log holds text; false after timeoutMs.
  bool WaitForLog(const std::string& text, int timeoutMs = 15000) const;
  // Starts QNZServer (or another build of it) with args; answers its pid.
  long SpawnServer(const std::vector<std::string>& args, const char* program = "QNZServerHeadless.exe");
  // Waits for a program; answers its exit code, or -1 on time-out.
  long WaitProgram(long pid, int timeoutMs = 20000);
  std::string dir_;
  CmnApi api_{};
};
