// Putting a real kvorn on a test device: the default signatures copied in, and kvorn started
// until one stays up.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "kvorn_channel.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "run_program.h"

namespace qnztest {

// Copies the built default signature base into the device folder's krt.fs (gtest assertions).
inline void CopyDefaultSignatures(const std::string& deviceDir) {
  const std::string sdb = OutDir() + "/engine/krt.sdb";
  const std::string fs = deviceDir + "/fs/krt.fs";
  ASSERT_EQ(system(("mkdir -p '" + fs + "' && cp '" + sdb + "' '" + fs + "/'").c_str()), 0);
}

// Starts kvorn on the device and answers once one serves, its pid in *pid (gtest assertions:
// check HasFatalFailure after). Right after a stop the old server's channel objects can still
// be open; a kvorn started then takes them for another server's and ends, so start again.
inline void SpawnKvorn(const std::string& deviceDir, long* pid) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 5; ++attempt) {
    *pid = PlatDeviceSpawn(deviceDir.c_str(), "kvorn.exe", nullptr);
    ASSERT_GT(*pid, 0);
    for (int i = 0; i < 1000 && !KvornChannelExists(); ++i) std::this_thread::sleep_for(10ms);
    DWORD code = 0;
    if (KvornChannelExists() && PlatDeviceWait(*pid, 300, &code) == 1) return;
    std::this_thread::sleep_for(100ms);
  }
  FAIL() << "no kvorn stayed up";
}

// The default signatures copied into the device and a kvorn serving it, its pid in *pid
// (gtest assertions).
inline void ServeWithKvorn(const std::string& deviceDir, long* pid) {
  CopyDefaultSignatures(deviceDir);
  if (::testing::Test::HasFatalFailure()) return;
  SpawnKvorn(deviceDir, pid);
}

// A fresh temporary device named after `prefix`, attached, with the default signatures and a
// kvorn serving it: the folder in *dir, kvorn's pid in *pid (gtest assertions).
inline void StartKvornDevice(const char* prefix, std::string* dir, long* pid) {
  char path[512];
  ASSERT_EQ(PlatDeviceCreateTemp(prefix, nullptr, path, sizeof path), 0);
  *dir = path;
  ASSERT_EQ(PlatAttachDevice(path), 0);
  ServeWithKvorn(*dir, pid);
}

}  // namespace qnztest
