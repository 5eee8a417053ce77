// The change monitor in one process over the device's real notifications: registration at
// start whatever the options, change scans of uncovered paths with the automatic action, the
// service's own writes (a restore's temporary file and its rename) kept out, cards scanned
// and the cache emptied when one goes, the start-up rule; the network tracker over the
// device's network control and the radio check over its radio control.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "changemon/change_monitor.h"
#include "changemon/network_tracker.h"
#include "changemon/radio_check.h"
#include "onaccess/onaccess_listener.h"
#include "qnzplat/clock.h"
#include "qnzplat/device.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"
#include "map_settings_env.h"
#include "scheduler/scheduler_env.h"
#include "scheduler/scheduler_time.h"
#include "service_device.h"
#include "settings/setting_ids.h"

namespace {

// Runs a ChangeMonitor over the device's file and card notifications and records what it asks of
// its environment. A host write or card command raises a change, Pump dispatches the thread's
// messages, WindowProc hands the notification to the monitor, and the monitor calls back into
// MonitorEnv, whose lists the tests read. Changes are therefore handled only while a test pumps,
// whereas the start-up scan is requested inside Init. WindowProc reaches the monitor through
// g_monitor, which SetUp sets and TearDown clears. The network and radio tests at the end use the
// fixture's device but never initialise the monitor.
struct Started {
  const AVScan* scan;
  int kind;
  std::string path;
  int action;
  int mode;
};

struct Logged {
  int category, severity, code;
  std::string text;
};

// Settings in maps; scans, history entries, cache resets and switch writes recorded.
class MonitorEnv : public MapSettingsEnv {
 public:
  bool GetLastScanTime(CmnTimeRecord*) override { return false; }
  bool GetLastUpdateCheck(CmnTimeRecord*) override { return false; }
  // Only records the request and reports success; no scan runs. The action and mode are copied now
  // because the monitor hands over its own scan object, whose settings can change later.
  int StartScan(AVScan* scan) override {
    Started s{scan, scan->GetKind(), "", scan->GetAutoAction(), scan->GetMode()};
    // Other kinds keep an empty path, so Scanned cannot find them by name. A card's scan is also
    // of this kind, with the card's folder as its path.
    if (scan->GetKind() == kKindFile) {
      WCHAR path[kScanPathUnits];
      if (static_cast<AVFileScan*>(scan)->GetPath(path, kScanPathUnits)) s.path = PlatWideToUtf8(path);
    }
    scans.push_back(s);
    return 0;
  }
  int AdviseScan(AVScanEvent*) override { return 0; }
  int UnadviseScan(AVScanEvent*) override { return 0; }
  int StartUpdate(int) override { return 0; }
  int AdviseUpdate(AVUpdateEvent*) override { return 0; }
  int UnadviseUpdate(AVUpdateEvent*) override { return 0; }
  bool UpdateInProgress() override { return false; }
  int RequestPolicyUpdate(int) override { return 0; }
  int IsBatteryLow(int, int* low) override {
    *low = 0;
    return 0;
  }
  int IsPhoneRadioOff() override { return 0; }
  // Goes to the device's real network control, so the "network" device setting decides the answer.
  // The api pointer must be set before this is called, which SetUp does.
  int ProbeNetwork(int* unavailable) override { return api->CmnProbeNetwork(unavailable) == 0 ? 0 : -1; }
  void WriteHistory(int category, int severity, int code, const WCHAR* text) override {
    history.push_back({category, severity, code, PlatWideToUtf8(text)});
  }
  int ResetCleanNameCache() override {
    ++cacheResets;
    return 1;
  }
  int SetOnAccessEnable(int value) override {
    switchWrites.push_back(value);
    return 0;
  }
  int GetUpdateCompletedMark(char* buffer, int size) override {
    // A missing mark is a failure and not an empty text, so the start-up test can tell "no value"
    // from "0".
    if (!hasMark) return -1;
    snprintf(buffer, (size_t)size, "%s", mark.c_str());
    return 0;
  }
  int SetUpdateCompletedMark(const char* text) override {
    mark = text;
    hasMark = true;
    return 0;
  }
  int AddClient(AVClient*) override { return 0; }
  int RemoveClient(AVClient*) override { return 0; }

