// Scratch device for the common library's tests: a fresh device folder per test, the
// library initialised on it, and small helpers to look at its files from the host.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include "../support/scratch_device.h"
#include "cmn_internal.h"

inline std::string CmnTestScratchRoot() { return qnztest::ScratchRoot(); }

class CmnDeviceTest : public ::testing::Test, public qnztest::HostFiles {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    device_ = CmnTestScratchRoot() + "/common-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + name;
    std::string cmd = "rm -rf '" + device_ + "' && mkdir -p '" + device_ + "/fs/Windows' '" + device_ + "/fs/Temp'";
    ASSERT_EQ(0, system(cmd.c_str()));
    ASSERT_EQ(0, PlatAttachDevice(device_.c_str()));
    ASSERT_EQ(0, CmnInit());
  }
  void TearDown() override {
    CmnTerm();
    std::string cmd = "rm -rf '" + device_ + "'";
    if (!HasFailure()) (void)!system(cmd.c_str());
  }
  void MakeHostDir(const std::string& rel) const {
    std::string cmd = "mkdir -p '" + Host(rel) + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  // Sets the install folder the placeholders expand under.
  void SetInstallDir(const std::u16string& dir) {
    HKEY key = CmnOpenProductKey();
    ASSERT_NE(nullptr, key);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                                            (DWORD)((dir.size() + 1) * 2)));
    RegCloseKey(key);
  }
};

// ASCII test texts between the two widths.
inline std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline std::string A(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += (char)*s;
  return out;
}

// The library initialised, no device needed.
class CmnLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, CmnInit()); }
  void TearDown() override { CmnTerm(); }
};
