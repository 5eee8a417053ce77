// kvorn as a real process on a scratch device, driven by krtprobe processes and by this
// test's own channel ends over the device's named objects.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_program.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/kernel.h"
#include "channel/channel.h"
#include "server/server_limits.h"
#include "../support/kvorn_channel.h"

namespace {

using namespace std::chrono_literals;

struct ProbeResult {
  int exitCode = -1;
  std::string output;
};

using qnztest::OutDir;

// One device for the suite (this process stays attached to it); every test ends with no
// program running on it and no channel objects left.
class KvornProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("kvorn", nullptr, dir, sizeof dir), 0);
    dir_ = dir;
    ASSERT_EQ(PlatAttachDevice(dir), 0);
    // Short server waits, so a silent client costs the tests little time.
    setenv(KRT_CLIENT_TIMEOUT_ENV, "300", 1);
  }
  void TearDown() override {
    PlatDeviceStopAll(dir_.c_str());
    for (int i = 0; i < 500 && ChannelExists(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(ChannelExists()) << "a killed kvorn left its channel objects";
  }

  // Starts kvorn and waits until its channel objects exist.
  long StartKvorn() {
    const long pid = PlatDeviceSpawn(dir_.c_str(), "kvorn.exe", nullptr);
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 500 && !ChannelExists(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ChannelExists()) << "kvorn never created its channel";
    return pid;
  }
  static bool ChannelExists() { return qnztest::KvornChannelExists(); }

  // Runs krtprobe on the device and collects what it prints.
  ProbeResult Probe(const std::string& args) {
    const std::string cmd = "QNZ_DEVICE='" + dir_ + "' '" + OutDir() + "/krtprobe' " + args + " 2>&1";
    ProbeResult r;
    r.exitCode = qnztest::RunCollect(cmd, &r.output);
    return r;
  }

  // The exit code of a started program, or -1 when it still runs after ms.
  static int ExitWithin(long pid, int ms) {
    DWORD code = 0;
    return PlatDeviceWait(pid, ms, &code) == 0 ? (int)code : -1;
  }

  static std::string HostPath(const char* deviceRelative) { return dir_ + "/fs/" + deviceRelative; }

  // krtprobe started on the device without a shell, so the test can kill it.
  pid_t SpawnProbe(const std::vector<std::string>& args) {
    const std::string program = OutDir() + "/krtprobe";
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("QNZ_DEVICE", dir_.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  // The kvorn started while it exists waits for its clients as long as a device's does.
  struct FullServerWait {
    FullServerWait() { unsetenv(KRT_CLIENT_TIMEOUT_ENV); }
    ~FullServerWait() { setenv(KRT_CLIENT_TIMEOUT_ENV, "300", 1); }
  };

  static std::string dir_;
};

std::string KvornProcessTest::dir_;

const char kInfoFrame[] = "frame 268 0c00000000000000";

TEST_F(KvornProcessTest, SecondKvornExitsZeroWithoutTouchingTheEngineFiles) {
  mkdir(HostPath("krt.fs").c_str(), 0755);
  const std::string cfg = HostPath("krt.fs/krt.cfg");
  FILE* f = fopen(cfg.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("[default]\r\nScanEnable=1\r\n", f);
  fclose(f);
  StartKvorn();
  // The channel is there before the engine's set-up, which may still write krt.cfg: the
  // file is looked at once the first kvorn answers.
  const ProbeResult ready = Probe("11");
  ASSERT_EQ(ready.exitCode, 0) << ready.output;
  struct stat before {};
  ASSERT_EQ(stat(cfg.c_str(), &before), 0);
  DWORD code = 99;
  ASSERT_EQ(PlatDeviceRun(dir_.c_str(), "kvorn.exe", nullptr, 5000, &code), 0) << "the second kvorn must end";
  EXPECT_EQ(code, 0u);
  struct stat after {};
  ASSERT_EQ(stat(cfg.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
  const ProbeResult r = Probe("11");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(kInfoFrame), std::string::npos) << "the first kvorn still serves";
  remove(cfg.c_str());
}

// Codes outside the table and frames too short for a code get no reply, and the next
// client is served: the unanswered client's read fails and it releases the channel.
TEST_F(KvornProcessTest, UnansweredRequestsLeaveTheChannelUsable) {
  StartKvorn();
  for (const char* args : {"2", "4 1 2 3", "0x7ffffffe", "--hex ''", "--hex 0b", "--hex 0b0000"}) {
    const ProbeResult r = Probe(std::string("--timeout 5000 ") + args);
    EXPECT_EQ(r.exitCode, 3) << args << ": " << r.output;
    EXPECT_EQ(r.output, "no reply\n") << args;
    const ProbeResult next = Probe("--timeout 5000 11");
    EXPECT_EQ(next.exitCode, 0) << "after " << args << ": " << next.output;
  }
}

TEST_F(KvornProcessTest, StopRequestRepliesAndKvornExits) {
  const long pid = StartKvorn();
  const ProbeResult r = Probe("13");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "frame 12 0e0000000000000000000000\n");
  EXPECT_EQ(ExitWithin(pid, 5000), 0);
  EXPECT_FALSE(ChannelExists()) << "the channel objects go with kvorn";
}

TEST_F(KvornProcessTest, StopEventEndsAWaitingKvornAtOnce) {
  const long pid = StartKvorn();
  std::u16string name;
  for (const char* p = KVORN_STOP_EVENT_NAME; *p; ++p) name += (char16_t)*p;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(stop, nullptr);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetEvent(stop));
  EXPECT_EQ(ExitWithin(pid, 5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  CloseHandle(stop);
  // Everything it held went with the process: a new kvorn starts and serves.
  StartKvorn();
  EXPECT_EQ(Probe("11").exitCode, 0);
}

// A client that dies holding the channel mid-request (in the middle of its request body,
// while the server waits for a call-back answer, or after sending a whole request) frees
// the channel within about a second, with the server's full 30 s wait for a live client.
TEST_F(KvornProcessTest, ClientDyingMidRequestFreesTheChannelWithinASecond) {
  const FullServerWait full;
  StartKvorn();
  for (const char* args : {"--exit-after-send --raw 100000000b00", "--exit-after-send --raw ''",
                           "--exit-on-callback 3 -1", "--exit-on-callback 1 4096 7",
                           "--exit-after-send 9 1 7 7 s:\\nothing.txt", "--exit-after-reply 11"}) {
    Probe(args);
    const auto start = std::chrono::steady_clock::now();
    const ProbeResult next = Probe("--timeout 5000 11");
    EXPECT_EQ(next.exitCode, 0) << "after " << args << ": " << next.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << args;
  }
}

// A client that dies holding the channel's lock (as one killed inside any channel
// operation does) does not stop the server or the next client.
TEST_F(KvornProcessTest, ClientDyingWithTheLockHeldFreesIt) {
  StartKvorn();
  for (int i = 0; i < 3; ++i) {
    const ProbeResult holder = Probe("--exit-holding-lock 11");
    ASSERT_EQ(holder.exitCode, 0) << holder.output;
    const auto start = std::chrono::steady_clock::now();
    const ProbeResult next = Probe("--timeout 5000 11");
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

// Fifty clients killed at random moments of their requests (engine information, and scans
// whose object the client serves through call-backs): each time the next request is
// answered within a few seconds, so no kill leaves a lock or a claim taken.
TEST_F(KvornProcessTest, ClientsKilledAtRandomMomentsNeverWedgeTheServer) {
  const FullServerWait full;
  const std::string object = dir_ + "/kill-object.bin";
  FILE* f = fopen(object.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string bytes(64 * 1024, 'k');
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  StartKvorn();
  std::mt19937 random(12345);
  for (int i = 0; i < 50; ++i) {
    const std::vector<std::string> args =
        i % 2 ? std::vector<std::string>{"--repeat", "100000", "11"}
              : std::vector<std::string>{"--repeat", "1000", "--file", object, "1", "65536", "7"};
    const pid_t pid = SpawnProbe(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 40000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const auto start = std::chrono::steady_clock::now();
    const ProbeResult next = Probe("--timeout 10000 11");
    ASSERT_EQ(next.exitCode, 0) << "kill " << i << ": " << next.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "kill " << i;
  }
  remove(object.c_str());
}

// A client that got its reply and died before releasing leaves the channel claimed; the
// idle kvorn clears that claim after two of its waits.
TEST_F(KvornProcessTest, ClientDyingBeforeItsReleaseCostsTwoServerWaits) {
  StartKvorn();
  const ProbeResult dead = Probe("--exit-after-reply 11");
  ASSERT_EQ(dead.exitCode, 0) << dead.output;
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult next = Probe("--timeout 5000 11");
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The largest replies that still fit buffer A, and the first that do not, cross from this
// process's server end to a krtprobe process whole.
TEST_F(KvornProcessTest, RepliesAroundTheBufferSizeCrossProcessesWhole) {
  ShmChannelConfig* config = ShmServerOpen(nullptr);
  ASSERT_NE(config, nullptr) << "no kvorn runs on this device, so the objects are free";
  for (uint32_t size : {4070u, 4074u, 9000u}) {
    std::string result;
    std::thread server([&] {
      ShmConnection* c = ShmServerAcceptClient(config);
      if (!c) return;
      uint8_t* request = nullptr;
      uint32_t n = 0;
      if (IpcReceiveMessage(nullptr, c, &request, &n) == 0) {
        IpcFree(c, request);
        std::vector<uint8_t> reply(size);
        for (uint32_t i = 0; i < size; ++i) reply[i] = (uint8_t)(i % 251);
        const IpcPiece piece{reply.data(), size};
        IpcSendMessage(nullptr, c, &piece, 1);
      }
      ShmClose(c);
    });
    const ProbeResult r = Probe("--timeout 5000 11");
    server.join();
    std::string expected = "frame " + std::to_string(size) + " ";
    char hex[3];
    for (uint32_t i = 0; i < size; ++i) {
      snprintf(hex, sizeof hex, "%02x", (unsigned)(i % 251));
      expected += hex;
    }
    EXPECT_EQ(r.exitCode, 0) << size;
    EXPECT_EQ(r.output, expected + "\n") << size;
  }
  ShmServerClose(config);
}

// krtprobe serves the object behind a scan from a host file: reads answer the count and the
// bytes, writes answer the byte count, a set-size truncates.
TEST_F(KvornProcessTest, ProbeAnswersCallbacksFromAHostFile) {
  const std::string file = dir_ + "/object.bin";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("0123456789abcdef", f);
  fclose(f);
  ShmChannelConfig* config = ShmServerOpen(nullptr);
  ASSERT_NE(config, nullptr);
  std::vector<std::vector<uint8_t>> answers;
  std::thread server([&] {
    ShmConnection* c = ShmServerAcceptClient(config);
    if (!c) return;
    uint8_t* p = nullptr;
    uint32_t n = 0;
    if (IpcReceiveMessage(nullptr, c, &p, &n) == 0) IpcFree(c, p);
    const std::vector<std::vector<uint8_t>> callbacks = {
        {103, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0},               // read 6 at 4
        {103, 0, 0, 0, 14, 0, 0, 0, 8, 0, 0, 0},              // read 8 at 14: 2 remain
        {102, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 'X', 'Y', 'Z'},  // write 3 at 1
        {101, 0, 0, 0, 10, 0, 0, 0},                          // size 10
    };
    for (const auto& cb : callbacks) {
      uint8_t* a = nullptr;
      uint32_t an = 0;
      if (IpcTransactOne(nullptr, c, cb.data(), (uint32_t)cb.size(), nullptr, -1, &an, &a) != 0) break;
      answers.emplace_back(a, a + an);
      IpcFree(c, a);
    }
    const uint8_t reply[16] = {2};
    const IpcPiece piece{reply, sizeof reply};
    IpcSendMessage(nullptr, c, &piece, 1);
    ShmClose(c);
  });
  const ProbeResult r = Probe("--timeout 5000 --file '" + file + "' 1 16 7");
  server.join();
  ShmServerClose(config);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(answers.size(), 4u) << r.output;
  const auto text = [](const std::vector<uint8_t>& a) { return std::string(a.begin() + 8, a.end()); };
  EXPECT_EQ(IpcGetI32(answers[0].data()), 6);
  EXPECT_EQ(text(answers[0]), "456789");
  EXPECT_EQ(IpcGetI32(answers[1].data()), 2);
  EXPECT_EQ(text(answers[1]), "ef");
  EXPECT_EQ(answers[2], std::vector<uint8_t>({3, 0, 0, 0, 0, 0, 0, 0})) << "a write answers its byte count";
  EXPECT_EQ(answers[3], std::vector<uint8_t>(8, 0));
  char content[32] = {0};
  f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fread(content, 1, sizeof content, f), 10u);
  fclose(f);
  EXPECT_STREQ(content, "0XYZ456789");
  remove(file.c_str());
  // The probe printed the four call-backs and the reply.
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 5);
}

}  // namespace