  bool Scanned(const std::string& path) const {
    for (const Started& s : scans)
      if (s.path == path) return true;
    return false;
  }

  const CmnApi* api = nullptr;
  std::vector<Started> scans;
  std::vector<Logged> history;
  std::vector<int> switchWrites;
  int cacheResets = 0;
  bool hasMark = false;
  std::string mark;
};

// The filter watches "\My Documents" only.
class Checker : public OnAccessVolumeChecker {
 public:
  int IsCovered(const WCHAR* volume) override { return PlatWideToUtf8(volume) == "\\My Documents" ? 1 : 0; }
};

// The window procedure is a free function with no object of its own, so it finds the fixture's
// monitor here.
ChangeMonitor* g_monitor = nullptr;

LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_FILECHANGEINFO) {
    // The null check covers messages that arrive while no monitor is set. The notification is
    // freed either way, since it belongs to the receiver.
    if (g_monitor) g_monitor->OnChangeNotify((const FILECHANGENOTIFY*)lParam);
    SHChangeNotifyFree((LPFILECHANGENOTIFY)lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Quotes a word for the shell, which keeps paths with spaces in one piece. The text must not
// contain a single quote itself.
std::string Q(const std::string& s) { return "'" + s + "'"; }

class ChangeMon : public ServiceDevice {
 protected:
  void SetUp() override {
    ServiceDevice::SetUp();
    env_.api = &api_;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &WindowProc;
    wc.lpszClassName = u"ChangeMonTest";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"ChangeMonTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window_);
    ASSERT_EQ(0, Shell("mkdir -p " + Q(HostPath("\\Temp")) + " " + Q(HostPath("\\My Documents"))));
    g_monitor = &monitor_;
  }
  void TearDown() override {
    // The monitor ends first, while its window still exists, and the device is taken down last.
    monitor_.Term();
    g_monitor = nullptr;
    if (window_) DestroyWindow(window_);
    UnregisterClassW(u"ChangeMonTest", nullptr);
    ServiceDevice::TearDown();
  }
  static int Shell(const std::string& cmd) { return system(cmd.c_str()) == 0 ? 0 : -1; }
  // Runs the device tool from QNZ_OUT_DIR, or from the current directory when that is not set. Its
  // output is discarded, so a failure shows only in the return value.
  int Tool(const std::string& args) {
    const char* out = getenv("QNZ_OUT_DIR");
    return Shell(std::string(out ? out : ".") + "/qnzdevice " + args + " >/dev/null 2>&1");
  }
  // A host write into the device tree.
  void Write(const std::string& devicePath) {
    ASSERT_EQ(0, Shell("printf x > " + Q(HostPath(devicePath))));
  }
  // Settings and checker are put in place before Init, which reads the options to decide what to
  // register. The action 3 is the value later tests expect on each scan.
  void Start(int fileChange) {
    env_.ints[kIntFileChangeScanEnabled] = fileChange;
    env_.ints[kIntScanAutoAction] = 3;
    monitor_.SetOnAccessChecker(&checker_);
    ASSERT_EQ(0, monitor_.Init(&env_, window_));
  }
  // Serves the thread's messages until done() or about 5 s have passed.
  template <typename Done>
  bool Pump(Done done) {
    // A thousand rounds with a 5 ms sleep make the 5 s. The queue is emptied before done() is
    // asked, so the condition sees the effect of all messages waiting in that round.
    for (int i = 0; i < 1000; ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (done()) return true;
      Sleep(5);
    }
    return false;
  }
  bool WaitScanned(const std::string& path) {
    return Pump([&] { return env_.Scanned(path); });
  }

  MonitorEnv env_;
  Checker checker_;
  ChangeMonitor monitor_;
  HWND window_ = nullptr;
};

TEST_F(ChangeMon, InitRegistersWhateverTheOptionsAndTurnsTheSwitchOnOnce) {
  struct Case {
    int fileChange;
    int media;  // -1: unreadable (on)
    // The masks add up from parts: 0xC0 is registered with both options off, media scanning adds
    // 0x120 and file-change scanning adds 0x2003. All three give 0x21E3. A file-change value of 5
    // counts as on, just as 1 does.
    uint32_t mask;
    std::vector<int> switchWrites;  // an option off at start leaves the filter as it is
  } const cases[] = {{0, -1, 0x1E0, {}}, {0, 0, 0xC0, {}}, {1, 1, 0x21E3, {2}}, {5, 0, 0x20C3, {2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    env_.switchWrites.clear();
    // The map outlives each round, so the value of the case before must go for -1 to mean
    // unreadable.
    env_.bools.erase(kBoolMediaInsertionScanEnabled);
    if (c.media >= 0) env_.bools[kBoolMediaInsertionScanEnabled] = c.media;
    env_.ints[kIntFileChangeScanEnabled] = c.fileChange;
    ASSERT_EQ(0, monitor_.Init(&env_, window_));
    EXPECT_EQ(c.mask, monitor_.registeredMask());
    EXPECT_EQ(c.switchWrites, env_.switchWrites);
    monitor_.LoadSettings();
    EXPECT_EQ(c.switchWrites, env_.switchWrites) << "unchanged settings write nothing more";
    monitor_.Term();
    EXPECT_EQ(0u, monitor_.registeredMask());
  }
}

TEST_F(ChangeMon, FileChangesScanUncoveredPathsWithTheAutoAction) {
  Start(1);
  Write("\\My Documents\\covered.txt");
  Write("\\Temp\\b.txt");
  ASSERT_TRUE(WaitScanned("\\Temp\\b.txt"));
  // This refers into the vector, so it is used up before the next Pump can add a scan and move the
  // elements.
  const Started& s = env_.scans.back();
  EXPECT_EQ(kKindFile, s.kind);
  EXPECT_EQ(3, s.action);
  EXPECT_EQ(1, s.mode);
  EXPECT_EQ(monitor_.fileScan(), s.scan);
  ASSERT_EQ(0, Shell("rm " + Q(HostPath("\\Temp\\b.txt"))));
  ASSERT_EQ(0, Shell("printf x > " + Q(HostPath("\\Temp\\c.txt")) + " && mv " + Q(HostPath("\\Temp\\c.txt")) + " " +
                     Q(HostPath("\\Temp\\renamed.txt"))));
  ASSERT_TRUE(WaitScanned("\\Temp\\renamed.txt")) << "a rename scans the new name";
  for (const Started& st : env_.scans) {
    EXPECT_NE("\\My Documents\\covered.txt", st.path) << "the filter covers it";
    EXPECT_EQ(kKindFile, st.kind);
  }
  EXPECT_TRUE(env_.history.empty()) << "file changes write no history";
}

TEST_F(ChangeMon, OwnWritesAndARestoresTemporaryFileStartNoScan) {
  Start(1);
  EXPECT_EQ(-1, monitor_.IgnorePath(u"\\My Documents\\x.txt")) << "covered: the restore writes directly";
  EXPECT_EQ(-1, monitor_.IgnorePath(nullptr));
  ASSERT_GE(monitor_.IgnorePath(u"\\Temp\\own.txt"), 0);
  ASSERT_GE(monitor_.IgnoreRestoreTemp(u"\\Temp\\dest.txt"), 0);
  // One entry stands for own.txt itself, the other for the store's temporary names in \Temp.
  EXPECT_EQ(2, monitor_.recent().count());
  Write("\\Temp\\own.txt");
  // The store's way: a QR....TMP beside the destination, written, then renamed into place.
  const std::string tmp = HostPath("\\Temp\\QR1A2B.TMP");
  // The temporary file is written twice before the rename, so its entry has to survive several
  // notifications and go only with the rename.
  ASSERT_EQ(0, Shell("printf data > " + Q(tmp) + " && printf more >> " + Q(tmp) + " && mv " + Q(tmp) + " " +
                     Q(HostPath("\\Temp\\dest.txt"))));
  // Written last as a marker: once its scan is seen, the earlier changes have had their chance to
  // start one. It begins with QR but does not end in .TMP.
  Write("\\Temp\\QRnotes.txt");
  ASSERT_TRUE(WaitScanned("\\Temp\\QRnotes.txt")) << "only the store's names are ignored";
  for (const Started& s : env_.scans) {
    EXPECT_NE("\\Temp\\own.txt", s.path);
    EXPECT_NE("\\Temp\\QR1A2B.TMP", s.path);
    EXPECT_NE("\\Temp\\dest.txt", s.path);
  }
  EXPECT_EQ(1, monitor_.recent().count()) << "the rename took the temporary entry out";
  // A later genuine change of the restored file is scanned.
  Write("\\Temp\\dest.txt");
  // The rename used up the entry, so the same path is no longer held back.
  EXPECT_TRUE(WaitScanned("\\Temp\\dest.txt"));
  // Removal ignores case as well. It takes the entry out, and the second call answers 3 because
  // nothing is left to remove.
  EXPECT_EQ(0, monitor_.UnignorePath(u"\\TEMP\\OWN.TXT"));
  EXPECT_EQ(3, monitor_.UnignorePath(u"\\Temp\\own.txt"));
  // An entry outlives its 30 s until the next ignore call expires it.
  PlatClockSetManual(TRUE);
  // Added under the manual clock, so the entry ages only by what PlatClockAdvance adds.
  ASSERT_GE(monitor_.IgnorePath(u"\\Temp\\stale.txt"), 0);
  ASSERT_TRUE(PlatClockAdvance(31000));
  // Find does not look at age, so an entry of 31 s is still found until another call to IgnorePath
  // clears it.
  EXPECT_GE(monitor_.recent().Find(u"\\Temp\\stale.txt"), 0);
  ASSERT_GE(monitor_.IgnorePath(u"\\Temp\\fresh.txt"), 0);
  EXPECT_EQ(-1, monitor_.recent().Find(u"\\Temp\\stale.txt"));
  // The clock setting is not part of the fixture's members, so the test hands real time back
  // itself.
  PlatClockSetManual(FALSE);
}

TEST_F(ChangeMon, CardsAreScannedAndTheirRemovalEmptiesTheCache) {
  // File-change scanning is off and the media option is left unset, which counts as on.
  Start(0);
  const std::string card = dir_ + "/host-card";
  ASSERT_EQ(0, Shell("mkdir -p " + Q(card)));
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " insert 'Storage Card' " + Q(card)));
  ASSERT_TRUE(WaitScanned("\\Storage Card"));
  // The scan request needs the card's folder found as a folder.
  CmnFileInfo info{};
  ASSERT_EQ(0, api_.CmnFileGetInfo(u"\\Storage Card", &info));
  EXPECT_TRUE(api_.CmnIsDirectoryAttr(info.attributes));
  EXPECT_EQ(3, env_.scans.back().action);
  // A card's arrival writes a single history entry that carries its path, unlike the file changes
  // above, which write none.
  ASSERT_EQ(1u, env_.history.size());
  EXPECT_EQ(1, env_.history[0].category);
  EXPECT_EQ(2, env_.history[0].severity);
  EXPECT_EQ(29, env_.history[0].code);
  EXPECT_EQ("\\Storage Card", env_.history[0].text);
  Write("\\Temp\\off.txt");
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " eject 'Storage Card'"));
  // The eject comes after the write to off.txt, so its cache reset also marks the point by which
  // that write would have been noticed.
  ASSERT_TRUE(Pump([&] { return env_.cacheResets == 1; }));
  EXPECT_EQ(1u, env_.scans.size()) << "file-change scanning is off";

  // Media scanning off: removals still empty the cache.
  EXPECT_EQ(0, monitor_.SetMediaInsertionScan(0));
  EXPECT_EQ(0, env_.bools[kBoolMediaInsertionScanEnabled]);
  // The new setting is registered at once: 0x1E0 loses the 0x120 of media scanning. The remaining
  // 0xC0 still brings removals, as the second reset shows.
  EXPECT_EQ(0xC0u, monitor_.registeredMask());
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " insert 'Storage Card' " + Q(card)));
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " eject 'Storage Card'"));
  ASSERT_TRUE(Pump([&] { return env_.cacheResets == 2; }));
  // Still the one scan and one history entry from the first insertion; the second added neither.
  EXPECT_EQ(1u, env_.scans.size());
  EXPECT_EQ(1u, env_.history.size());
}

