// The host services run by detection programs written in the machine's assembly, on a
// scratch device: memory and string services, file, process and registry remedies, starting
// a program, and the verified download from a loopback server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krtpkg_lib.h"
#include "loopback_server.h"
#include "openssl_cli.h"
#include "qnzplat/devtool.h"
#include "update/vm_host_fetch.h"
#include "vm/vm_host_services.h"
#include "vm_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Device folder of the helper programs, ending in a backslash so that a file name can be appended.
// The blanks in it matter to the tests that start programs.
const char kInstall[] = "\\Program Files\\Quendra Mobile\\";

// One argument register: a zero-ended text placed in the body, or a number.
struct Arg {
  // Selects the field that counts: bytes when true, value when false.
  bool text;
  std::string bytes;
  uint32_t value;
};
Arg Text(const std::string& s) { return Arg{true, s, 0}; }
Arg Num(uint32_t v) { return Arg{false, "", v}; }

// Escapes backslashes and quotes for the assembler's string syntax, so the program receives the
// text unchanged: \Temp is written as \\Temp.
std::string AsmString(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Loads r0 to r2, calls the service, halts; texts follow the code as labels a0 to a2.
std::string CallProgram(uint32_t service, const std::vector<Arg>& args) {
  // Code and data are collected apart because the texts must come after the halt; placed in
  // between they would be executed as instructions.
  std::ostringstream code, data;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].text) {
      code << "        lea r" << i << ", a" << i << "\n";
      data << "a" << i << ":\n";
      // An empty text gets no .string line, just its terminator, so its label still points to a
      // zero byte.
      if (!args[i].bytes.empty()) data << "        .string \"" << AsmString(args[i].bytes) << "\"\n";
      data << "        .byte 0\n";
    } else {
      code << "        mov r" << i << ", " << args[i].value << "\n";
    }
  }
  code << "        hostcall " << service << "\n        halt\n" << data.str() << "        .byte 0, 0\n";
  return code.str();
}

// Content-Length counts the bytes actually passed in. A test that shortens or changes a body
// before this call therefore still gets a complete response, and its failure comes from the
// trailer and not from the transfer.
std::string HttpResponse(const KrtBytes& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body.begin(), body.end());
}

// A failing registry delete for keys named "Stuck", counting every delete asked for.
int g_deleteCalls = 0;
LONG DeleteRefusingStuck(HKEY key, LPCWSTR name) {
  ++g_deleteCalls;
  // The name is that of the sub-key alone, relative to the open parent key, so the comparison
  // needs no path. Other names go to the real delete.
  if (PlatWideToUtf8(name) == "Stuck") return ERROR_ACCESS_DENIED;
  return RegDeleteKeyW(key, name);
}

class HostServices : public VmFixture {
 protected:
  // Creates one scratch device for the whole suite. HostDownload inherits this function, so its
  // suite gets a device of its own and Device() then names the new folder.
  static void SetUpTestSuite() {
    char dir[4096];
    ASSERT_EQ(0, PlatDeviceCreateTemp("vmhost", nullptr, dir, sizeof dir));
    Device() = dir;
    ASSERT_EQ(0, PlatAttachDevice(dir));
  }
  static void TearDownTestSuite() {
    // Programs are stopped before the folder is removed, so none of them still runs from it or
    // writes to it.
    PlatDeviceStopAll(Device().c_str());
    (void)!system(("rm -rf '" + Device() + "'").c_str());
  }
  // The function-local static is empty until SetUpTestSuite fills it, so paths built earlier would
  // start at the host's root.
  static std::string& Device() {
    static std::string dir;
    return dir;
  }

  void SetUp() override {
    VmFixture::SetUp();
    // Only Temp/t is emptied between tests. Registry keys and other files stay on the device, so
    // tests must not count on those being absent.
    ASSERT_EQ(0, system(("rm -rf '" + Host("Temp/t") + "' && mkdir -p '" + Host("Temp/t") + "'").c_str()));
    ASSERT_EQ(0, VmHostServices::Install(&ctx_, &services_, VmHostDirectDownload()));
    // The call record is built from the address of services_, so changes a test makes to services_
    // later, such as another delete hook, still take effect.
    host_ = VmHostServices::HostCall(&services_);
    Attach({});
  }
  void TearDown() override {
    // Ends helpers that a test left running, such as the one started without a wait, before the
    // services and the base fixture go away in the reverse order of SetUp.
    PlatDeviceStopAll(Device().c_str());
    VmHostServices::Uninstall(&services_);
    VmFixture::TearDown();
  }

