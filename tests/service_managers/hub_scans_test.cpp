// The hub with its engine controller in this process, on a device with kvorn and the default
// signatures: scans started through the scan manager report to their listeners and the
// global listeners through the hub's mailbox, and device scans write their history entries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "../support/kvorn_channel.h"
#include "core/av_server.h"
#include "managers_fixture.h"
#include "qnzplat/devtool.h"

using namespace std::chrono_literals;

namespace {

// A global listener that names the scan each report is about.
class NamedScans : public AVScanEvent {
 public:
  void Name(AVScan* scan, char tag) { names_[scan] = tag; }
  void OnScanStarted(AVScan* scan) override { text += std::string("S") + Tag(scan) + " "; }
  void OnScanEnded(AVScan* scan, int endCode) override {
    text += std::string("E") + Tag(scan) + ":" + std::to_string(endCode) + " ";
  }
  void OnDetection(AVScan* scan, const Detection*, int actionResult) override {
    text += std::string("D") + Tag(scan) + ":" + std::to_string(actionResult) + " ";
  }
  std::string text;

 private:
  char Tag(AVScan* scan) { return names_.count(scan) ? names_[scan] : '?'; }
  std::map<AVScan*, char> names_;
};

class HubScans : public ManagerDevice {
 protected:
  static void SetUpTestSuite() {
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("svckvorn", nullptr, dir, sizeof dir), 0);
    suiteDir_ = dir;
    ASSERT_EQ(PlatAttachDevice(dir), 0);
    const char* out = getenv("QNZ_OUT_DIR");
    const std::string sdb = std::string(out ? out : ".") + "/engine/krt.sdb";
    const std::string fs = suiteDir_ + "/fs/krt.fs";
    ASSERT_EQ(system(("mkdir -p '" + fs + "' && cp '" + sdb + "' '" + fs + "/'").c_str()), 0);
    for (int attempt = 0; attempt < 5; ++attempt) {
      kvorn_ = PlatDeviceSpawn(suiteDir_.c_str(), "kvorn.exe", nullptr);
      ASSERT_GT(kvorn_, 0);
      for (int i = 0; i < 1000 && !qnztest::KvornChannelExists(); ++i) std::this_thread::sleep_for(10ms);
      if (PlatDeviceWait(kvorn_, 300, nullptr) == 1) return;
    }
    FAIL() << "no kvorn stayed up";
  }
  static void TearDownTestSuite() { PlatDeviceStopAll(suiteDir_.c_str()); }

  // Every test uses the suite's device (kvorn serves it) instead of a fresh one.
  void SetUp() override {
    ASSERT_FALSE(suiteDir_.empty());
    dir_ = suiteDir_;
    ASSERT_EQ(0, PlatAttachDevice(dir_.c_str()));
    ASSERT_EQ(0, CmnApiBind(&api_));
    ASSERT_EQ(0, api_.CmnInit());
    ASSERT_EQ(system(("rm -rf '" + HostPath("\\Program Files\\Quendra Mobile\\wrk") + "' '" +
                      HostPath("\\My Documents\\t") + "' && mkdir -p '" + HostPath("\\My Documents\\t") + "'")
                         .c_str()),
              0);
    WriteDefaults({{"ScanAutoAction", 1}});
    std::ofstream(HostPath("\\My Documents\\t\\infected.txt"), std::ios::binary) << qnztest::StandardTestFileBytes();
    std::ofstream(HostPath("\\My Documents\\t\\clean.txt"), std::ios::binary) << "nothing here\n";
    AVServer::SetCommonApi(&api_);
    AVServer::Get(&hub_);
    ASSERT_NE(nullptr, hub_.object());
    mailbox_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    hub_.object()->SetMailboxEvent(mailbox_);
    hub_.object()->GetScanManager(&scans_);
    hub_.object()->GetHistoryLog(&history_);
    log_ = history_.object();
    ASSERT_EQ(0, scans_.object()->Advise(&globals_));
  }
  void TearDown() override {
    log_ = nullptr;
    scans_.Release();
    history_.Release();
    hub_.Release();
    AVServer::Destroy();
    if (mailbox_) CloseHandle(mailbox_);
    api_.CmnTerm();
    CmnApiUnbind(&api_);
  }
  // Serves the mailbox until done() holds; false after timeoutMs.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (done()) return true;
      if (WaitForSingleObject(mailbox_, 20) == WAIT_OBJECT_0) {
        ResetEvent(mailbox_);
        hub_.object()->DispatchEngineEvent();
      }
    }
    return done();
  }
  static bool Ends(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  static std::string suiteDir_;
  static long kvorn_;
  HubRef hub_;
  ComponentRef<ScanManager> scans_;
  ComponentRef<HistoryLog> history_;
  HANDLE mailbox_ = nullptr;
  NamedScans globals_;
  std::string own_;
  TextScanListener mine_{&own_, 'x'};
};