TEST_F(ChangeMon, FileChangeSwitchFollowsTheSettingAndMediaKeepComing) {
  Start(1);
  // Start(1) has already written a 2 to the switch. Clearing it leaves only the 0 that turning the
  // setting off writes.
  env_.switchWrites.clear();
  EXPECT_EQ(0, monitor_.SetFileChangeScanSetting(0));
  EXPECT_EQ(0, env_.ints[kIntFileChangeScanEnabled]);
  EXPECT_EQ(std::vector<int>{0}, env_.switchWrites);
  EXPECT_EQ(0x1E0u, monitor_.registeredMask());
  Write("\\Temp\\quiet.txt");
  // The card comes after quiet.txt, so its scan shows that notifications were served while the
  // file change was passed over.
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " insert Card2"));
  ASSERT_TRUE(WaitScanned("\\Card2"));
  EXPECT_FALSE(env_.Scanned("\\Temp\\quiet.txt"));
  env_.saveFails = true;
  // A setting that cannot be saved returns 10 and must not take effect in memory either, so the
  // after-sync option stays off and the mask stays as it was.
  EXPECT_EQ(10, monitor_.SetFileChangeScanSetting(1));
  EXPECT_EQ(10, monitor_.SetPostSyncScan(1));
  EXPECT_FALSE(monitor_.AfterSyncScanEnabled());
  env_.saveFails = false;
  EXPECT_EQ(0x1E0u, monitor_.registeredMask()) << "a failed save changes nothing";
  EXPECT_EQ(3, monitor_.SetAutoAction(6));
  // A return of 0 does not prove that the value was taken: 6 leaves the 3 from Start in place,
  // while 5 is stored and reaches the device scan's own action.
  EXPECT_EQ(0, monitor_.SetAutoActionSetting(6)) << "ignored";
  EXPECT_EQ(3, env_.ints[kIntScanAutoAction]);
  EXPECT_EQ(0, monitor_.SetAutoActionSetting(5));
  EXPECT_EQ(5, env_.ints[kIntScanAutoAction]);
  EXPECT_EQ(5, monitor_.deviceScan()->GetAutoAction());
}