  // Maps a device path, written with forward slashes and no leading one, to the host:
  // \Temp\t\a.txt is Temp/t/a.txt under the device's fs folder.
  static std::string Host(const std::string& rel) { return Device() + "/fs/" + rel; }
  static bool Exists(const std::string& rel) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    return lstat(Host(rel).c_str(), &st) == 0;
  }
  // Creates missing parent folders and replaces an existing file, so a case can restore its
  // starting state by calling it again.
  static void Put(const std::string& rel, const std::string& bytes) {
    const std::string path = Host(rel);
    ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string too; a test that expects empty content has to check
  // Exists as well.
  static std::string Get(const std::string& rel) {
    std::ifstream in(Host(rel), std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
  }

  // Runs the service; r0 as the program left it.
  uint32_t Call(uint32_t service, const std::vector<Arg>& args) {
    EXPECT_EQ(0, Run(CallProgram(service, args), nullptr, &host_));
    return R(0);
  }

  long SpawnHelper(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which live until the spawn call has returned. The
    // null entry marks the end of the list.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    long pid = PlatDeviceSpawn(Device().c_str(), "plat_test_helper.exe", argv.data());
    EXPECT_GT(pid, 0);
    return pid;
  }
  // A helper asked to sleep 20 s has ended well before, and not with its own 0.
  static void ExpectEnded(long pid) {
    DWORD code = 0;
    // Five seconds is far below the helper's 20-second sleep, so an end within it can only come
    // from outside the helper's own schedule.
    ASSERT_EQ(0, PlatDeviceWait(pid, 5000, &code)) << "still running";
    EXPECT_NE(code, 0u);
  }
  // Waits until the helper has the platform library mapped (it is then a module of it).
  static void WaitForModules(long pid) {
    // Polls up to 500 times at 10 ms, about five seconds. Without this wait a lookup by module
    // could run before the library is mapped and miss the helper.
    for (int i = 0; i < 500; ++i) {
      std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
      std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
      if (text.find("libqnzplat") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "helper never loaded the platform library";
  }

  // Creates the key under the local-machine root, including missing parents, with one DWORD value
  // V = 1. The path has no root letter; tests add "M:\" when they pass it to a service.
  void MakeKey(const std::string& path) {
    HKEY key = nullptr;
    std::u16string w = PlatUtf8ToWide(path);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, w.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    RegCloseKey(key);
  }
  // Every failure to open counts as absent, not just a missing key.
  static bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    std::u16string w = PlatUtf8ToWide(path);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, w.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  static bool ValueExists(const std::string& path, const char* name) {
    HKEY key = nullptr;
    std::u16string w = PlatUtf8ToWide(path);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, w.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    std::u16string n = PlatUtf8ToWide(name);
    // With null for type, data and size the query asks only whether the value is there.
    const bool found = RegQueryValueExW(key, n.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
  }

  ZdContext ctx_{0};
  VmHostServices services_{};
  ScanVmHostCall host_{};
};

// ---- memory and string services ----

TEST_F(HostServices, MemoryServicesCompareSearchAndMeasure) {
  // The machine's registers are unsigned 32-bit, so an answer of -1 is read back as this value.
  const uint32_t kMinus1 = 0xFFFFFFFFu;
  // Service 19 orders the other way round from 23 and 24: it answers 1 when the byte at r1 is the
  // greater, so "abc" against "abd" gives 1, whereas 23 gives -1 when its first string is the
  // smaller. A limit of 0xFFFFFFFF lets 23 and 24 compare whole strings.
  const struct {
    const char* what;
    uint32_t service;
    std::vector<Arg> args;
    uint32_t expected;
  } cases[] = {
      {"19 equal", 19, {Text("abc"), Text("abc"), Num(3)}, 0},
      {"19 by the byte at r1: greater", 19, {Text("abc"), Text("abd"), Num(3)}, 1},
      {"19 by the byte at r1: smaller", 19, {Text("abd"), Text("abc"), Num(3)}, kMinus1},
      {"19 length 0 is equal", 19, {Text("a"), Text("b"), Num(0)}, 0},
      {"21 length", 21, {Text("hello")}, 5},
      {"22 length of the empty string", 22, {Text("")}, 0},
      {"23 whole, equal", 23, {Text("same"), Text("same"), Num(kMinus1)}, 0},
      {"23 whole, shorter first", 23, {Text("abc"), Text("abcd"), Num(kMinus1)}, kMinus1},
      {"23 case counts", 23, {Text("Hello"), Text("hello"), Num(kMinus1)}, kMinus1},
      {"24 case ignored", 24, {Text("HeLLo"), Text("hello"), Num(kMinus1)}, 0},
      {"24 still orders", 24, {Text("ABD"), Text("abc"), Num(kMinus1)}, 1},
      {"23 limit shorter than the difference", 23, {Text("abcX"), Text("abcY"), Num(3)}, 0},
      {"23 limit 0", 23, {Text("a"), Text("b"), Num(0)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(c.service, c.args), c.expected);
  }
}

TEST_F(HostServices, SearchesAnswerAddressesInMachineMemory) {
  // r3 keeps the string's address so the answers can be checked against it.
  const std::string program =
      "        lea r3, s\n"
      "        mov r0, r3\n        mov r1, 'c'\n        mov r2, 5\n        hostcall 18\n        mov r4, r0\n"
      "        mov r0, r3\n        mov r1, 'z'\n        mov r2, 5\n        hostcall 18\n        mov r5, r0\n"
      "        mov r0, r3\n        mov r1, 0x164\n        hostcall 20\n        mov r6, r0\n"  // low byte 'd'
      "        mov r0, r3\n        mov r1, 0\n        hostcall 20\n        mov r7, r0\n"
      "        mov r0, r3\n        mov r1, 'q'\n        hostcall 20\n        mov r8, r0\n"
      "        halt\n"
      "s:      .string \"abcde\"\n        .byte 0, 0\n";
  ASSERT_EQ(0, Run(program, nullptr, &host_));
  const uint32_t s = R(3);
  // "abcde" has 'c' at offset 2. The answer is an address in machine memory, and 0 stands for not
  // found.
  EXPECT_EQ(R(4), s + 2);
  EXPECT_EQ(R(5), 0u);
  EXPECT_EQ(R(6), s + 3);
  EXPECT_EQ(R(7), s + 5);  // the terminator
  EXPECT_EQ(R(8), 0u);
}

TEST_F(HostServices, CopyIsOverlapSafeAndLimitedStringsNeedNoTerminator) {
  // Copies four bytes from s to s + 1, so source and target overlap. "abcdef" must become
  // "aabcdf"; a plain forward byte copy would spread the first letter and give "aaaaaf".
  const std::string text =
      "        lea r1, s\n        add r0, r1, 1\n        mov r2, 4\n        hostcall 10\n"
      // Two strings with no zero between them: whole they run together, limited to 3 they do not.
      "        lea r0, p\n        lea r1, q\n        mov r2, 3\n        hostcall 23\n        mov r5, r0\n"
      "        lea r0, p\n        lea r1, q\n        mov r2, 4\n        hostcall 23\n        mov r6, r0\n"
      "        halt\n"
      "s:      .string \"abcdef\"\n        .byte 0\n"
      "p:      .string \"abcdef\"\n"
      "q:      .string \"abcxyz\"\n        .byte 0, 0\n";
  ASSERT_EQ(0, Run(text, nullptr, &host_));
  // The run works on the fixture's program bytes, so the copied text can be looked up there
  // afterwards.
  const std::string image(program.begin(), program.end());
  EXPECT_NE(image.find("aabcdf"), std::string::npos);
  EXPECT_EQ(R(5), 0u);
  EXPECT_EQ(R(6), 0xFFFFFFFFu);  // 'd' < 'x'
}

TEST_F(HostServices, UnmappedArgumentsLeaveMemoryServicesAloneAndRemediesAnswer24) {
  // An address outside the machine's mapped memory, placed in both pointer registers.
  const uint32_t bad = 0x10FFFFF0u;
  for (uint32_t service : {10u, 18u, 19u, 20u, 21u, 22u, 23u, 24u}) {
    SCOPED_TRACE(service);
    // r0 held the bad address before the call, so reading it back shows that the service wrote no
    // answer.
    EXPECT_EQ(Call(service, {Num(bad), Num(bad), Num(4)}), bad);
  }
  for (uint32_t service : {11u, 12u, 13u, 14u, 15u, 16u}) {
    SCOPED_TRACE(service);
    // Remedies do report a bad address, with 24, so a detection program can tell it from the
    // outcome of the remedy itself.
    EXPECT_EQ(Call(service, {Num(bad), Num(0)}), 24u);
  }
}

TEST_F(HostServices, AServiceNumberWithoutServiceChangesNothingAndTheRunGoesOn) {
  const std::string program =
      "        mov r0, 11\n        mov r1, 22\n        mov r2, 33\n"
      "        hostcall 99\n        hostcall 17\n        hostcall 9\n"
      "        mov r5, 7\n        halt\n";
  ASSERT_EQ(0, Run(program, nullptr, &host_));
  EXPECT_EQ(R(0), 11u);
  EXPECT_EQ(R(1), 22u);
  EXPECT_EQ(R(2), 33u);
  // none
  EXPECT_EQ(R(5), 7u);
}

// ---- files ----

TEST_F(HostServices, DeleteFilesAndFolders) {
  Put("Temp/t/file.txt", "x");
  ASSERT_EQ(0, system(("mkdir -p '" + Host("Temp/t/empty") + "'").c_str()));
  Put("Temp/t/full/a.txt", "a");
  Put("Temp/t/full/sub/b.txt", "b");
  // A folder without files three levels down makes the tree walk remove empty folders inside the
  // tree too.
  ASSERT_EQ(0, system(("mkdir -p '" + Host("Temp/t/full/sub/deeper/emptier") + "'").c_str()));

  EXPECT_EQ(Call(11, {Text("\\Temp\\t\\missing"), Num(0)}), 1001u);
  // The path differs in case from the file on the host, so device names must match without regard
  // to case.
  EXPECT_EQ(Call(11, {Text("\\Temp\\t\\FILE.TXT"), Num(0)}), 0u);
  EXPECT_FALSE(Exists("Temp/t/file.txt"));
  EXPECT_EQ(Call(11, {Text("\\Temp\\t\\empty"), Num(0)}), 0u);
  EXPECT_FALSE(Exists("Temp/t/empty"));
  // Without the tree flag in r1 a folder that still has entries is refused with 1000, and nothing
  // inside it may be lost. The same path with r1 = 1 then removes it all.
  EXPECT_EQ(Call(11, {Text("\\Temp\\t\\full"), Num(0)}), 1000u);
  EXPECT_TRUE(Exists("Temp/t/full/sub/b.txt"));
  EXPECT_EQ(Call(11, {Text("\\Temp\\t\\full"), Num(1)}), 0u);
  EXPECT_FALSE(Exists("Temp/t/full"));
}

TEST_F(HostServices, TreeDeleteStopsAtTheFirstFailure) {
  Put("Temp/t/tree/locked.txt", "keep");
  std::u16string locked = PlatUtf8ToWide("\\Temp\\t\\tree\\locked.txt");
  // The read-only attribute makes the file undeletable, so the walk fails on it and the parent
  // folder, still not empty, must stay as well.
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Call(11, {Text("\\Temp\\t\\tree"), Num(1)}), 1000u);
  EXPECT_TRUE(Exists("Temp/t/tree/locked.txt"));
  EXPECT_TRUE(Exists("Temp/t/tree"));
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL));
}

// A link inside the tree to a host folder outside the device: the delete never reaches
// what it points to.
TEST_F(HostServices, TreeDeleteNeverFollowsSymbolicLinks) {
  // Lies beside the device's fs folder, so no device path leads there, yet it is removed together
  // with the device.
  const std::string outside = Device() + "/outside";
  ASSERT_EQ(0, system(("rm -rf '" + outside + "' && mkdir -p '" + outside + "/inner'").c_str()));
  std::ofstream(outside + "/precious.txt") << "p";
  std::ofstream(outside + "/inner/deep.txt") << "d";
  Put("Temp/t/linked/own.txt", "o");
  ASSERT_EQ(0, symlink(outside.c_str(), Host("Temp/t/linked/to-folder").c_str()));
  ASSERT_EQ(0, symlink((outside + "/precious.txt").c_str(), Host("Temp/t/linked/to-file").c_str()));

  const uint32_t r = Call(11, {Text("\\Temp\\t\\linked"), Num(1)});
  // Whether the links themselves can be removed is left open; what has to hold is that both
  // targets survive.
  EXPECT_TRUE(r == 0u || r == 1000u) << r;
  struct stat st;
  EXPECT_EQ(0, stat((outside + "/precious.txt").c_str(), &st));
  EXPECT_EQ(0, stat((outside + "/inner/deep.txt").c_str(), &st));
  // The link to a file is not a way out either: deleting it directly leaves its target.
  Call(11, {Text("\\Temp\\t\\linked\\to-file"), Num(0)});
  EXPECT_EQ(0, stat((outside + "/precious.txt").c_str(), &st));
}

TEST_F(HostServices, MoveRenamesAndReportsFailure) {
  Put("Temp/t/from.txt", "moved");
  EXPECT_EQ(Call(12, {Text("\\Temp\\t\\from.txt"), Text("\\Temp\\t\\to.txt")}), 0u);
  EXPECT_EQ(Get("Temp/t/to.txt"), "moved");
  EXPECT_FALSE(Exists("Temp/t/from.txt"));
  // The first move took the source away, so repeating it has nothing to rename and answers 1004.
  EXPECT_EQ(Call(12, {Text("\\Temp\\t\\from.txt"), Text("\\Temp\\t\\again.txt")}), 1004u);
  EXPECT_EQ(Call(12, {Text("\\Temp\\t\\to.txt"), Num(0x10FFFFF0u)}), 24u);
}

// ---- processes ----

TEST_F(HostServices, EndProcessesByProgramOrModule) {
  EXPECT_EQ(Call(13, {Text("\\Temp\\t\\nobody.exe")}), 1006u);

  long byProgram = SpawnHelper({"sleep", "20000"});
  // The upper-case name must still match the running program.
  EXPECT_EQ(Call(13, {Text(std::string(kInstall) + "PLAT_TEST_HELPER.EXE")}), 0u);
  ExpectEnded(byProgram);

  long byModule = SpawnHelper({"sleep", "20000"});
  WaitForModules(byModule);
  EXPECT_EQ(Call(13, {Text(std::string(kInstall) + "qnzplat.dll")}), 0u);
  ExpectEnded(byModule);
}

// The calling process is never ended, even when it runs the program named (the probe ends
// with its r0 as exit code; ended by the service it would end with 0xFFFFFFFF).
TEST_F(HostServices, EndProcessesSkipsTheCaller) {
  DWORD code = 0;
  const std::string self = std::string(kInstall) + "vmhost_probe.exe";
  const char* own[] = {"13", self.c_str(), nullptr};
  // The probe makes the call from its own process, so the process that has to be spared is also
  // the one named. Sparing it counts as finding nobody, hence 1006.
  ASSERT_EQ(0, PlatDeviceRun(Device().c_str(), "vmhost_probe.exe", own, 30000, &code));
  EXPECT_EQ(code, 1006u);

  // A module every device process has: the others end, the caller stays.
  long other = SpawnHelper({"sleep", "20000"});
  WaitForModules(other);
  const std::string common = std::string(kInstall) + "qnzplat.dll";
  const char* shared[] = {"13", common.c_str(), nullptr};
  ASSERT_EQ(0, PlatDeviceRun(Device().c_str(), "vmhost_probe.exe", shared, 30000, &code));
  // The answer is 0 this time because another process was ended; the probe survived to return it.
  EXPECT_EQ(code, 0u);
  ExpectEnded(other);
}

TEST_F(HostServices, StartAProgramAndWait) {
  const std::string helper = std::string(kInstall) + "plat_test_helper.exe";
  auto start = Clock::now();
  // A wait of 0 returns as soon as the program has started, so the call must finish well before
  // the three-second sleep does.
  EXPECT_EQ(Call(15, {Text("plat_test_helper.exe sleep 3000"), Num(0)}), 0u);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));

  start = Clock::now();
  // r1 is the wait in seconds. Two seconds against a ten-second sleep gives 1017; the lower bound
  // of 1900 ms leaves room for timer rounding.
  EXPECT_EQ(Call(15, {Text("plat_test_helper.exe sleep 10000"), Num(2)}), 1017u);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));

  EXPECT_EQ(Call(15, {Text("plat_test_helper.exe exit 3"), Num(5)}), 0u);  // exit code not reported
  EXPECT_EQ(Call(15, {Text("\\Temp\\t\\none.exe"), Num(1)}), 1018u);
  // An empty command names no program, so it gets the same 1018 as a file that does not exist.
  EXPECT_EQ(Call(15, {Text(""), Num(1)}), 1018u);
  EXPECT_EQ(Call(15, {Text("\"" + helper), Num(1)}), 1018u);  // no closing quote
}

