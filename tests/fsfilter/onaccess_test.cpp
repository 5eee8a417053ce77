// The filter on a running device: the file-system host loads OQNZFSD for the root volume,
// kvorn scans with the default signatures, and a helper process holds the event server.
// Opens, writes and moves are made by other device processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../support/kvorn_device.h"
#include "event_ring.h"
#include "fsfilter_install.h"
#include "fsfilter_limits.h"
#include "include/oqnzfsd.h"
#include "krtengine_limits.h"
#include "name_cache.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "support/byte_order.h"

using namespace std::chrono_literals;

extern char** environ;

namespace {

const char* kHelper = "fsf_helper.exe";

class OnAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QNZ_FS_HOST", "1", 1);
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("fsfilter", nullptr, dir, sizeof dir), 0);
    dir_ = dir;
    ASSERT_EQ(PlatAttachDevice(dir), 0);
    const char* out = getenv("QNZ_OUT_DIR");
    const std::string sdb = std::string(out ? out : ".") + "/engine/krt.sdb";
    ASSERT_EQ(system(("mkdir -p '" + Host("krt.fs") + "' && cp '" + sdb + "' '" + Host("krt.fs") + "/'").c_str()), 0);
    ASSERT_EQ(fsf::InstallFilterRegistration(), 0);
    PlatFsCardsChanged();
    WriteHost("My Documents/clean.txt", "nothing to see\n");
    WriteHost("My Documents/infected.txt", qnztest::StandardTestFileBytes());
  }
  static void TearDownTestSuite() {
    PlatDeviceStopAll(dir_.c_str());
    PlatFsHostStop();
  }
  // One kvorn serves the whole suite: the filter's engine session keeps its channel objects,
  // and a new kvorn can start only once that session has let them go.
  void SetUp() override {
    if (kvorn_ <= 0 || PlatDeviceWait(kvorn_, 0, nullptr) != 1) StartKvorn();
    StartHolder();
    Drain();
  }
  void TearDown() override {
    if (holder_ > 0) kill((pid_t)holder_, SIGKILL), PlatDeviceWait(holder_, 5000, nullptr);
    holder_ = -1;
  }

  static std::string Host(const std::string& rel) { return dir_ + "/fs/" + rel; }
  static void WriteHost(const std::string& rel, const std::string& bytes) {
    const std::string path = Host(rel);
    ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static void StartKvorn() {
    qnztest::SpawnKvorn(dir_, &kvorn_);
  }

  static bool Active() {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, FSF_AREA_NAME);
    if (!m) return false;
    auto* p = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, fsf::kAreaHeaderBytes));
    const bool on = p && p[0] == 1;
    if (p) UnmapViewOfFile(p);
    CloseHandle(m);
    return on;
  }

  // The process that holds the server instance, as the filter records it.
  static long HolderPid() {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, FSF_SIDE_NAME);
    if (!m) return 0;
    auto* p = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, fsf::kSideBytes));
    const long pid = p ? (long)LoadLe32(p + fsf::kSideOffHolderPid) : 0;
    if (p) UnmapViewOfFile(p);
    CloseHandle(m);
    return pid;
  }

  void StartHolder() {
    const char* args[] = {"hold", nullptr};
    holder_ = PlatDeviceSpawn(dir_.c_str(), kHelper, args);
    ASSERT_GT(holder_, 0);
    for (int i = 0; i < 1000 && !(Active() && HolderPid() == holder_); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Active() && HolderPid() == holder_);
  }

  // Takes every waiting record out of the ring (as the service would).
  static std::vector<OnAccessEventRecord> Drain(int most = 1 << 30, bool clearDropped = true) {
    std::vector<OnAccessEventRecord> out;
    unsigned dropped = 0, slots = 0;
    fsf::PeekEvents(&out, &dropped, &slots);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, FSF_AREA_MUTEX_NAME);
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, FSF_AREA_NAME);
    if (m && mutex && WaitForSingleObject(mutex, 5000) == WAIT_OBJECT_0) {
      const uint64_t bytes = fsf::AreaBytes(slots);
      auto* p = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, (DWORD)bytes));
      if (p) {
        fsf::AreaView v{p, bytes, slots};
        uint8_t r[fsf::kRecordBytes];
        for (int n = 0; n < most && fsf::RingPop(v, r); ++n) {
        }
        if (clearDropped) InterlockedExchange(reinterpret_cast<LONG volatile*>(p + fsf::kOffDropped), 0);
        UnmapViewOfFile(p);
      }
      ReleaseMutex(mutex);
    }
    if (m) CloseHandle(m);
    if (mutex) CloseHandle(mutex);
    return out;
  }

  static std::vector<OnAccessEventRecord> Peek(unsigned* dropped = nullptr, unsigned* slots = nullptr) {
    std::vector<OnAccessEventRecord> out;
    unsigned d = 0, s = 0;
    EXPECT_EQ(fsf::PeekEvents(&out, &d, &s), 0);
    if (dropped) *dropped = d;
    if (slots) *slots = s;
    return out;
  }

  static std::string Name(const OnAccessEventRecord& r) {
    std::u16string n;
    for (int i = 0; i < 387 && LoadLe16(r.payload + 2 * i); ++i) n += (char16_t)LoadLe16(r.payload + 2 * i);
    return PlatWideToUtf8(n);
  }

  // Runs the helper; its exit code, or -1 when it did not end within timeoutMs.
  static int Run(std::vector<const char*> args, int timeoutMs = 20000) {
    args.push_back(nullptr);
    DWORD code = 0;
    const int r = PlatDeviceRun(dir_.c_str(), kHelper, args.data(), timeoutMs, &code);
    return r == 0 ? (int)code : -1;
  }
  static long Spawn(std::vector<const char*> args) {
    args.push_back(nullptr);
    return PlatDeviceSpawn(dir_.c_str(), kHelper, args.data());
  }

  // Runs the helper as a program whose image the device knows as kvorn.exe.
  static int RunAsEngineServer(std::vector<std::string> args) {
    const std::string prog = std::string(getenv("QNZ_OUT_DIR")) + "/fsf_helper";
    std::vector<std::string> env = {"QNZ_DEVICE=" + dir_, "QNZ_IMAGE=\\Program Files\\Quendra Mobile\\kvorn.exe",
                                    "QNZ_FS_HOST=1"};
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "QNZ_DEVICE=", 11) && strncmp(*e, "QNZ_IMAGE=", 10)) env.push_back(*e);
    std::vector<char*> argv{const_cast<char*>(prog.c_str())}, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static bool EngineLoadedInHost() {
    const DWORD pid = PlatFsHostPid();
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream s;
    s << maps.rdbuf();
    return s.str().find("libQNVSeng.so") != std::string::npos;
  }

  // Names in the engine's shared clean-name cache.
  static uint32_t CleanNameEntries() {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"Shm" KRT_CACHE_NAME);
    if (!m) return 0;
    auto* p = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, NC_ENTRIES + 4));
    const uint32_t n = p ? LoadLe32(p + NC_ENTRIES) : 0;
    if (p) UnmapViewOfFile(p);
    CloseHandle(m);
    return n;
  }

  static void SetProductDword(const WCHAR* name, DWORD v) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, FSF_PRODUCT_KEY, 0, nullptr, 0, 0, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegFlushKey(key);
    RegCloseKey(key);
  }

  static void SetOnAccess(int value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, FSF_PRODUCT_KEY, 0, nullptr, 0, 0, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    if (value < 0) {
      RegDeleteValueW(key, FSF_VALUE_ON_ACCESS);
    } else {
      const DWORD v = (DWORD)value;
      RegSetValueExW(key, FSF_VALUE_ON_ACCESS, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    RegFlushKey(key);
    RegCloseKey(key);
  }

  static std::string dir_;
  static long kvorn_;
  long holder_ = -1;
};

std::string OnAccess::dir_;
long OnAccess::kvorn_ = -1;

TEST_F(OnAccess, InfectedOpenIsRefusedWithAKindOneRecordCleanOpenWorks) {
  EXPECT_EQ(Run({"cat", "\\My Documents\\clean.txt"}), 0);
  const long pid = Spawn({"cat", "\\My Documents\\infected.txt"});
  DWORD code = 0;
  ASSERT_EQ(PlatDeviceWait(pid, 20000, &code), 0);
  EXPECT_EQ(code, (DWORD)ERROR_ACCESS_DENIED);
  const auto records = Peek();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, ON_ACCESS_KIND_REFUSED);
  EXPECT_EQ(Name(records[0]), "\\My Documents\\infected.txt");
  EXPECT_EQ((long)records[0].process, pid);
  // A deny is never cached: a second attempt is refused and reported again.
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Peek().size(), 2u);
}