TEST_F(ChangeMon, StartUpRuleStartsOneDeviceScanAndClearsTheUpdateMark) {
  struct Case {
    int atStartup;
    const char* mark;  // null: no value
    int afterUpdate;   // -1: unreadable (on)
    // A scan is due when the start-up option is on, or when the mark is "1" and scanning after an
    // update is on. The last case meets both conditions and still gets one scan.
    bool scans;
  } const cases[] = {{1, nullptr, 0, true}, {0, "1", -1, true}, {0, "1", 0, false},
                     {0, "0", 1, false},    {0, nullptr, 1, false}, {1, "1", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.atStartup) + (c.mark ? c.mark : "-") + std::to_string(c.afterUpdate));
    env_.scans.clear();
    env_.bools[kBoolScanAtStartup] = c.atStartup;
    env_.bools.erase(kBoolScanAfterUpdate);
    if (c.afterUpdate >= 0) env_.bools[kBoolScanAfterUpdate] = c.afterUpdate;
    env_.hasMark = c.mark != nullptr;
    env_.mark = c.mark ? c.mark : "";
    ASSERT_EQ(0, monitor_.Init(&env_, window_));
    // Read without pumping, because Init requests the scan itself. The assertion also guards the
    // use of element 0 below.
    ASSERT_EQ(c.scans ? 1u : 0u, env_.scans.size());
    if (c.scans) {
      EXPECT_EQ(monitor_.deviceScan(), env_.scans[0].scan);
      EXPECT_EQ(1, env_.scans[0].mode);
    }
    // The mark is cleared even when its scan is switched off, as in the third case, so it cannot
    // start one later. A missing mark is not created.
    if (c.mark) {
      EXPECT_EQ("0", env_.mark);
    }
    EXPECT_EQ(c.mark != nullptr, env_.hasMark);
    monitor_.Term();
  }
}