// A program under a folder with blanks: cut at the first blank its name is "\Program";
// quoted it starts, and gets only the text after the name as its arguments (a one-second
// wait times out on "sleep 3000"; with its own name as first argument it would end at once).
TEST_F(HostServices, StartAcceptsAQuotedProgramName) {
  const std::string helper = std::string(kInstall) + "plat_test_helper.exe";
  EXPECT_EQ(Call(15, {Text(helper + " exit 0"), Num(5)}), 1018u);
  EXPECT_EQ(Call(15, {Text("\"" + helper + "\" exit 0"), Num(5)}), 0u);
  EXPECT_EQ(Call(15, {Text("\"" + helper + "\"   sleep 3000"), Num(1)}), 1017u);
}

// ---- registry ----

TEST_F(HostServices, RegistryPathsAndValueDelete) {
  const std::string base = "Software\\VmHostTest";
  MakeKey(base);
  // With r1 = 0 the last path part is a value name: M:\Software\VmHostTest\V opens
  // Software\VmHostTest and deletes V. The cases share one key and only the last succeeds, so it
  // has to stay last.
  const struct {
    const char* what;
    std::string path;
    uint32_t tree;
    uint32_t expected;
  } cases[] = {
      {"unknown root letter", "Q:\\" + base + "\\V", 0, 1010},
      {"root and no backslash", "M:Software", 0, 1010},
      {"no root", base + "\\V", 0, 1009},
      {"key missing", "M:\\Software\\NoSuchKey\\V", 0, 1009},
      {"users root is not kept", "U:\\" + base + "\\V", 0, 1009},
      {"value missing", "M:\\" + base + "\\NoValue", 0, 1011},
      {"empty name as a tree", "M:\\" + base + "\\", 1, 1011},
      {"the value, lower-case root, no leading backslash", "m:" + base + "\\V", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(14, {Text(c.path), Num(c.tree)}), c.expected);
  }
  EXPECT_FALSE(ValueExists(base, "V"));
  // Deleting a value leaves its key in place, even when it was the only value made there.
  EXPECT_TRUE(KeyExists(base));
}

