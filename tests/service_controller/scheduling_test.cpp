// The controller's worker against a real kvorn: one request at a time in priority order,
// pre-emption of unattended device scans with an end for every request, and a shutdown in
// the middle of a scan whose detections nobody takes.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "core/av_server.h"
#include "session/scan_session.h"

namespace {

using namespace std::chrono_literals;

class ControllerScheduling : public ControllerDevice {
 protected:
  // Events of one requester, in order, as "code:value".
  std::vector<std::string> Of(void* requester) {
    std::vector<std::string> out;
    for (const auto& e : recorder_.Events())
      if (e.requester == requester) out.push_back(std::to_string(e.code) + ":" + std::to_string(e.value));
    return out;
  }
  // Holds the worker at the next device-scan start, cancels that scan and lets it go on.
  void CancelDeviceScanAtItsStart() {
    ASSERT_TRUE(recorder_.WaitHeld());
    EngineControllerCancelDeviceScan(controller_);
    recorder_.Release();
  }
};

TEST_F(ControllerScheduling, RequestsRunOneAtATimeUpdateThenFilesThenFoldersThenTheDevice) {
  WriteFile("hold.txt", "x");
  WriteFile("dir/f.txt", "x");
  WriteFile("file.txt", "x");
  StartController();
  int holder = 0, folder = 0, file = 0, device = 0;
  recorder_.HoldAt(kEventPathScanStarted);
  ASSERT_EQ(1, EngineControllerRequestPathScan(controller_, DocPath("hold.txt").c_str(), 0, &holder, 0, 1));
  ASSERT_TRUE(recorder_.WaitHeld());
  // Queued while the worker is busy, in the reverse of the order they are served.
  ASSERT_EQ(1, EngineControllerRequestDeviceScan(controller_, 0, 0, 1, &device));
  ASSERT_EQ(1, EngineControllerRequestPathScan(controller_, DocPath("dir").c_str(), 0, &folder, 0, 1));
  ASSERT_EQ(1, EngineControllerRequestPathScan(controller_, DocPath("file.txt").c_str(), 0, &file, 0, 1));
  ASSERT_EQ(1, EngineControllerRequestUpdate(controller_, 0));
  ASSERT_EQ(1, EngineControllerRequestUpdate(controller_, 0)) << "accepted and merged";
  recorder_.HoldAt(kEventDeviceScanStarted);
  recorder_.Release();
  CancelDeviceScanAtItsStart();
  ASSERT_TRUE(recorder_.WaitForEvent(&device, kEventDeviceScanEnded, 60000));
  std::vector<std::string> order;
  int running = 0, maxRunning = 0;
  for (const auto& e : recorder_.Events()) {
    const bool start = e.code == kEventPathScanStarted || e.code == kEventDeviceScanStarted || e.code == kEventUpdateStarted;
    const bool end = e.code == kEventPathScanEnded || e.code == kEventDeviceScanEnded || e.code == kEventUpdateEnded;
    if (start) {
      maxRunning = std::max(maxRunning, ++running);
      order.push_back(e.requester == &holder   ? "hold"
                      : e.requester == &file   ? "file"
                      : e.requester == &folder ? "folder"
                      : e.requester == &device ? "device"
                                               : "update");
    }
    if (end) --running;
  }
  EXPECT_EQ((std::vector<std::string>{"hold", "update", "file", "folder", "device"}), order);
  EXPECT_EQ(1, maxRunning);
  EXPECT_EQ((std::vector<std::string>{"1:0", "2:3"}), Of(&device));
}

TEST_F(ControllerScheduling, InteractiveDeviceScansPreemptUnattendedOnesAndEveryRequestEnds) {
  WriteFile("hold.txt", "x");
  StartController();
  int holder = 0, pendingU = 0, refusedU = 0, interactive = 0, refusedI = 0;
  recorder_.HoldAt(kEventPathScanStarted);
  ASSERT_EQ(1, EngineControllerRequestPathScan(controller_, DocPath("hold.txt").c_str(), 0, &holder, 0, 1));
  ASSERT_TRUE(recorder_.WaitHeld());
  EXPECT_EQ(1, EngineControllerRequestDeviceScan(controller_, 1, 0, 1, &pendingU));
  EXPECT_EQ(0, EngineControllerRequestDeviceScan(controller_, 1, 0, 1, &refusedU)) << "unattended never replaces";
  EXPECT_EQ(1, EngineControllerRequestDeviceScan(controller_, 0, 0, 1, &interactive));
  EXPECT_EQ(0, EngineControllerRequestDeviceScan(controller_, 0, 0, 1, &refusedI)) << "nothing replaces a listener";
  recorder_.HoldAt(kEventDeviceScanStarted);
  recorder_.Release();
  CancelDeviceScanAtItsStart();
  ASSERT_TRUE(recorder_.WaitForEvent(&interactive, kEventDeviceScanEnded, 60000));
  EXPECT_EQ((std::vector<std::string>{"2:3"}), Of(&pendingU)) << "the replaced request ends, cancelled";
  EXPECT_EQ((std::vector<std::string>{"1:0", "2:3"}), Of(&interactive));
  EXPECT_TRUE(Of(&refusedU).empty());
  EXPECT_TRUE(Of(&refusedI).empty());

  // A running unattended scan is cancelled by an interactive request, which runs next.
  int runningU = 0, second = 0;
  recorder_.HoldAt(kEventDeviceScanStarted);
  ASSERT_EQ(1, EngineControllerRequestDeviceScan(controller_, 1, 0, 1, &runningU));
  ASSERT_TRUE(recorder_.WaitHeld());
  EXPECT_EQ(1, EngineControllerRequestDeviceScan(controller_, 0, 0, 1, &second));
  recorder_.HoldAt(kEventDeviceScanStarted);
  recorder_.Release();
  CancelDeviceScanAtItsStart();
  ASSERT_TRUE(recorder_.WaitForEvent(&second, kEventDeviceScanEnded, 60000));
  EXPECT_EQ((std::vector<std::string>{"1:0", "2:3"}), Of(&runningU)) << "stopped at its first file";
  EXPECT_EQ((std::vector<std::string>{"1:0", "2:3"}), Of(&second));
}

TEST_F(ControllerScheduling, ShutdownDuringAScanStopsItWithoutWaitingForTheMainThread) {
  for (const char* n : {"a.com", "b.com", "c.com"}) WriteFile(std::string("v/") + n, kBadMarker);
  StartController();
  recorder_.takeDetections = false;  // the main thread never comes
  ASSERT_EQ(1, EngineControllerRequestPathScan(controller_, DocPath("v").c_str(), 0, &requester_, 0, kActionDelete));
  ASSERT_TRUE(recorder_.WaitForEvent(&requester_, kEventDetection));
  // The worker deletes the second file and then waits to hand its detection over.
  for (int i = 0; i < 200; ++i) {
    int left = 0;
    for (const char* n : {"a.com", "b.com", "c.com"}) left += Exists(std::string("v/") + n) ? 1 : 0;
    if (left == 1) break;
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  EngineControllerDestroy(controller_);
  controller_ = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  int left = 0;
  for (const char* n : {"a.com", "b.com", "c.com"}) left += Exists(std::string("v/") + n) ? 1 : 0;
  EXPECT_EQ(1, left) << "the file after the waiting detection is not acted on";
  for (const auto& e : recorder_.Events()) EXPECT_NE(kEventPathScanEnded, e.code) << "no event while closing";
}

}  // namespace

namespace {

// The hub's teardown while its worker is blocked on the mailbox nobody serves: the scan is
// cancelled, the worker let go and ended before any component goes.
TEST_F(ControllerScheduling, HubTeardownDuringAScanEndsTheWorkerFirst) {
  for (const char* n : {"a.com", "b.com", "c.com"}) WriteFile(std::string("h/") + n, kBadMarker);
  AVServer::SetCommonApi(&api_);
  HubRef hub;
  AVServer::Get(&hub);
  ASSERT_NE(nullptr, hub.object());
  HANDLE mailbox = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  hub.object()->SetMailboxEvent(mailbox);
  ASSERT_EQ(1, EngineControllerRequestPathScan(hub.object()->controller(), DocPath("h").c_str(), 0, &requester_, 0,
                                               kActionDelete));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mailbox, 20000)) << "the started event is posted";
  // The detection of the first file waits for the mailbox slot the started event holds.
  for (int i = 0; i < 300; ++i) {
    int left = 0;
    for (const char* n : {"a.com", "b.com", "c.com"}) left += Exists(std::string("h/") + n) ? 1 : 0;
    if (left == 2) break;
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  hub.Release();
  const auto start = std::chrono::steady_clock::now();
  AVServer::Destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  int left = 0;
  for (const char* n : {"a.com", "b.com", "c.com"}) left += Exists(std::string("h/") + n) ? 1 : 0;
  EXPECT_EQ(2, left) << "the cancelled scan acts on no further file";
  CloseHandle(mailbox);
}

}  // namespace