TEST_F(ChangeMon, NetworkTrackerProbesFromTheStampedTimeAndHoldsOffAfterArrival) {
  env_.bools[kBoolNetProbeEnabled] = 1;
  // The delay is in minutes: the hold-off checked below lasts 2 x 60000 ms.
  env_.ints[kIntIpUpDelay] = 2;
  PlatClockSetManual(TRUE);
  NetworkTracker tracker;
  ASSERT_EQ(0, tracker.Init(&env_));
  ASSERT_EQ(0, PlatSetDeviceSetting("network", "down"));
  // State 1 means unavailable and 0 available.
  EXPECT_EQ(1, tracker.GetState());
  ASSERT_EQ(0, PlatSetDeviceSetting("network", "up"));
  tracker.Tick();
  EXPECT_FALSE(tracker.IsHoldingOff()) << "no probe time: no probe";
  tracker.SetProbeTime(SchedNowMs() + 60000);
  tracker.Tick();
  EXPECT_FALSE(tracker.IsHoldingOff()) << "probe time not reached";
  // Advancing by exactly 60000 ms reaches the probe time, so a time equal to now already counts as
  // reached.
  ASSERT_TRUE(PlatClockAdvance(60000));
  tracker.Tick();
  EXPECT_TRUE(tracker.IsHoldingOff()) << "the network came up";
  EXPECT_EQ(0, tracker.GetState());
  // Stops one second short of the two minutes. The last second then ends the hold-off without a
  // Tick, because IsHoldingOff compares with the clock when asked.
  ASSERT_TRUE(PlatClockAdvance(2 * 60000 - 1000));
  EXPECT_TRUE(tracker.IsHoldingOff());
  ASSERT_TRUE(PlatClockAdvance(1000));
  EXPECT_FALSE(tracker.IsHoldingOff());
  tracker.Tick();
  EXPECT_FALSE(tracker.IsHoldingOff()) << "still up: no new hold-off";
  // Probing off: always available, never held off.
  ASSERT_EQ(0, PlatSetDeviceSetting("network", "down"));
  env_.bools[kBoolNetProbeEnabled] = 0;
  // The tracker keeps its own copy of the options, so the change counts only after this call. The
  // state is then 0 although the network is set down.
  tracker.LoadSettings();
  EXPECT_EQ(0, tracker.GetState());
  tracker.Tick();
  EXPECT_FALSE(tracker.IsHoldingOff());
  PlatClockSetManual(FALSE);
}

TEST_F(ChangeMon, RadioCheckFollowsTheDeviceRadio) {
  struct Case {
    const char* radio;
    int off;
  } const cases[] = {{"off", 1}, {"on", 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, Tool("set " + Q(dir_) + " radio " + c.radio));
    // This is the radio check's own function and not MonitorEnv's method of that name, which
    // returns 0 whatever the radio does.
    EXPECT_EQ(c.off, IsPhoneRadioOff()) << c.radio;
  }
}

}  // namespace