TEST_F(HostServices, RegistryKeyTreeDelete) {
  const std::string victim = "Software\\VmHostTest\\Victim";
  // Three nested levels and a sibling: the plain registry delete refuses a key that has sub-keys,
  // so the service must remove the deepest ones first.
  for (const char* sub : {"\\A", "\\A\\B", "\\A\\B\\C", "\\Other"}) MakeKey(victim + sub);
  EXPECT_EQ(Call(14, {Text("M:\\" + victim), Num(1)}), 0u);
  EXPECT_FALSE(KeyExists(victim));
  // The walk ends at the key named and must not touch its parent.
  EXPECT_TRUE(KeyExists("Software\\VmHostTest"));
  EXPECT_EQ(Call(14, {Text("M:\\" + victim), Num(1)}), 1009u);  // nothing left to open
}

// A sub-key that cannot be deleted ends the walk with 1011 instead of being tried for ever.
TEST_F(HostServices, RegistryTreeDeleteStopsAtAKeyThatStays) {
  const std::string victim = "Software\\VmHostTest\\Jam";
  MakeKey(victim + "\\Stuck\\Inner");
  MakeKey(victim + "\\Zed");
  // Replaces the hook after SetUp, for this test alone; the next test gets a new fixture and a new
  // Install.
  services_.deleteKey = DeleteRefusingStuck;
  g_deleteCalls = 0;
  EXPECT_EQ(Call(14, {Text("M:\\" + victim), Num(1)}), 1011u);
  // Only three keys lie below Jam, so a walk that gives up stays well under ten calls, while one
  // that kept asking for Stuck would pass it.
  EXPECT_LT(g_deleteCalls, 10);
  EXPECT_TRUE(KeyExists(victim + "\\Stuck"));
  EXPECT_FALSE(KeyExists(victim + "\\Stuck\\Inner"));  // removed before the key that stays
}

