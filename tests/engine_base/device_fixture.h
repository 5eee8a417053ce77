// The scratch device of the engine file tests (engine home \krt.fs), and host-side helpers.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "../support/scratch_device.h"
#include "qnzplat/platform.h"
#include "base/engine_limits.h"

// One device per test process (attaching again and again is not free), with the engine
// home emptied and the engine environment cleared before every test.
class EngineDeviceTest : public ::testing::Test, public qnztest::HostFiles {
 protected:
  static void SetUpTestSuite() {
    static std::atomic<int> serial{0};
    Dir() = qnztest::ScratchRoot() + "/engine-base-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    std::string cmd = "rm -rf '" + Dir() + "' && mkdir -p '" + Dir() + "/fs/Temp'";
    ASSERT_EQ(0, system(cmd.c_str()));
    ASSERT_EQ(0, PlatAttachDevice(Dir().c_str()));
  }
  static void TearDownTestSuite() { (void)!system(("rm -rf '" + Dir() + "'").c_str()); }
  static std::string& Dir() {
    static std::string dir;
    return dir;
  }
  void SetUp() override {
    device_ = Dir();
    std::string cmd = "rm -rf '" + device_ + "/fs/krt.fs' '" + device_ + "/fs/krt+fs' && mkdir -p '" + device_ +
                      "/fs/krt.fs'";
    ASSERT_EQ(0, system(cmd.c_str()));
    for (const char* name : {"ZD_HOME", "KRT_PGM_PAGESIZE", "KRT_PGM_PAGES", "KRT_PGM_SWAPPAGES"}) SetEnv(name, nullptr);
  }
  // Sets (or with null removes) a value of the engine environment.
  void SetEnv(const char* name, const char* value) {
    HKEY key = nullptr;
    std::u16string keyName = PlatUtf8ToWide(KRT_ENV_KEY);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(keyName.c_str()), 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    std::u16string n = PlatUtf8ToWide(name);
    if (value) {
      std::u16string v = PlatUtf8ToWide(value);
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, reinterpret_cast<LPCWSTR>(n.c_str()), 0, REG_SZ,
                                              reinterpret_cast<const BYTE*>(v.c_str()),
                                              static_cast<DWORD>((v.size() + 1) * 2)));
    } else {
      RegDeleteValueW(key, reinterpret_cast<LPCWSTR>(n.c_str()));
    }
    RegCloseKey(key);
  }
};
