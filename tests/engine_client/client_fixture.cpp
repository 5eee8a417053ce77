// The engine client's device fixture: device, signatures, kvorn and product settings.
#include "client_fixture.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../support/kvorn_channel.h"
#include "qnzplat/devtool.h"

using namespace std::chrono_literals;

// Gives tests a temporary device that the test process attaches to, with the signatures copied in
// before kvorn can start. The device folder is static and never cleared, so suites in one process
// share the device, its files and its registry values, while the server's pid belongs to a single
// test. A test calls StartKvorn itself; TearDown stops the device's processes but leaves the
// files.
std::string ClientDevice::dir_;

std::string StandardTestFile() { return qnztest::StandardTestFileBytes(); }

// The cast through unsigned char keeps bytes above 0x7F from being sign-extended. Each byte
// becomes one unit, so UTF-8 is not decoded.
std::u16string DevicePath(const std::string& relative) {
  std::u16string out = u"\\";
  for (char c : relative) out += c == '/' ? u'\\' : (char16_t)(unsigned char)c;
  return out;
}

void ClientDevice::SetUpTestSuite() {
  if (!dir_.empty()) return;
  char dir[512];
  ASSERT_EQ(PlatDeviceCreateTemp("client", nullptr, dir, sizeof dir), 0);
  dir_ = dir;
  ASSERT_EQ(PlatAttachDevice(dir), 0);
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string sdb = std::string(out ? out : ".") + "/engine/krt.sdb";
  const std::string cmd = "mkdir -p '" + HostPath("krt.fs") + "' && cp '" + sdb + "' '" + HostPath("krt.fs") + "/'";
  ASSERT_EQ(system(cmd.c_str()), 0) << "the default signatures are built into out/engine";
}

void ClientDevice::TearDownTestSuite() { PlatDeviceStopAll(dir_.c_str()); }

void ClientDevice::TearDown() {
  PlatDeviceStopAll(dir_.c_str());
  // Waits at most 500 x 10 ms = 5 s, so that the next test does not take the old channel for its
  // own server's.
  for (int i = 0; i < 500 && ChannelExists(); ++i) std::this_thread::sleep_for(10ms);
  pid_ = -1;
}

std::string ClientDevice::HostPath(const std::string& relative) { return dir_ + "/fs/" + relative; }

void ClientDevice::WriteFile(const std::string& relative, const std::string& bytes) {
  const std::string path = HostPath(relative);
  // HostPath puts "/fs/" in front, so rfind finds a slash. The quotes let "My Documents" through
  // the shell; a name must not hold a single quote.
  const std::string folder = path.substr(0, path.rfind('/'));
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  std::ofstream(path, std::ios::binary) << bytes;
}

bool ClientDevice::ChannelExists() { return qnztest::KvornChannelExists(); }

void ClientDevice::StartKvorn() {
  // Right after a kill the dead server's channel objects can still be open in this process
  // (the probe below opens them too); a kvorn started then finds them, takes them for another
  // server's and ends. Start again until one stays up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    pid_ = PlatDeviceSpawn(dir_.c_str(), "kvorn.exe", nullptr);
    ASSERT_GT(pid_, 0);
    for (int i = 0; i < 1000 && !ChannelExists(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ChannelExists()) << "kvorn never created its channel";
    DWORD code = 0;
    if (PlatDeviceWait(pid_, 300, &code) == 1) return;  // still serving
    std::this_thread::sleep_for(100ms);
  }
  FAIL() << "no kvorn stayed up";
}

void ClientDevice::KillKvorn() {
  ASSERT_GT(pid_, 0);
  kill((pid_t)pid_, SIGKILL);
  DWORD code = 0;
  // Reaps the process before pid_ is reset; a second call without a new StartKvorn stops at the
  // assertion above.
  PlatDeviceWait(pid_, 10000, &code);
  pid_ = -1;
}

namespace {
void SetProductDword(const char16_t* name, int value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\Quendra Mobile", 0, nullptr, 0, 0, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  // The result is not checked, because a value that is already missing is the wanted state.
  if (value < 0) {
    RegDeleteValueW(key, name);
  } else {
    const DWORD v = (DWORD)value;
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
  }
  RegFlushKey(key);
  RegCloseKey(key);
}
}  // namespace

void ClientDevice::SetOnAccess(int value) { SetProductDword(u"fOnAccessEnable", value); }
void ClientDevice::SetScanVolume(int value) { SetProductDword(u"fScanVolume", value); }