// ---- download ----

class HostDownload : public HostServices {
 protected:
  // The base SetUp comes first because it installs the services; the signing key is needed only to
  // build the bodies.
  void SetUp() override {
    HostServices::SetUp();
    std::string error;
    ASSERT_EQ(0, KrtPkgLoadKey(updtest::DevKeyText(), &key_, &error)) << error;
  }
  // Returns the content followed by its trailer, signed with the development key that the engine
  // accepts.
  KrtBytes Signed(const std::string& content) {
    KrtBytes bytes(content.begin(), content.end());
    std::string error;
    EXPECT_EQ(0, KrtPkgAppendTrailer(key_, &bytes, &error)) << error;
    return bytes;
  }
  // Takes the complete HTTP response, headers included, and not just the file's bytes. The server
  // is a local object, so it stays up until the service has answered and stops on return.
  uint32_t Download(const std::string& body, const std::string& path) {
    updtest::LoopbackServer server({updtest::Send(body)});
    return Call(16, {Text(server.Url("/f.bin")), Text(path)});
  }
  KrtSignKey key_;
};

TEST_F(HostDownload, ASignedBodyIsWrittenAndCutsALongerFile) {
  // The old file is 5000 bytes and the new content 13, so a write that did not cut the file would
  // leave old bytes behind it.
  Put("Temp/t/dl.bin", std::string(5000, 'o'));
  EXPECT_EQ(Download(HttpResponse(Signed("fresh content")), "\\Temp\\t\\dl.bin"), 0u);
  EXPECT_EQ(Get("Temp/t/dl.bin"), "fresh content");
  EXPECT_EQ(Download(HttpResponse(Signed("")), "\\Temp\\t\\new.bin"), 0u);
  // Signed empty content must still create the file; Get alone could not tell an empty file from a
  // missing one.
  EXPECT_TRUE(Exists("Temp/t/new.bin"));
  EXPECT_EQ(Get("Temp/t/new.bin"), "");
}