// The engine also rates a file's text for spam; such a rating is no reason to refuse a file.
TEST_F(OnAccess, AFileRatedAsSpamOpensAndLeavesNoRecord) {
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string asd = std::string(out ? out : ".") + "/engine/krt.asd";
  ASSERT_EQ(system(("cp '" + asd + "' '" + Host("krt.fs") + "/'").c_str()), 0);
  std::string offer;
  for (int i = 0; i < 5; ++i) offer += "Refinance today! Our lenders WILL compete for your Mortgage. Guaranteed Loans. ";
  WriteHost("My Documents/offer.txt", offer);
  EXPECT_EQ(Run({"cat", "\\My Documents\\offer.txt"}), 0);
  EXPECT_TRUE(Peek().empty());
  remove(Host("krt.fs/krt.asd").c_str());
}

TEST_F(OnAccess, WrittenInfectedFileIsRefusedAtItsNextOpenAndItsMoveFails) {
  EXPECT_EQ(Run({"clean", "\\My Documents\\later.txt"}), 0);
  EXPECT_EQ(Run({"cat", "\\My Documents\\later.txt"}), 0);  // now in the clean caches
  EXPECT_EQ(Run({"write", "\\My Documents\\later.txt"}), 0);
  const auto closeRecords = Peek();
  ASSERT_EQ(closeRecords.size(), 1u) << "the close-time scan reports the written file";
  EXPECT_EQ(Name(closeRecords[0]), "\\My Documents\\later.txt");
  EXPECT_EQ(Run({"cat", "\\My Documents\\later.txt"}), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Run({"move", "\\My Documents\\later.txt", "\\My Documents\\moved.txt"}), ERROR_ACCESS_DENIED);
  EXPECT_EQ(access(Host("My Documents/later.txt").c_str(), F_OK), 0);
  EXPECT_NE(access(Host("My Documents/moved.txt").c_str(), F_OK), 0);
  const auto records = Peek();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].process, 0u) << "a rename is reported without a process";
  // A clean file moves.
  EXPECT_EQ(Run({"move", "\\My Documents\\clean.txt", "\\My Documents\\clean2.txt"}), 0);
  EXPECT_EQ(Run({"move", "\\My Documents\\clean2.txt", "\\My Documents\\clean.txt"}), 0);
}

