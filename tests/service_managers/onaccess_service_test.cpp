// QNZServer with the on-access filter on a running device: the file-system host loads the
// filter, kvorn scans with the default signatures, and another program opens an infected
// file. The service holds the filter's server instance (and empties the clean-name cache when
// it takes it), drains the ring, logs the refusal and rescans the file with ScanAutoAction
// (delete here).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/kvorn_device.h"
#include "fsfilter_install.h"
#include "history/history_iterator.h"
#include "history/history_log.h"
#include "managers_fixture.h"
#include "onaccess/name_cache_service.h"
#include "qnzplat/devtool.h"

using namespace std::chrono_literals;

namespace {

// Runs the service, kvorn and the filter host on one temporary device and follows a refused open
// from end to end. The suite's set-up puts signatures, filter registration and settings in place
// before it spawns kvorn; the test then plants its files and starts the service, and TearDown ends
// that service through a named event. Results are read from outside the service: host files, its
// log, the history and the filter's ring.
class OnAccessService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QNZ_FS_HOST", "1", 1);
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("svconacc", nullptr, dir, sizeof dir), 0);
    dir_ = dir;
    ASSERT_EQ(PlatAttachDevice(dir), 0);
    // The test process binds to the device as well, since it saves the settings and reads the
    // history through api_ itself.
    ASSERT_EQ(CmnApiBind(&api_), 0);
    ASSERT_EQ(api_.CmnInit(), 0);
    const char* out = getenv("QNZ_OUT_DIR");
    // Without QNZ_OUT_DIR the signatures are looked for under the current directory.
    const std::string sdb = std::string(out ? out : ".") + "/engine/krt.sdb";
    ASSERT_EQ(system(("mkdir -p '" + Host("krt.fs") + "' && cp '" + sdb + "' '" + Host("krt.fs") + "/'").c_str()), 0);
    ASSERT_EQ(fsf::InstallFilterRegistration(), 0);
    PlatFsCardsChanged();
    // ScanAutoAction 2: a detected file is deleted.
    CmnSettings* s = api_.CmnSettingsCreate();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(0, api_.CmnSettingsSetInt(s, "ScanAutoAction", 2));
    // Saved before any test starts the service, which is another process and sees the value only
    // through this file.
    ASSERT_EQ(0, api_.CmnSettingsSave(s, u"\\Program Files\\Quendra Mobile\\oqnzapp.cfg"));
    api_.CmnSettingsDestroy(s);
    qnztest::SpawnKvorn(dir_, &kvorn_);
  }
  static void TearDownTestSuite() {
    // Programs on the device are stopped before the file-system host, and api_ is terminated while
    // it is still bound.
    PlatDeviceStopAll(dir_.c_str());
    PlatFsHostStop();
    api_.CmnTerm();
    CmnApiUnbind(&api_);
  }
  void TearDown() override {
    // server_ is still -1 if the test failed before the spawn; then there is no process to end.
    if (server_ > 0) {
      // A manual-reset event found by its name, which reaches the service in its own process. The
      // handle is closed only after the wait, so that the signalled event exists until the service
      // has ended.
      HANDLE close = CreateEventW(nullptr, TRUE, FALSE, u"{FC3152D7-31C5-4f03-A354-DB2D9D69FBF8}");
      SetEvent(close);
      DWORD code = 0;
      EXPECT_EQ(0, PlatDeviceWait(server_, 20000, &code)) << "QNZServer ends at a close request";
      CloseHandle(close);
    }
    server_ = -1;
  }

  // Maps a path on the device to the host file behind it, which plain streams and stat can reach:
  // "krt.fs" becomes dir_ + "/fs/krt.fs".
  static std::string Host(const std::string& rel) { return dir_ + "/fs/" + rel; }
  static void WriteHost(const std::string& rel, const std::string& bytes) {
    const std::string path = Host(rel);
    // The quotes are needed for folders with a space such as "My Documents"; a path with a single
    // quote in it would break the command.
    ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static bool HostExists(const std::string& rel) {
    struct stat st;
    return stat(Host(rel).c_str(), &st) == 0;
  }
  static std::string ServiceLog() {
    // A log that does not exist yet reads as an empty text, so StartServer can poll from the first
    // moment.
    std::ifstream in(dir_ + "/log/qnzserver.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void StartServer() {
    server_ = PlatDeviceSpawn(dir_.c_str(), "QNZServerHeadless.exe", nullptr);
    ASSERT_GT(server_, 0);
    // Waits about 15 seconds at most, 1500 times 10 ms. The assertion after the loop reads the log
    // again, so a line written during the last wait still counts.
    for (int i = 0; i < 1500 && ServiceLog().find("start-up: running") == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(std::string::npos, ServiceLog().find("start-up: running")) << ServiceLog();
  }
  // The history entries as the service wrote them, newest first.
  static std::vector<Entry> History() {
    // A log object of this process, opened anew on each call, so that it shows what the service
    // has stored by then.
    HistoryLog log(&api_);
    log.Open();
    std::vector<Entry> out;
    HistoryIterator it;
    for (HistoryRecord* r = it.Begin(&log); r && out.size() < 2000; r = it.Next())
      out.push_back(Entry{r->category, r->severity, r->code, PlatWideToUtf8(r->text1())});
    return out;
  }
  // Opens the file from a program other than the service and returns its exit code, which the test
  // compares with a Win32 error. It is -1 if the run itself failed, so a helper that did not run
  // cannot pass for a refusal.
  static int Cat(const char* path) {
    const char* args[] = {"cat", path, nullptr};
    DWORD code = 0;
    return PlatDeviceRun(dir_.c_str(), "fsf_helper.exe", args, 20000, &code) == 0 ? (int)code : -1;
  }

  // Static because the suite's set-up and tear-down run without a fixture object; server_ belongs
  // to a single test.
  static std::string dir_;
  static CmnApi api_;
  static long kvorn_;
  long server_ = -1;
};

std::string OnAccessService::dir_;
CmnApi OnAccessService::api_;
long OnAccessService::kvorn_ = -1;

TEST_F(OnAccessService, InfectedFileOpenedElsewhereIsRefusedLoggedAndRescannedWithTheAutoAction) {
  WriteHost("My Documents/clean.txt", "nothing to see\n");
  WriteHost("My Documents/infected.txt", qnztest::StandardTestFileBytes());
  NameCacheClient cache;
  ASSERT_EQ(0, NameCacheOpenDefault(&cache));
  // Must answer 1 before the service starts, or the 0 from Contains afterwards would prove
  // nothing.
  ASSERT_EQ(1, cache.Add(u"\\My Documents\\judged.txt"));
  StartServer();
  EXPECT_EQ(0, cache.Contains(u"\\My Documents\\judged.txt")) << "names judged while no service held the filter";
  cache.Close();
  // The clean file is opened first, which shows that the refusal after it is not a filter that
  // refuses everything.
  EXPECT_EQ(0, Cat("\\My Documents\\clean.txt"));
  EXPECT_EQ((int)ERROR_ACCESS_DENIED, Cat("\\My Documents\\infected.txt"));
  // The service's rescan deletes the file (ScanAutoAction 2); its own accesses pass the filter.
  for (int i = 0; i < 1500 && HostExists("My Documents/infected.txt"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(HostExists("My Documents/infected.txt")) << ServiceLog();
  EXPECT_TRUE(HostExists("My Documents/clean.txt"));
  const std::vector<Entry> entries = History();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ((Entry{3, 1, 32, "\\My Documents\\infected.txt"}), entries[0]);
  std::vector<OnAccessEventRecord> left;
  unsigned dropped = 0, slots = 0;
  ASSERT_EQ(0, fsf::PeekEvents(&left, &dropped, &slots));
  EXPECT_TRUE(left.empty()) << "the service took the record out of the ring";
}

}  // namespace
