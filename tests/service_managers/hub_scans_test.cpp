// The hub with its engine controller in this process, on a device with kvorn and the default
// signatures: scans started through the scan manager report to their listeners and the
// global listeners through the hub's mailbox, device scans write their history entries, and
// an update through the update manager runs against a local server of signed packages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "../support/kvorn_channel.h"
#include "../support/kvorn_device.h"
#include "../support/update_server.h"
#include "channel/protocol.h"
#include "channel/wire_codec.h"
#include "core/av_server.h"
#include "kvorn_fixture.h"
#include "managers_fixture.h"
#include "onaccess/name_cache_service.h"
#include "qnzplat/devtool.h"
#include "qnzplat/wstr.h"

using namespace std::chrono_literals;

namespace {

// A global listener that names the scan each report is about.
class NamedScans : public AVScanEvent {
 public:
  // To be called before the scan starts; reports of a scan without a name are written with a
  // question mark.
  void Name(AVScan* scan, char tag) { names_[scan] = tag; }
  void OnScanStarted(AVScan* scan) override { text += std::string("S") + Tag(scan) + " "; }
  void OnScanEnded(AVScan* scan, int endCode) override {
    text += std::string("E") + Tag(scan) + ":" + std::to_string(endCode) + " ";
  }
  void OnDetection(AVScan* scan, const Detection*, int actionResult) override {
    text += std::string("D") + Tag(scan) + ":" + std::to_string(actionResult) + " ";
  }
  // The reports in the order they came, so one comparison checks order, number and content: "Sf
  // Df:7 Ef:0 " is a start, a detection with action result 7 and an end with code 0.
  std::string text;

 private:
  // The scan is used as a key and never dereferenced, so a report about an unknown scan is
  // harmless here. Looking it up with count first avoids adding it to the map.
  char Tag(AVScan* scan) { return names_.count(scan) ? names_[scan] : '?'; }
  std::map<AVScan*, char> names_;
};

class HubScans : public ManagerDevice {
 protected:
  // One device serves all tests of the suite, so each SetUp has to clear what the test before left
  // on it.
  static void SetUpTestSuite() { qnztest::StartKvornDevice("svckvorn", &suiteDir_, &kvorn_); }
  static void TearDownTestSuite() { PlatDeviceStopAll(suiteDir_.c_str()); }

  // Every test uses the suite's device (kvorn serves it) instead of a fresh one.
  void SetUp() override {
    // A failed assertion returns from SetUp, so without a suite device no path is built and
    // nothing is deleted below.
    ASSERT_FALSE(suiteDir_.empty());
    dir_ = suiteDir_;
    ASSERT_EQ(0, PlatAttachDevice(dir_.c_str()));
    ASSERT_EQ(0, CmnApiBind(&api_));
    ASSERT_EQ(0, api_.CmnInit());
    // The working folder holds the history log, so entries of an earlier test would show up in
    // Entries(). It is removed before the hub is fetched and its log is in use.
    ASSERT_EQ(system(("rm -rf '" + HostPath("\\Program Files\\Quendra Mobile\\wrk") + "' '" +
                      HostPath("\\My Documents\\t") + "' && mkdir -p '" + HostPath("\\My Documents\\t") + "'")
                         .c_str()),
              0);
    // Device scans here are of files: message scanning is off.
    WriteDefaults({{"ScanAutoAction", 1}, {"bMsgScanEnable", 0}});
    std::ofstream(HostPath("\\My Documents\\t\\infected.txt"), std::ios::binary) << qnztest::StandardTestFileBytes();
    std::ofstream(HostPath("\\My Documents\\t\\clean.txt"), std::ios::binary) << "nothing here\n";
    AVServer::SetCommonApi(&api_);
    AVServer::Get(&hub_);
    ASSERT_NE(nullptr, hub_.object());
    // A manual-reset event, not signalled at first. It stays signalled until ResetEvent, so a test
    // can wait for it without using up the signal that PumpUntil needs later.
    mailbox_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    hub_.object()->SetMailboxEvent(mailbox_);
    hub_.object()->GetScanManager(&scans_);
    hub_.object()->GetHistoryLog(&history_);
    log_ = history_.object();
    ASSERT_EQ(0, scans_.object()->Advise(&globals_));
  }
  void TearDown() override {
    // log_ is a plain pointer into what history_ holds, so it is cleared before that reference is
    // released.
    log_ = nullptr;
    scans_.Release();
    history_.Release();
    hub_.Release();
    // The references into the hub are released before it is destroyed, and the event is closed
    // only afterwards because the hub was given its handle.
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
        // Reset before dispatching: an event posted while this one is being delivered signals
        // again and is seen in the next round. The other order could wipe out that signal.
        ResetEvent(mailbox_);
        hub_.object()->DispatchEngineEvent();
      }
    }
    // The last round may have delivered the report waited for, so the condition gets one more
    // look.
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
  // Writes into own_, so own_ is declared before it. Tests clear own_ when they reuse the listener
  // for another scan.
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
  // The end is the last report of a scan, so once it is there the whole text can be compared.
  ASSERT_TRUE(PumpUntil([&] { return own_.find("Ex:") != std::string::npos; })) << own_;
  const std::string name = PlatWideToUtf8(scans_.object()->currentDetection().name());
  // Without this an empty name would still pass the next comparison, since the expected text is
  // built from the same name.
  EXPECT_FALSE(name.empty());
  EXPECT_EQ("Sx Dx:" + name + ":7 Ex:0 ", own_);
  EXPECT_EQ("Sf Df:7 Ef:0 ", globals_.text);
  EXPECT_EQ("\\My Documents\\t\\infected.txt", PlatWideToUtf8(scans_.object()->currentDetection().path()));
  EXPECT_EQ(kSourceEngine, scans_.object()->currentDetection().source());
  EXPECT_TRUE(Entries().empty()) << "a file scan writes no entry of its own";
  // The path comes to 16 + 250 = 266 units and is refused. The refusal also drops the path set
  // before, so the scan cannot silently run on the old file.
  std::u16string tooLong = u"\\My Documents\\t\\" + std::u16string(250, u'n');
  EXPECT_FALSE(scan.SetPath(tooLong.c_str()));
  EXPECT_EQ(3, scans_.object()->StartScan(&scan)) << "no path, no request";
}