TEST_F(OnAccess, ContentWrittenThroughAnAllAccessHandleIsScannedAtClose) {
  EXPECT_EQ(Run({"clean", "\\My Documents\\all.txt"}), 0);
  EXPECT_EQ(Run({"cat", "\\My Documents\\all.txt"}), 0);
  EXPECT_EQ(Run({"cat", "\\My Documents\\all.txt"}), 0);  // clean in every cache now
  EXPECT_EQ(Run({"writeall", "\\My Documents\\all.txt"}), 0);
  ASSERT_EQ(Peek().size(), 1u) << "the close-time scan must not take the clean-name shortcut";
  EXPECT_EQ(Run({"cat", "\\My Documents\\all.txt"}), ERROR_ACCESS_DENIED);
}

// No cache may call changed content clean, however it changed.
TEST_F(OnAccess, ChangedContentIsScannedAgainWhateverWayItChanged) {
  // The same file written under another spelling the file system resolves alike.
  EXPECT_EQ(Run({"clean", "\\My Documents\\spelt.txt"}), 0);
  EXPECT_EQ(Run({"cat", "\\My Documents\\spelt.txt"}), 0);
  EXPECT_EQ(Run({"writeall", "/my documents//SPELT.TXT"}), 0);
  EXPECT_EQ(Run({"cat", "\\My Documents\\spelt.txt"}), ERROR_ACCESS_DENIED);
  // A folder moved into the place of one whose file was found clean.
  WriteHost("swap/a/x.txt", "clean\n");
  WriteHost("swap/b/x.txt", qnztest::StandardTestFileBytes());
  EXPECT_EQ(Run({"cat", "\\swap\\a\\x.txt"}), 0);
  EXPECT_EQ(Run({"move", "\\swap\\a", "\\swap\\c"}), 0);
  EXPECT_EQ(Run({"move", "\\swap\\b", "\\swap\\a"}), 0);
  EXPECT_EQ(Run({"cat", "\\swap\\a\\x.txt"}), ERROR_ACCESS_DENIED);
  // Written while on-access was suspended: no close-time scan told any cache.
  EXPECT_EQ(Run({"clean", "\\My Documents\\paused.txt"}), 0);
  EXPECT_EQ(Run({"cat", "\\My Documents\\paused.txt"}), 0);
  SetOnAccess(1);
  EXPECT_EQ(Run({"write", "\\My Documents\\paused.txt"}), 0);
  SetOnAccess(2);
  EXPECT_EQ(Run({"cat", "\\My Documents\\paused.txt"}), ERROR_ACCESS_DENIED);
}