std::string HubScans::suiteDir_;
long HubScans::kvorn_ = -1;

TEST_F(HubScans, FileScanReportsStartDetectionAndEndToItsListenerAndTheGlobalOnes) {
  AVFileScan scan;
  globals_.Name(&scan, 'f');
  ASSERT_EQ(0, scan.SetListener(&mine_));
  ASSERT_TRUE(scan.SetPath(u"\\My Documents\\t\\infected.txt"));
  scan.SetAutoAction(1);  // report only
  ASSERT_EQ(0, scans_.object()->StartScan(&scan));
  ASSERT_TRUE(PumpUntil([&] { return own_.find("Ex:") != std::string::npos; })) << own_;
  const std::string name = PlatWideToUtf8(scans_.object()->currentDetection().name());
  EXPECT_FALSE(name.empty());
  EXPECT_EQ("Sx Dx:" + name + ":7 Ex:0 ", own_);
  EXPECT_EQ("Sf Df:7 Ef:0 ", globals_.text);
  EXPECT_EQ("\\My Documents\\t\\infected.txt", PlatWideToUtf8(scans_.object()->currentDetection().path()));
  EXPECT_EQ(kSourceEngine, scans_.object()->currentDetection().source());
  EXPECT_TRUE(Entries().empty()) << "a file scan writes no entry of its own";
  std::u16string tooLong = u"\\My Documents\\t\\" + std::u16string(250, u'n');
  EXPECT_FALSE(scan.SetPath(tooLong.c_str()));
  EXPECT_EQ(3, scans_.object()->StartScan(&scan)) << "no path, no request";
}

TEST_F(HubScans, DeviceScanTellsItsListenerOnceAndWritesStartedAndCompleted) {
  AVDeviceScan scan;
  globals_.Name(&scan, 'd');
  ASSERT_EQ(0, scan.SetListener(&mine_));
  scan.SetAutoAction(1);
  ASSERT_EQ(0, scans_.object()->StartScan(&scan));
  EXPECT_EQ(kKindDeviceFiles, scan.GetKind()) << "message scanning is off";
  ASSERT_TRUE(PumpUntil([&] { return own_.find("Ex:") != std::string::npos; }, 60000)) << own_;
  EXPECT_EQ(0u, own_.find("Sx ")) << own_;
  EXPECT_NE(std::string::npos, own_.find("Dx:")) << own_;
  EXPECT_TRUE(Ends(own_, "Ex:0 ")) << own_;
  EXPECT_EQ(0u, globals_.text.find("Sd ")) << globals_.text;
  EXPECT_TRUE(Ends(globals_.text, "Ed:0 ")) << globals_.text;
  EXPECT_EQ((std::vector<Entry>{{1, 2, 7, ""}, {1, 2, 6, ""}}), Entries());
  EXPECT_EQ(nullptr, scans_.object()->activeDeviceScan());
}

}  // namespace
