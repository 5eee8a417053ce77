// The device host with real processes: a filter in the host sees every program's calls,
// its refusals reach them, a program killed with -9 gets its files closed, share modes hold
// between processes and concurrent first users start one host only.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "fs_fixture.h"

using namespace fstest;

namespace {

int RunHelper(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

class FsHost : public DeviceTest {
 protected:
  void SetUp() override {
    ::setenv("QNZ_FS_HOST", "1", 1);
    DeviceTest::SetUp();
  }
  void TearDown() override {
    EXPECT_EQ(PlatFsHostStop(), 0);
    EXPECT_EQ(PlatFsHostPid(), 0u);
    ::unsetenv("QNZ_FS_HOST");
  }
  std::string LogText() { return ReadHost(dev_ + "/log/fsfilter.log"); }
  bool LogHas(const std::vector<std::string>& parts) {
    std::istringstream in(LogText());
    for (std::string l; std::getline(in, l);) {
      bool all = true;
      for (const auto& p : parts) all = all && l.find(p) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  bool WaitForLog(const std::vector<std::string>& parts, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (LogHas(parts)) return true;
      ::usleep(10000);
    }
    return LogHas(parts);
  }
};

TEST_F(FsHost, ADeniedNameFailsWithError5InAnotherProcess) {
  RegisterFilter(u"\\", u"fstestdeny.dll");
  EXPECT_EQ(RunHelper({"open", "\\denied.txt", "80000000", "4"}), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunHelper({"open", "\\allowed.txt", "80000000", "4"}), 0);
  EXPECT_EQ(RunHelper({"move", "\\allowed.txt", "\\denied.txt"}), 0) << "the deny filter judges the source";
  EXPECT_EQ(RunHelper({"move", "\\denied.txt", "\\again.txt"}), ERROR_ACCESS_DENIED);
  EXPECT_NE(PlatFsHostPid(), 0u) << "the first program started the host";
}

TEST_F(FsHost, AnotherProgramsWriteAndCloseReachTheFilterInTheHost) {
  RegisterFilter(u"\\", u"fstestlog.dll");
  pid_t pid = Spawn({"write", "\\w.txt", "hello"});
  ASSERT_EQ(Wait(pid), 0);
  std::string who = "pid=" + std::to_string(pid);
  EXPECT_TRUE(LogHas({"log \\ CreateFileW", who, "\\w.txt", "proc=" + std::to_string(pid)})) << LogText();
  EXPECT_TRUE(LogHas({"log \\ WriteFileWithSeek", who, "\\w.txt n=5"})) << LogText();
  EXPECT_TRUE(LogHas({"log \\ CloseFile", who, "\\w.txt size=5 written=5"})) << LogText();
  // This process reads through the descriptor the host handed out.
  std::string got;
  ASSERT_TRUE(GetFile(u"\\W.TXT", &got));
  EXPECT_EQ(got, "hello");
  // A filter in the host calls the platform from inside its entry point.
  ASSERT_EQ(RunHelper({"write", "\\reenter.txt", "r"}), 0);
  ASSERT_TRUE(GetFile(u"\\reenter.side", &got));
  EXPECT_EQ(got, "side");
}

TEST_F(FsHost, AProgramKilledWhileHoldingAFileGetsItsCloseFile) {
  RegisterFilter(u"\\", u"fstestlog.dll");
  int out = -1;
  pid_t pid = Spawn({"hold", "\\held.txt"}, &out);
  ASSERT_GT(pid, 0);
  char buf[16] = {0};
  ASSERT_GT(::read(out, buf, sizeof buf - 1), 0);
  ASSERT_EQ(std::string(buf), "holding\n");
  ::close(out);
  // Share modes and the delete rule hold against another process's open handle.
  HANDLE h = CreateFileW(u"\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(u"\\held.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  std::string who = "pid=" + std::to_string(pid);
  EXPECT_FALSE(LogHas({"CloseFile", "\\held.txt"}));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);
  EXPECT_TRUE(WaitForLog({"log \\ CloseFile", who, "\\held.txt size=4 written=4"}, 5000)) << LogText();
  EXPECT_TRUE(DeleteFileW(u"\\held.txt")) << GetLastError();
}

// A program's close of a handle that only read does not wait for the host, yet another
// program that opens the file right after it was closed never meets the handle's sharing.
TEST_F(FsHost, AFileClosedByAnotherProgramCanBeOpenedAtOnce) {
  const int rounds = 2000;
  ASSERT_TRUE(PutFile(u"\\handoff.txt", "shared"));
  const std::string name = "handoff-" + std::to_string(::getpid());
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, PlatUtf8ToWide((name + "-go").c_str()).c_str());
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, PlatUtf8ToWide((name + "-done").c_str()).c_str());
  ASSERT_TRUE(go && done);
  pid_t pid = Spawn({"handoff", "\\handoff.txt", std::to_string(rounds), name});
  ASSERT_GT(pid, 0);
  int violations = 0, other = 0;
  for (int i = 0; i < rounds; ++i) {
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0) << "round " << i;
    HANDLE h = CreateFileW(u"\\handoff.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      (GetLastError() == ERROR_SHARING_VIOLATION ? violations : other)++;
      continue;
    }
    CloseHandle(h);
  }
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(violations, 0) << "opens that met the sharing of a handle already closed";
  EXPECT_EQ(other, 0);
  // This thread's own calls come after its close.
  HANDLE h = CreateFileW(u"\\handoff.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(u"\\handoff.txt")) << GetLastError();
  CloseHandle(go);
  CloseHandle(done);
}

TEST_F(FsHost, AFilterWaitingForAnotherProgramsCallDoesNotStopTheManager) {
  RegisterFilter(u"\\", u"fstestlog.dll");
  pid_t waiting = Spawn({"write", "\\block.txt", "b"});
  ::usleep(100000);  // the first program is now inside the filter, waiting
  EXPECT_EQ(RunHelper({"write", "\\unblock", "u"}), 0);
  EXPECT_EQ(Wait(waiting), 0) << "the waiting open went through once the other call was served";
  std::string got;
  ASSERT_TRUE(GetFile(u"\\block.txt", &got));
  EXPECT_EQ(got, "b");
}

TEST_F(FsHost, ConcurrentFirstUsersStartOneHost) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 8; ++i) pids.push_back(Spawn({"write", "\\r" + std::to_string(i) + ".txt", "x"}));
  for (pid_t p : pids) EXPECT_EQ(Wait(p), 0);
  std::string log = ReadHost(dev_ + "/log/fshost.log");
  size_t serving = 0;
  for (size_t at = log.find("serving"); at != std::string::npos; at = log.find("serving", at + 1)) ++serving;
  EXPECT_EQ(serving, 1u) << log;
  EXPECT_EQ(List(u"\\r*.txt").size(), 8u);
}