TEST_F(OnAccess, TheEngineServersOwnOpensAndRenamesAreNeverScanned) {
  EXPECT_EQ(RunAsEngineServer({"cat", "\\My Documents\\infected.txt"}), 0);
  EXPECT_EQ(RunAsEngineServer({"move", "\\My Documents\\infected.txt", "\\My Documents\\infected.moved"}), 0);
  EXPECT_EQ(RunAsEngineServer({"move", "\\My Documents\\infected.moved", "\\My Documents\\infected.txt"}), 0);
  EXPECT_TRUE(Peek().empty());
  // The same calls from any other program are refused.
  EXPECT_EQ(Run({"move", "\\My Documents\\infected.txt", "\\My Documents\\infected.moved"}), ERROR_ACCESS_DENIED);
}

TEST_F(OnAccess, OnAccessSettingAndHolderDecideWhetherAnythingIsScanned) {
  SetOnAccess(0);
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), 0);
  SetOnAccess(1);
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), 0);
  SetOnAccess(-1);  // missing reads as on
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), ERROR_ACCESS_DENIED);
  SetOnAccess(2);
  // A holder killed without releasing no longer keeps the filter on.
  ASSERT_GT(holder_, 0);
  kill((pid_t)holder_, SIGKILL);
  PlatDeviceWait(holder_, 5000, nullptr);
  holder_ = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(fsf::kHolderRecheckMs + 100));
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), 0);
}

// A missing fOnAccessEnable reads as on for the filter and as off for the clean-name cache.
TEST_F(OnAccess, AMissingSettingScansButAddsNothingToTheCleanNameCache) {
  struct Case {
    int setting;
    uint32_t added;
  } const cases[] = {{-1, 0}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SetOnAccess(c.setting);
    const std::string path = "\\My Documents\\setting" + std::to_string(c.setting + 1) + ".txt";
    const uint32_t before = CleanNameEntries();
    EXPECT_EQ(Run({"clean", path.c_str()}), 0);  // its close-time scan finds it clean
    EXPECT_EQ(CleanNameEntries(), before + c.added);
    EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), ERROR_ACCESS_DENIED);
  }
}

TEST_F(OnAccess, UnloadEventReleasesTheEngineAndALaterScanLoadsItAgain) {
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(EngineLoadedInHost());
  HANDLE unload = CreateEventW(nullptr, TRUE, FALSE, FSF_UNLOAD_EVENT_NAME);
  ASSERT_TRUE(unload);
  SetEvent(unload);
  for (int i = 0; i < 500 && EngineLoadedInHost(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(EngineLoadedInHost());
  // While the libraries are being replaced nothing loads them: the file is let through.
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), 0);
  EXPECT_FALSE(EngineLoadedInHost());
  ResetEvent(unload);
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(EngineLoadedInHost());
  CloseHandle(unload);
}

