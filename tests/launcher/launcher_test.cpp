// QNZLauncher on devices booted by the device tool (real processes): it keeps kvorn and
// QNZServer running and restarts whichever ends, applies the pending file operations before
// the programs start with the filter suspended (keeping one that fails), keeps its shortcut,
// hands over to the updater, handles the reboot flag, a second launcher and the stop event,
// and shows its failure notification.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <string>

#include "booted_device.h"
#include "qnzplat/bubbles.h"

namespace {

using namespace std::string_literals;

// The standard anti-virus test file, put together where it is needed.
std::string StandardTestFile() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EI") + "CAR" + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool Kill9(long pid) { return pid > 0 && kill((pid_t)pid, SIGKILL) == 0; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Launcher : public BootedDevice {};

TEST_F(Launcher, KvornKilledIsRestartedWithTheServiceAndScansWorkAgain) {
  Boot();
  ASSERT_TRUE(WaitResident()) << Log("launcher");
  const long kvorn = Pid("kvorn.exe"), server = Pid("qnzserver.exe");
  EXPECT_NE(std::string::npos, Log("boot").find("started \\Program Files\\Quendra Mobile\\qnzlauncher.exe"));
  ASSERT_TRUE(Kill9(kvorn));
  // kvorn first, then a new service that connects to it; the old service was asked to close.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("launcher"), "started QNZServer.exe") == 2; }, 15000)) << Log("launcher");
  ASSERT_TRUE(WaitResident()) << Log("launcher");
  EXPECT_NE(kvorn, Pid("kvorn.exe"));
  EXPECT_NE(server, Pid("qnzserver.exe"));
  const std::string log = Log("launcher");
  EXPECT_NE(std::string::npos, log.find("QNZServer closed on request")) << log;
  EXPECT_LT(log.rfind("started kvorn.exe"), log.rfind("started QNZServer.exe")) << log;
  const long again = Pid("kvorn.exe");
  const std::string file = dir_ + "/testfile.com";
  std::ofstream(file, std::ios::binary) << StandardTestFile();
  const char* out = getenv("QNZ_OUT_DIR");
  std::string cmd = std::string(out) + "/qnzscan --device '" + dir_ + "' '" + file + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) text += buf;
  int st = pclose(p);
  EXPECT_EQ(1, WEXITSTATUS(st)) << text;
  EXPECT_NE(std::string::npos, text.find("infected files: 1")) << text;
  EXPECT_EQ(again, Pid("kvorn.exe")) << "the scan used the launcher's kvorn";
}

TEST_F(Launcher, AServiceThatEndsSoonIsStartedAgainWhenItsWindowIsOverAndKvornStays) {
  Boot();
  ASSERT_TRUE(WaitResident()) << Log("launcher");
  const long kvorn = Pid("kvorn.exe"), server = Pid("qnzserver.exe");
  const long long killed = NowMs();
  ASSERT_TRUE(Kill9(server));
  ASSERT_TRUE(WaitFor([&] { return Count(Log("launcher"), "started QNZServer.exe") == 2; }, 15000)) << Log("launcher");
  const long long after = NowMs() - killed;
  EXPECT_TRUE(WaitFor([&] { return Pid("qnzserver.exe") > 0 && Pid("qnzserver.exe") != server; }, 5000))
      << Tool("ps DIR");
  // It ran for less than the window, so it comes back when the window since its start is
  // over: later than at once, never later than the window.
  EXPECT_GT(after, 1500) << Log("launcher");
  EXPECT_LE(after, 11000) << Log("launcher");
  EXPECT_EQ(kvorn, Pid("kvorn.exe"));
  EXPECT_NE(std::string::npos, Log("launcher").find("QNZServer.exe ended after")) << Log("launcher");
}

TEST_F(Launcher, ASecondLauncherEndsAndTheStopEventEndsTheFirst) {
  // A shortcut that still starts the launcher but is not the one it keeps is put right.
  const std::string link = "\\Windows\\StartUp\\qnzlauncher.lnk";
  WriteHostFile(link, "[QnzShortcut]\ntarget=\"\\Program Files\\Quendra Mobile\\qnzlauncher.exe\" old\n");
  Boot();
  ASSERT_TRUE(WaitResident()) << Log("launcher");
  EXPECT_EQ("[QnzShortcut]\ntarget=\"\\Program Files\\Quendra Mobile\\qnzlauncher.exe\"\n", ReadHostFile(link));
  EXPECT_FALSE(HostExists(link + ".new"));
  const long first = Pid("qnzlauncher.exe");
  int code = -1;
  Tool("run DIR QNZLauncher", &code);
  EXPECT_EQ(0, code);
  EXPECT_NE(std::string::npos, Log("launcher").find("another launcher runs: ending")) << Log("launcher");
  EXPECT_EQ(first, Pid("qnzlauncher.exe"));
  // The stop event ends the supervision at once; the resident programs stay.
  const long kvorn = Pid("kvorn.exe");
  Tool("run DIR launcher_test_helper stop", &code);
  EXPECT_EQ(0, code);
  EXPECT_TRUE(WaitFor([&] { return Pid("qnzlauncher.exe") == 0; }, 5000)) << Log("launcher");
  EXPECT_NE(std::string::npos, Log("launcher").find("] ended")) << Log("launcher");
  EXPECT_EQ(kvorn, Pid("kvorn.exe"));
}