TEST_F(HubScans, AnEventFromBeforeTheMainLoopSetItsMailboxEventIsDeliveredOnce) {
  // A hub as at start-up: its workers run, the main loop has not handed over its event yet.
  log_ = nullptr;
  scans_.Release();
  history_.Release();
  hub_.Release();
  // The hub from SetUp already has its mailbox event, so it is destroyed and a new one without an
  // event is made. The scan manager is new as well and needs its listener again.
  AVServer::Destroy();
  AVServer::Get(&hub_);
  ASSERT_NE(nullptr, hub_.object());
  hub_.object()->GetScanManager(&scans_);
  ASSERT_EQ(0, scans_.object()->Advise(&globals_));
  AVFileScan early;
  globals_.Name(&early, 'e');
  std::thread worker([&] { AVServer::EngineCallback(hub_.object(), &early, 3, 0); });
  // The join returns although nobody serves the mailbox: the first event is stored and does not
  // hold up its worker.
  worker.join();  // the slot took it
  // Clears whatever was left on the event, so the signal found below can only come from handing
  // the event over.
  ResetEvent(mailbox_);
  hub_.object()->SetMailboxEvent(mailbox_);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mailbox_, 0)) << "signalled once the event exists";
  ResetEvent(mailbox_);
  hub_.object()->DispatchEngineEvent();
  hub_.object()->DispatchEngineEvent();  // a second signal of the same event finds nothing
  EXPECT_EQ("Se ", globals_.text);
  // The slot is free again: the next event passes at once.
  std::thread next([&] { AVServer::EngineCallback(hub_.object(), &early, 5, 2); });
  // The mailbox is served before the join, so a worker that waits for its delivery cannot block
  // the test.
  ASSERT_TRUE(PumpUntil([&] { return globals_.text == "Se Ee:0 "; }, 5000)) << globals_.text;
  next.join();
}

// The user interface's text source as it hands it over once its resource library is loaded.
int UiTexts(void*, int id, WCHAR* out, int units) {
  // Only these two texts exist; any other id answers -1. Text 600 produces the "hub.com in Hub"
  // expected below.
  const char16_t* t = id == 600 ? u"%s in %s" : id == 601 ? u"%s from %s" : nullptr;
  if (!t) return -1;
  WStrCopyN(out, t, (size_t)units);
  // The length is taken from the copy, so a text cut to the buffer reports what was really
  // written.
  return (int)WStrLen(out);
}