TEST_F(OnAccess, RingKeepsItsSlotAndDroppedCountsUnderSeveralProcesses) {
  // A later holder configured for another slot count keeps the area's own.
  SetProductDword(FSF_VALUE_SLOTS, 9);
  ASSERT_GT(holder_, 0);
  kill((pid_t)holder_, SIGKILL);
  PlatDeviceWait(holder_, 5000, nullptr);
  StartHolder();
  std::vector<long> pids;
  for (int i = 0; i < 4; ++i) pids.push_back(Spawn({"openmany", "3", "\\My Documents\\infected.txt"}));
  for (long pid : pids) {
    DWORD code = 0;
    ASSERT_EQ(PlatDeviceWait(pid, 60000, &code), 0);
    EXPECT_EQ(code, 1u);
  }
  unsigned dropped = 0, slots = 0;
  const auto records = Peek(&dropped, &slots);
  ASSERT_EQ(slots, 4u);
  EXPECT_EQ(records.size(), 4u);
  EXPECT_EQ(records.size() + dropped, 12u);
  // After one pop the next refusal is stored and carries the loss.
  Drain(1, false);
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), ERROR_ACCESS_DENIED);
  unsigned pending = 0;
  const auto after = Peek(&pending);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3].dropped, dropped);
  EXPECT_EQ(pending, 0u);
}

TEST_F(OnAccess, VerdictCacheSparesTheEngineUntilTheEpochChanges) {
  // With the engine's scan gate cleared, only an open that reaches the engine waits.
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, KRT_SCAN_GATE_NAME);
  ASSERT_TRUE(gate);
  SetEvent(gate);
  EXPECT_EQ(Run({"cat", "\\My Documents\\clean.txt"}), 0);
  ResetEvent(gate);
  EXPECT_EQ(Run({"cat", "\\My Documents\\clean.txt"}, 5000), 0) << "the verdict cache answers";
  HMODULE filter = LoadLibraryW(OQNZFSD_LIBRARY_NAME);
  ASSERT_TRUE(filter);
  auto bump = reinterpret_cast<PFN_FSHBumpVerdictEpoch>(GetProcAddressW(filter, u"FSHBumpVerdictEpoch"));
  ASSERT_TRUE(bump);
  bump();  // the clean-name cache was reset: verdicts of the filter go too
  const long pid = Spawn({"cat", "\\My Documents\\clean.txt"});
  EXPECT_EQ(PlatDeviceWait(pid, 700, nullptr), 1) << "the open must ask the engine again";
  SetEvent(gate);
  DWORD code = 1;
  EXPECT_EQ(PlatDeviceWait(pid, 20000, &code), 0);
  EXPECT_EQ(code, 0u);
  FreeLibrary(filter);
  CloseHandle(gate);
}

// Last: it ends the suite's kvorn and starts another.
TEST_F(OnAccess, PausedScanGateHoldsOpensAndAKvornKilledMeanwhileLeavesNothingHanging) {
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, KRT_SCAN_GATE_NAME);
  ASSERT_TRUE(gate);
  ResetEvent(gate);
  // While a scan's cancel prompt is open the gate is cleared: scanned opens wait.
  const long waiting = Spawn({"cat", "\\My Documents\\infected.txt"});
  EXPECT_EQ(PlatDeviceWait(waiting, 700, nullptr), 1);
  ASSERT_GT(kvorn_, 0);
  kill((pid_t)kvorn_, SIGKILL);
  PlatDeviceWait(kvorn_, 5000, nullptr);
  kvorn_ = -1;
  SetEvent(gate);
  DWORD code = 0;
  ASSERT_EQ(PlatDeviceWait(waiting, 20000, &code), 0) << "the scan on the dead server must end";
  EXPECT_EQ(code, 0u) << "a failed scan lets the file through";
  // Later opens neither hang nor wait for the dead server; a new kvorn serves them again.
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), 0);
  StartKvorn();
  EXPECT_EQ(Run({"cat", "\\My Documents\\infected.txt"}), ERROR_ACCESS_DENIED);
  CloseHandle(gate);
}

}  // namespace