TEST_F(Launcher, PendingOperationsRunBeforeTheProgramsStartAndAFailedOneStays) {
  WriteHostFile("\\Temp\\a.txt", "a");
  WriteHostFile("\\Temp\\b.txt", "b");
  WriteHostFile("\\Temp\\keep.txt", "keep");
  WriteHostFile("\\Program Files\\Quendra Mobile\\kvorn.exe.new", "new engine server");
  mkdir(HostPath("\\Temp\\busy").c_str(), 0777);
  mkdir(HostPath("\\Program Files\\OQNW").c_str(), 0777);
  WriteHostFile("\\Program Files\\OQNW\\x", "x");
  struct Value {
    const char16_t* name;
    std::string bytes;
    bool stays;
  } const values[] = {
      {u"IA0", "del \\Temp\\a.txt\0"s, false},
      {u"IA1", "SHD \\Program Files\\Quendra Mobile\\kvorn.exe.new\0"s, false},
      {u"IA2", "shd \\Temp\\keep.txt.new\0"s, false},           // no shadow: nothing to do, keep.txt kept
      {u"IA3", "shd \\Program Files\\OQNW.v2\\kvorn\0"s, true},  // no full stop in the name
      {u"IA4", "cpy \\Temp\\a.txt \\Temp\\c.txt\0"s, true},      // not an operation of ours
      {u"IA5", "de"s, true},
      {u"IA6", "del \\Temp\\busy\0"s, true},  // a folder: fails on every try
      {u"IA7", "end"s, false},
      {u"IA8", "del \\Temp\\b.txt\0"s, true},  // after the end: for the next start
  };
  for (const Value& v : values) SetRaw(v.name, v.bytes);
  DeleteValue(u"fOnAccessEnable");  // missing means on for the filter
  Boot();
  // While the failing one is tried, the filter is suspended and told to release the engine.
  ASSERT_TRUE(WaitFor([&] { return Log("launcher").find("IA5: malformed") != std::string::npos; }, 15000))
      << Log("launcher");
  EXPECT_EQ(1, Dword(u"fOnAccessEnable"));
  HANDLE unload = OpenEventW(0, FALSE, u"{F2A052E8-7547-489a-89B0-785434F888B8}");
  ASSERT_NE(nullptr, unload);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(unload, 0));
  CloseHandle(unload);
  EXPECT_EQ(0, Pid("kvorn.exe")) << "nothing starts before the operations are done";
  ASSERT_TRUE(WaitResident(60000)) << Log("launcher");
  EXPECT_FALSE(HostExists("\\Temp\\a.txt"));
  EXPECT_TRUE(HostExists("\\Temp\\b.txt"));
  EXPECT_EQ("keep", ReadHostFile("\\Temp\\keep.txt"));
  EXPECT_EQ("new engine server", ReadHostFile("\\Program Files\\Quendra Mobile\\kvorn.exe"));
  EXPECT_FALSE(HostExists("\\Program Files\\Quendra Mobile\\kvorn.exe.new"));
  EXPECT_EQ("x", ReadHostFile("\\Program Files\\OQNW\\x"));
  EXPECT_TRUE(HostExists("\\Temp\\busy"));
  for (const Value& v : values) EXPECT_EQ(v.stays, HasValue(v.name)) << PlatWideToUtf8(v.name);
  const std::string log = Log("launcher");
  EXPECT_LT(log.find("pending: IA6: del \\Temp\\busy: failed, kept"), log.find("started kvorn.exe")) << log;
  // The filter was suspended for the operations and its missing setting is missing again.
  EXPECT_FALSE(HasValue(u"fOnAccessEnable"));
  // At the next start the kept operation is tried again; now it can be done.
  Tool("halt DIR");
  rmdir(HostPath("\\Temp\\busy").c_str());
  WriteHostFile("\\Temp\\busy", "a file now");
  SetDword(u"fOnAccessEnable", 2);
  Boot();
  ASSERT_TRUE(WaitResident()) << Log("launcher");
  EXPECT_FALSE(HostExists("\\Temp\\busy"));
  EXPECT_FALSE(HasValue(u"IA6"));
  // The end was handled and is gone, so the scan reaches the operation after it.
  EXPECT_FALSE(HasValue(u"IA8"));
  EXPECT_FALSE(HostExists("\\Temp\\b.txt"));
  EXPECT_TRUE(HasValue(u"IA4"));
  EXPECT_EQ(2, Dword(u"fOnAccessEnable"));
}