TEST_F(HubScans, MessageDetectionsAreNamedWithTheTextsTheUserInterfaceHandsOver) {
  const std::string attachment = dir_ + "/hub.com";
  std::ofstream(attachment, std::ios::binary) << qnztest::StandardTestFileBytes();
  std::string out;
  ASSERT_EQ(0, qnztest::RunCollect("'" + qnztest::OutDir() + "/qnzdevice' deliver '" + dir_ +
                                       "' sms --from Ann --subject Hub --attach '" + attachment + "' 2>&1",
                                   &out))
      << out;
  // The tool prints the new message's id in hex behind this word, and the scan needs that id to
  // find the message.
  const size_t at = out.find("delivered ");
  ASSERT_NE(std::string::npos, at) << out;
  MessageRef ref{};
  ref.partKind = 1;
  // Skips the 10 characters of "delivered " and turns each pair of hex digits into a byte, so
  // "0a1f" becomes 0x0a and 0x1f. It stops at the first character that is no hex digit, or at 100
  // bytes.
  for (size_t i = at + 10; i + 1 < out.size() && isxdigit((unsigned char)out[i]) && ref.entryIdLength < 100; i += 2)
    ref.entryId[ref.entryIdLength++] = (uint8_t)strtol(out.substr(i, 2).c_str(), nullptr, 16);
  struct Case {
    MessageTextSource texts;
    const char* path;
  } const cases[] = {{&UiTexts, "hub.com in Hub"}, {nullptr, ""}};
  // The second round takes the text source away again: the detection is still reported, but its
  // path stays empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    own_.clear();
    hub_.object()->SetMessageTexts(c.texts, nullptr);
    AVMessageScan scan;
    ASSERT_EQ(0, scan.SetListener(&mine_));
    scan.SetAutoAction(1);
    scan.SetMessage(ref);
    ASSERT_EQ(0, scans_.object()->StartScan(&scan));
    ASSERT_TRUE(PumpUntil([&] { return own_.find("Ex:") != std::string::npos; })) << own_;
    EXPECT_EQ(0u, own_.find("Sx Dx:")) << own_;
    const Detection& d = scans_.object()->currentDetection();
    EXPECT_EQ(c.path, PlatWideToUtf8(d.path()));
    EXPECT_EQ(kSourceMessageOther, d.source());
    EXPECT_EQ(&scan, d.requester());
  }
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
  // Together with the check on the beginning this shows that the scan's start comes first and its
  // end last, with the detections between them.
  EXPECT_TRUE(Ends(own_, "Ex:0 ")) << own_;
  EXPECT_EQ(0u, globals_.text.find("Sd ")) << globals_.text;
  EXPECT_TRUE(Ends(globals_.text, "Ed:0 ")) << globals_.text;
  // Entries are read newest first, so the completed entry, code 7, stands before the started one,
  // code 6.
  EXPECT_EQ((std::vector<Entry>{{1, 2, 7, ""}, {1, 2, 6, ""}}), Entries());
  EXPECT_EQ(nullptr, scans_.object()->activeDeviceScan());
}