// The device tool's card and fs verbs against a running host, as a person uses them.
TEST_F(FsHost, TheDeviceToolMountsCardsAndReportsSystemErrors) {
  std::string card = ScratchDir("usercard");
  auto tool = [&](std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin() + 1, dev_);
    int fd = -1;
    pid_t pid = Spawn(args, out ? &fd : nullptr, "qnzdevice");
    if (out) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out->append(buf, size_t(n));
      ::close(fd);
    }
    return Wait(pid);
  };
  ASSERT_TRUE(PutFile(u"\\keep.txt", "k"));  // starts the host
  ASSERT_EQ(tool({"card", "insert", "Storage Card", card}), 0);
  std::vector<DWORD> attrs;
  EXPECT_EQ(List(u"\\*", &attrs), (std::vector<std::string>{"keep.txt", "Storage Card"}));
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[1], 0x110u);
  WIN32_FIND_DATAW d;
  HANDLE c = FindFirstFlashCard(&d);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Narrow(d.cFileName), "Storage Card");
  FindClose(c);
  ASSERT_EQ(tool({"fs", "cp", "\\keep.txt", "\\Storage Card\\k.txt"}), 0);
  EXPECT_EQ(ReadHost(card + "/k.txt"), "k");
  std::string out;
  ASSERT_EQ(tool({"fs", "cat", "\\storage card\\K.TXT"}, &out), 0);
  EXPECT_EQ(out, "k");
  ASSERT_EQ(tool({"fs", "attrib", "\\keep.txt", "+r"}), 0);
  EXPECT_EQ(tool({"fs", "rm", "\\keep.txt"}), 1);
  EXPECT_EQ(GetFileAttributesW(u"\\keep.txt"), DWORD(FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(tool({"card", "eject", "Storage Card"}), 0);
  EXPECT_EQ(List(u"\\*"), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(FindFirstFlashCard(&d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadHost(card + "/k.txt"), "k") << "a user's folder keeps its files after the eject";
}

// A folder watch tells of each change another program makes to an entry of interest,
// through the host or on the host itself, and of none to other entries or other folders;
// a folder that goes away answers "changed" until it is back and watched again.
TEST_F(FsHost, AFolderWatchSeesAnotherProgramsChangesToItsEntriesOnly) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Eng", nullptr));
  ASSERT_TRUE(PutFile(u"\\Eng\\a.dat", "1"));
  const LPCWSTR names[] = {u"A.DAT", u"b.dat"};
  EXPECT_EQ(PlatFolderWatchOpen(u"\\Missing", names, 2), nullptr);
  EXPECT_EQ(PlatFolderWatchOpen(u"\\Eng\\..", names, 2), nullptr);
  PlatFolderWatch* w = PlatFolderWatchOpen(u"\\eng", names, 2);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(PlatFolderWatchChanged(w), 0) << "nothing changed since the open";
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> helper;  // programs run one after another
    const char* hostStep;                          // then a shell step on the host, or null
    int changed;
  };
  const std::string eng = fs_ + "/Eng";
  const std::vector<Case> cases = {
      {"rewrites an entry", {{"write", "\\Eng\\a.dat", "22"}}, nullptr, 1},
      {"writes another name of the folder", {{"write", "\\Eng\\other.txt", "x"}}, nullptr, 0},
      {"writes the name in another folder", {{"write", "\\a.dat", "x"}}, nullptr, 0},
      {"renames a staged file onto an entry", {{"move", "\\Eng\\other.txt", "\\Eng\\b.dat"}}, nullptr, 1},
      {"truncates an entry", {{"open", "\\Eng\\b.dat", "40000000", "5"}}, nullptr, 1},
      {"deletes an entry", {{"delete", "\\Eng\\b.dat"}}, nullptr, 1},
      {"renames an entry away", {{"move", "\\Eng\\a.dat", "\\Eng\\kept.txt"}}, nullptr, 1},
      {"appends on the host", {}, "printf x >> A.DAT", 1},
      {"changes an entry's time on the host", {}, "touch -d @1000 A.DAT", 1},
      {"writes another name on the host", {}, "printf x > c.dat", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& args : c.helper) ASSERT_EQ(RunHelper(args), 0);
    if (c.hostStep) ASSERT_EQ(std::system(("cd '" + eng + "' && " + c.hostStep).c_str()), 0);
    EXPECT_EQ(PlatFolderWatchChanged(w), c.changed);
    EXPECT_EQ(PlatFolderWatchChanged(w), 0) << "told once";
  }
  ASSERT_EQ(std::rename(eng.c_str(), (fs_ + "/Old").c_str()), 0);
  EXPECT_EQ(PlatFolderWatchChanged(w), 1) << "the folder moved away";
  EXPECT_EQ(PlatFolderWatchChanged(w), 1) << "still no folder to watch";
  ASSERT_TRUE(CreateDirectoryW(u"\\ENG", nullptr));
  EXPECT_EQ(PlatFolderWatchChanged(w), 1) << "watched again, and nothing is known of the time between";
  EXPECT_EQ(PlatFolderWatchChanged(w), 0);
  ASSERT_EQ(RunHelper({"write", "\\Eng\\b.dat", "new"}), 0);
  EXPECT_EQ(PlatFolderWatchChanged(w), 1) << "a change in the new folder";
  ASSERT_EQ(RunHelper({"write", "\\Old\\a.dat", "old"}), 0);
  EXPECT_EQ(PlatFolderWatchChanged(w), 0) << "the old folder is no longer watched";
  PlatFolderWatchClose(w);
}

}  // namespace