TEST_F(Launcher, DoUpdateHandsOverToTheUpdater) {
  SetDword(u"DoUpdate", 1);
  Boot();
  // The stand-in updater clears DoUpdate and starts the launcher again, which starts the
  // resident programs.
  ASSERT_TRUE(WaitResident()) << Log("launcher");
  EXPECT_NE(std::string::npos, Log("qnwupdate").find("started")) << Log("qnwupdate");
  const std::string log = Log("launcher");
  EXPECT_NE(std::string::npos, log.find("handed over to the updater")) << log;
  EXPECT_LT(log.find("handed over to the updater"), log.find("started kvorn.exe")) << log;
  EXPECT_EQ(0, Dword(u"DoUpdate"));
}

TEST_F(Launcher, RemovalAnsweredNoEndsThenRunsTheRemovalDocumentAndARebootStartsTheDeviceAgain) {
  // Flag 2 asks; a prompt nobody answers soon counts as No: the flag becomes 4, no reboot.
  setenv("QNZ_UI_MODAL_TIMEOUT_MS", "300", 1);
  SetDword(u"RebootFlag", 2);
  Boot();
  auto ended = [&](size_t times) {
    return WaitFor([&] { return Count(Log("launcher"), "ending after the reboot flag") == times; }, 15000);
  };
  ASSERT_TRUE(ended(1)) << Log("launcher");
  EXPECT_EQ(4, Dword(u"RebootFlag"));
  EXPECT_EQ(std::string::npos, Log("reboots").find("reboot requested"));
  EXPECT_EQ(0, Pid("kvorn.exe"));
  // The next start hands the removal document over, clears the flag and ends again.
  Boot();
  ASSERT_TRUE(ended(2)) << Log("launcher");
  EXPECT_EQ(0, Dword(u"RebootFlag"));
  EXPECT_NE(std::string::npos,
            Log("provisioning").find("process <wap-provisioningdoc><characteristic type=    'UnInstall'>"));
  EXPECT_EQ(0, Pid("kvorn.exe"));
  // A reboot request ends everything and starts the device again from its Startup folder.
  int code = -1;
  Tool("run DIR launcher_test_helper reboot", &code);
  EXPECT_EQ(0, code);
  ASSERT_TRUE(WaitResident()) << Log("boot");
  EXPECT_NE(std::string::npos, Log("boot").find("reboot asked")) << Log("boot");
  EXPECT_NE(std::string::npos, Log("reboots").find("reboot requested"));
}

TEST_F(Launcher, AProgramThatCannotStartShowsTheFailureNotification) {
  SetText(u"ServerPath", u"\\Program Files\\Quendra Mobile\\missing.exe");
  Boot();
  PLAT_BUBBLE_INFO b[4];
  ASSERT_TRUE(WaitFor([&] { return PlatBubbleList(b, 4) == 1; }, 15000)) << Log("launcher");
  EXPECT_EQ(4711u, b[0].id);
  EXPECT_EQ(433u, b[0].priority);
  EXPECT_EQ(20u, b[0].durationSec);
  EXPECT_EQ(std::u16string(u"Orvane Quendra Mobile"), b[0].title);
  EXPECT_EQ(0u, std::u16string(b[0].html).find(u"<html><body> \n"));
  char clsid[39];
  PlatClsidFormat(&b[0].clsid, clsid);
  EXPECT_STREQ("{120EB162-6717-46DA-9B73-F88A0653C447}", clsid);
  const std::string shown = Tool("bubbles DIR");
  EXPECT_NE(std::string::npos,
            shown.find("{120EB162-6717-46DA-9B73-F88A0653C447} 4711 433 20 0x0 " + std::to_string(Pid("qnzlauncher.exe")) +
                       " \"Orvane Quendra Mobile\" \"<html><body> \\n<form"))
      << shown;
}

}  // namespace