// While the worker is held inside a path scan (its events wait for the main thread), an
// unattended device scan is asked for and then replaced by an interactive one: the replaced
// request ends as cancelled to its own object only, and its owner could ask again.
TEST_F(HubScans, ReplacedPendingUnattendedDeviceScanEndsCancelledToItsOwnObjectOnly) {
  AVFileScan busy;
  AVDeviceScan unattended, interactive;
  globals_.Name(&busy, 'p');
  globals_.Name(&unattended, 'u');
  globals_.Name(&interactive, 'i');
  ASSERT_TRUE(busy.SetPath(u"\\My Documents\\t\\infected.txt"));
  busy.SetAutoAction(1);
  ASSERT_EQ(0, scans_.object()->StartScan(&busy));
  // The event is neither reset nor dispatched here. The start report stays undelivered and holds
  // the worker, so the two device scans below have to wait as requests.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mailbox_, 20000)) << "the path scan started";
  ASSERT_EQ(0, scans_.object()->StartScan(&unattended));
  EXPECT_TRUE(unattended.IsActive());
  ASSERT_EQ(0, interactive.SetListener(&mine_));
  ASSERT_EQ(0, scans_.object()->StartScan(&interactive));
  // Serving the mailbox lets the path scan go on and end; after it the interactive scan runs.
  ASSERT_TRUE(PumpUntil([&] { return own_.find("Ex:") != std::string::npos; }, 60000)) << own_;
  EXPECT_EQ(3, unattended.state()) << "ended";
  EXPECT_FALSE(unattended.IsActive());
  EXPECT_EQ(1, unattended.endCode());
  // The other letters in this text are S, D, E, p and i, so a single u would mean that the
  // replaced scan was reported to the global listeners.
  EXPECT_EQ(std::string::npos, globals_.text.find('u')) << globals_.text;
  // The path scan is reported in full before the interactive scan starts, without a trace of the
  // replaced request between them.
  EXPECT_EQ(0u, globals_.text.find("Sp Dp:7 Ep:0 Si ")) << globals_.text;
  EXPECT_TRUE(Ends(globals_.text, "Ei:0 ")) << globals_.text;
  const std::vector<Entry> entries = Entries();
  // The replaced request still leaves one entry, code 8, and just one scan start is logged because
  // it never ran.
  EXPECT_EQ(1, std::count(entries.begin(), entries.end(), Entry{1, 1, 8, ""})) << "the replaced scan's own end";
  EXPECT_EQ(1, std::count(entries.begin(), entries.end(), Entry{1, 2, 6, ""}));
  EXPECT_EQ((Entry{1, 2, 7, ""}), entries.at(0));
  // Its owner asks again and is served.
  ASSERT_EQ(0, scans_.object()->StartScan(&unattended));
  ASSERT_TRUE(PumpUntil([&] { return unattended.state() == 3; }, 60000));
  // The first request ended with code 1, so 0 shows that this state belongs to the second run.
  EXPECT_EQ(0, unattended.endCode());
  EXPECT_NE(std::string::npos, globals_.text.find("Su ")) << globals_.text;
  EXPECT_TRUE(Ends(globals_.text, "Eu:0 ")) << globals_.text;
}

TEST_F(HubScans, UpdateThroughTheManagerReportsNewDataToListenersAndHistoryAndEmptiesTheNameCache) {
  LocalUpdateServer server(suiteDir_ + "/upd", {0x310, "MgrUpd.Rec", "mgrupdmark", "MgrUpd.Detection"});
  server.Start();
  // A fatal assertion inside Start returns from Start alone, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  NameCacheClient cache;
  ASSERT_EQ(0, NameCacheOpenDefault(&cache));
  // Puts a name into the cache beforehand, so that its absence after the update shows the cache
  // was emptied.
  ASSERT_EQ(1, cache.Add(u"\\My Documents\\t\\clean.txt"));
  ComponentRef<UpdateManager> updates;
  hub_.object()->GetUpdateManager(&updates);
  std::string calls;
  TextUpdateListener listener(&calls);
  ASSERT_EQ(0, updates.object()->Advise(&listener));
  ASSERT_EQ(0, updates.object()->StartUpdate(0));
  EXPECT_TRUE(updates.object()->startedHere());
  ASSERT_TRUE(PumpUntil([&] { return calls.find('E') != std::string::npos; }, 90000)) << calls;
  // The end code tells the outcomes apart: 0 for new data here, 2 for nothing new in the second
  // run.
  EXPECT_EQ("S E0 ", calls) << "new data";
  EXPECT_FALSE(updates.object()->startedHere());
  // Newest first: code 11 was written at an earlier point of the update than code 15.
  EXPECT_EQ((std::vector<Entry>{{2, 2, 15, ""}, {2, 2, 11, ""}}), Entries());
  EXPECT_EQ(0, cache.Contains(u"\\My Documents\\t\\clean.txt")) << "names judged clean before are scanned again";
  cache.Close();
  // Nothing new the second time: the cache keeps what it learns.
  ASSERT_EQ(0, NameCacheOpenDefault(&cache));
  ASSERT_EQ(1, cache.Add(u"\\My Documents\\t\\clean.txt"));
  calls.clear();
  ASSERT_EQ(0, updates.object()->StartUpdate(0));
  ASSERT_TRUE(PumpUntil([&] { return calls.find('E') != std::string::npos; }, 90000)) << calls;
  EXPECT_EQ("S E2 ", calls);
  EXPECT_EQ((Entry{2, 2, 12, ""}), Entries().at(0));
  // An update without new data must not empty the cache, so the name added before it is still
  // there.
  EXPECT_EQ(1, cache.Contains(u"\\My Documents\\t\\clean.txt"));
  cache.Close();
  // The listener is a local object destroyed before the manager reference, so it has to be
  // unhooked while it still exists.
  updates.object()->Unadvise(&listener);
}

}  // namespace
