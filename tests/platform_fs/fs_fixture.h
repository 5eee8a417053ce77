// A bare device for one test (DEVICE/fs only) and small helpers around the file calls.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "qnzplat/platform.h"
#include "qnzplat/fsd.h"

namespace fstest {

// Makes a unique device folder under $QNZ_TEST_TMP and attaches this process to it.
std::string MakeDevice(const char* tag);
std::string ScratchDir(const char* tag);
std::u16string W(const std::string& s);
std::string Narrow(const std::u16string& s);
// Whole-file helpers through the platform's own calls.
bool PutFile(const std::u16string& path, const std::string& data);
bool GetFile(const std::u16string& path, std::string* data);
std::string ReadHost(const std::string& path);
// Names a search yields, in order.
std::vector<std::string> List(const std::u16string& pattern, std::vector<DWORD>* attrs = nullptr);
// Where the built programs and libraries are.
std::string OutDir();
// Registers a filter library for a volume ("\\" the root).
void RegisterFilter(const std::u16string& volume, const std::u16string& library);

// Starts a built program of the output folder (stdout into *stdoutFd when given) and
// waits for one: its exit code, or 128 + the signal that ended it.
pid_t Spawn(const std::vector<std::string>& args, int* stdoutFd = nullptr, const char* program = "platfs_helper");
int Wait(pid_t pid);

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string dev_;
  std::string fs_;  // DEVICE/fs
};

}  // namespace fstest