TEST_F(HostDownload, NothingIsWrittenUnlessTheBodyVerifies) {
  KrtBytes changed = Signed("tampered content");
  // Byte 3 belongs to the content, so the trailer stays well formed and only the digest can
  // differ.
  changed[3] ^= 1;
  KrtBytes cut = Signed("cut");
  cut.pop_back();
  const struct {
    const char* what;
    std::string response;
  } cases[] = {
      {"no trailer", HttpResponse(KrtBytes{'p', 'l', 'a', 'i', 'n'})},
      {"one byte changed", HttpResponse(changed)},
      {"cut trailer", HttpResponse(cut)},
      {"server error", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again in each round, so one case cannot hide damage done by another. Each response
    // is tried on an existing file, which must keep its bytes, and on a missing one, which must
    // not appear.
    Put("Temp/t/keep.bin", "old");
    EXPECT_EQ(Download(c.response, "\\Temp\\t\\keep.bin"), 1021u);
    EXPECT_EQ(Get("Temp/t/keep.bin"), "old");
    EXPECT_EQ(Download(c.response, "\\Temp\\t\\absent.bin"), 1021u);
    EXPECT_FALSE(Exists("Temp/t/absent.bin"));
  }
  // Nobody listening.
  EXPECT_EQ(Call(16, {Text("http://127.0.0.1:1/f.bin"), Text("\\Temp\\t\\absent.bin")}), 1021u);
  EXPECT_FALSE(Exists("Temp/t/absent.bin"));
}

TEST_F(HostDownload, DestinationAndSessionFailures) {
  // The body is properly signed, so the missing folder is the only obstacle and gets its own
  // answer, 1020, instead of the 1021 of a failed download.
  EXPECT_EQ(Download(HttpResponse(Signed("x")), "\\Temp\\t\\no\\such\\folder.bin"), 1020u);
  // Without a download function the service has no session to fetch with and must answer 1019
  // before it creates the destination file.
  services_.download = nullptr;
  EXPECT_EQ(Call(16, {Text("http://127.0.0.1:1/f.bin"), Text("\\Temp\\t\\s.bin")}), 1019u);
  EXPECT_FALSE(Exists("Temp/t/s.bin"));
}

}  // namespace
