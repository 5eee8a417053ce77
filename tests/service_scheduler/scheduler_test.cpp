// The scheduler and its jobs in one process on the manual clock: the timer and the prompt
// bring a due periodic scan, the job's own scan is known by identity whatever phase ended it,
// refused starts retry, and the settings pages' sequences keep the schedule sound.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "fake_message_scanner.h"
#include "managers_fixture.h"
#include "map_settings_env.h"
#include "qnzplat/clock.h"
#include "qnzplat/shell.h"
#include "qnzplat/systime.h"
#include "qnzplat/uiharness.h"
#include "scan/scan_manager.h"
#include "scheduler/av_scheduler.h"
#include "scheduler/scheduler_time.h"
#include "settings/setting_ids.h"

namespace {

constexpr int64_t kMin = 60 * 1000;

// Works in FILETIME units of 100 ns, 600,000,000 to the minute, so that FileTimeToSystemTime does
// the carry over hours, days and months. The record has no milliseconds and can lie up to 999 ms
// before the exact moment, which is why tests built on it compare with a tolerance of 1000.
CmnTimeRecord RecordAt(int64_t minutesFromNow) {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  uint64_t units = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  // For a negative argument the cast wraps modulo 2^64 and the addition then goes back in time:
  // -10 takes off 6,000,000,000 units.
  units += (uint64_t)(minutesFromNow * kMin * 10000);
  ft.dwLowDateTime = (DWORD)units;
  ft.dwHighDateTime = (DWORD)(units >> 32);
  FileTimeToSystemTime(&ft, &st);
  return CmnTimeRecord{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

// Settings in maps, the real scan manager, and an update manager that answers as told.
class FakeEnv : public MapSettingsEnv {
 public:
  bool GetLastScanTime(CmnTimeRecord* out) override {
    if (hasLastScan) *out = lastScan;
    return hasLastScan;
  }
  bool GetLastUpdateCheck(CmnTimeRecord*) override { return false; }
  int StartScan(AVScan* scan) override {
    // Counted before the manager decides, so a refused start counts too.
    ++scanStarts;
    return scans->StartScan(scan);
  }
  int AdviseScan(AVScanEvent* l) override { return scans->Advise(l); }
  int UnadviseScan(AVScanEvent* l) override { return scans->Unadvise(l); }
  // No update runs behind this. 0 tells the job that one has begun, and the test ends it by
  // calling OnUpdateEnded on updateListener; another value refuses the start.
  int StartUpdate(int) override {
    ++updateStarts;
    return updateAnswer;
  }
  int AdviseUpdate(AVUpdateEvent* l) override {
    updateListener = l;
    return 0;
  }
  int UnadviseUpdate(AVUpdateEvent* l) override {
    if (updateListener != l) return 3;
    updateListener = nullptr;
    return 0;
  }
  bool UpdateInProgress() override { return false; }
  int RequestPolicyUpdate(int flag) override {
    policyRequests.push_back(flag);
    return 0;
  }
  int IsBatteryLow(int, int* low) override {
    *low = batteryLow;
    return batteryRc;
  }
  int IsPhoneRadioOff() override { return radioOff; }
  int ProbeNetwork(int* unavailable) override {
    ++probes;
    *unavailable = networkDown;
    return 0;
  }
  void WriteHistory(int, int, int, const WCHAR*) override {}
  int ResetCleanNameCache() override { return 1; }
  int SetOnAccessEnable(int) override { return 0; }
  int GetUpdateCompletedMark(char*, int) override { return -1; }
  int SetUpdateCompletedMark(const char*) override { return 0; }
  int AddClient(AVClient*) override { return ++clients > 0 ? 0 : 5; }
  int RemoveClient(AVClient*) override { return --clients >= 0 ? 0 : 3; }

  bool hasLastScan = false;
  CmnTimeRecord lastScan{};
  ScanManager* scans = nullptr;
  int scanStarts = 0;
  int updateAnswer = 0;
  int updateStarts = 0;
  AVUpdateEvent* updateListener = nullptr;
  int batteryRc = 0;
  int batteryLow = 0;
  int clients = 0;
  int radioOff = 0;
  int networkDown = 0;
  int probes = 0;
  std::vector<int> policyRequests;
};

// A scan of a chosen kind that is not the job's.
class OtherScan : public AVDeviceScan {
 public:
  explicit OtherScan(int kind) : kind_(kind) {}
  int GetKind() const override { return kind_; }

 private:
  int kind_;
};

// Filled on the prompt thread; count last.
struct Asked {
  std::atomic<int> count{0};
  int answer = 0;  // 0 leaves the box open
  std::string caption, text;
  UINT style = 0;
};

// Returning 1 answers the box with the value set, returning 0 leaves it open. Asks of another kind
// are neither recorded nor counted.
int AnswerBox(const PlatUiAsk* ask, int* value, WCHAR*, size_t, void* ctx) {
  Asked* a = (Asked*)ctx;
  if (ask->kind != PLAT_UI_MSGBOX) return 0;
  a->caption = PlatWideToUtf8(ask->caption);
  a->text = PlatWideToUtf8(ask->text);
  a->style = ask->style;
  // The atomic increment follows the writes of the strings and the style, so a test thread that
  // has seen the new count can read them. An unanswered box is counted too, before the early
  // return.
  ++a->count;
  if (!a->answer) return 0;
  *value = a->answer;
  return 1;
}

// Drives a real AVScheduler and ScanManager over the fake environment, on a clock that the tests
// move with Advance. A test fills env_, calls StartWith, advances, then either calls Tick itself
// or pumps messages so that the timer does, and reads the jobs' state. Settings that matter at
// start-up must be in env_ before StartWith.
class Scheduler : public ManagerDevice {
 protected:
  void SetUp() override {
    ManagerDevice::SetUp();
    PlatClockSetManual(TRUE);
    manager_.Attach(nullptr, &messages_, log_);
    env_.scans = &manager_;
    // The four scan and update intervals differ, so a next() of 30, 45, 60 or 120 minutes from now
    // tells which of them was used.
    env_.ints = {{kIntSchedulerTickSize, 1000}, {kIntSchedScanDelta, 60}, {kIntRetryScanDelta, 30},
                 {kIntSchedUpdateDelta, 120}, {kIntRetryUpdateDelta, 45}, {kIntWakeupDelay, 5}};
    env_.bools = {{kBoolUpdateOnRestart, 0}, {kBoolPeriodicUpdateOnNetworkEnabled, 0}, {kBoolPolicyUpdateEnabled, 0}};
    PlatUiSetAnswerCallback(&AnswerBox, &asked_);
  }
  void TearDown() override {
    // Stopped first, while the manager, the settings and the manual clock it was started with are
    // still in place. Tests that stopped it themselves get a second Stop here.
    sched_.Stop();
    // The callback holds a pointer to asked_, so it is withdrawn before the fixture goes.
    PlatUiSetAnswerCallback(nullptr, nullptr);
    PlatUiAnswerClear();
    PlatClockSetManual(FALSE);
    SetSchedulerPromptOpen(false);
    ManagerDevice::TearDown();
  }
  // No engine is attached to the manager, so message scanning is what lets a device scan start at
  // all; tests that need a running scan call this first.
  void MessagesOn() {
    messages_.SetScanEnabled(true, 1);
    messages_.SetAnswers(0, 0, 0);
  }
  // Serves the thread's messages until done() or turns of 5 ms have passed.
  template <typename Done>
  bool Pump(Done done, int turns = 1000) {
    // The queue is emptied before done is asked, so the effects of messages handled in the same
    // turn are seen. A done that returns false just serves messages for the given turns, to show
    // that nothing happens.
    for (int i = 0; i < turns; ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (done()) return true;
      Sleep(5);
    }
    return false;
  }
  // The minutes must not be negative, and a DWORD of milliseconds holds at most 71,582 of them. A
  // failed assertion here returns from Advance alone, not from the test.
  void Advance(int64_t minutes) { ASSERT_TRUE(PlatClockAdvance((DWORD)(minutes * kMin))); }
  AVScan* OwnScan() { return const_cast<AVDeviceScan*>(sched_.scanJob()->scan()); }

  FakeEnv env_;
  FakeMessageScanner messages_;
  ScanManager manager_;
  AVScheduler sched_;
  Asked asked_;
};

TEST_F(Scheduler, TimerBringsTheDueScanWithItsPromptAndTakesTheAnswer) {
  struct Case {
    int answer;
    bool runs;
  } const cases[] = {{IDYES, true}, {IDNO, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    MessagesOn();
    asked_.count = 0;
    asked_.answer = c.answer;
    ASSERT_EQ(0, sched_.StartWith(&env_, false));
    EXPECT_EQ(1, env_.clients);
    Advance(59);
    Pump([] { return false; }, 20);
    EXPECT_EQ(0, asked_.count) << "not due yet";
    Advance(2);
    // The count rises inside the callback, before the answer is handled, so the prompt flag has to
    // fall as well before the job's state is settled.
    ASSERT_TRUE(Pump([&] { return asked_.count == 1 && !SchedulerPromptOpen(); }));
    EXPECT_EQ("Scan now?", asked_.caption);
    EXPECT_EQ("Do you want to start scanning?", asked_.text);
    EXPECT_EQ((UINT)(MB_YESNO | MB_ICONQUESTION | MB_TOPMOST), asked_.style);
    EXPECT_EQ(c.runs, sched_.scanJob()->busy());
    EXPECT_EQ(c.runs, OwnScan()->IsActive());
    EXPECT_EQ(c.runs ? 1 : 0, env_.scanStarts);
    if (c.runs) {
      EXPECT_EQ(1, OwnScan()->GetMode()) << "unattended";
    } else {
      // Counted from the moment of the answer: asked at minute 61, the next scan is due at 121,
      // not 120.
      EXPECT_EQ(SchedNowMs() + 60 * kMin, sched_.scanJob()->next()) << "no moves it a whole interval";
    }
    Advance(1);
    Pump([] { return false; }, 20);
    EXPECT_EQ(1, asked_.count) << "no second prompt while running or after no";
    if (c.runs) {
      manager_.OnEngineEvent(OwnScan(), 12, 0);
      manager_.OnEngineEvent(OwnScan(), 13, 5);
    }
    sched_.Stop();
    EXPECT_EQ(0, env_.clients);
    env_.scanStarts = 0;
  }
}

TEST_F(Scheduler, OwnScanIsKnownByIdentityWhateverPhaseEndedIt) {
  // The message phase completes but the file phase cannot start: the scan ends as a
  // message-phase scan with a failure, and the job must retry rather than stay busy.
  MessagesOn();
  env_.bools[kBoolScanWithoutPrompt] = 1;
  ASSERT_EQ(0, sched_.StartWith(&env_, false));
  Advance(61);
  sched_.Tick();
  ASSERT_TRUE(sched_.scanJob()->busy());
  EXPECT_EQ(kKindDeviceMessages, OwnScan()->GetKind());
  manager_.OnEngineEvent(OwnScan(), 12, 0);
  manager_.OnEngineEvent(OwnScan(), 13, 2);
  EXPECT_FALSE(OwnScan()->IsActive());
  EXPECT_FALSE(sched_.scanJob()->busy());
  EXPECT_EQ(SchedNowMs() + 30 * kMin, sched_.scanJob()->next()) << "retry interval";
  Advance(31);
  sched_.Tick();
  EXPECT_EQ(2, env_.scanStarts);
  EXPECT_EQ(0, asked_.count);
}

TEST_F(Scheduler, RefusedStartClearsBusyAndRetries) {
  env_.bools[kBoolScanWithoutPrompt] = 1;  // messages off and no engine: every start is refused
  ASSERT_EQ(0, sched_.StartWith(&env_, false));
  Advance(61);
  sched_.Tick();
  EXPECT_EQ(1, env_.scanStarts);
  EXPECT_FALSE(sched_.scanJob()->busy());
  EXPECT_EQ(SchedNowMs() + 30 * kMin, sched_.scanJob()->next());
  // The refusal at minute 61 puts the next try at 91, so nothing happens at 90 and the second
  // start comes at 92.
  Advance(29);
  sched_.Tick();
  EXPECT_EQ(1, env_.scanStarts);
  Advance(2);
  sched_.Tick();
  EXPECT_EQ(2, env_.scanStarts);
  // The same for the update job.
  env_.updateAnswer = 3;
  env_.bools[kBoolUpdateWithoutPrompt] = 1;
  // The maps were changed directly, so the scheduler has to be told. The 121 minutes that follow
  // exceed the update interval of 120, whether it is counted from the start or from here.
  sched_.OnSettingsChanged();
  Advance(121);
  sched_.Tick();
  EXPECT_EQ(1, env_.updateStarts);
  EXPECT_FALSE(sched_.updateJob()->busy());
  EXPECT_EQ(SchedNowMs() + 45 * kMin, sched_.updateJob()->next());
}

TEST_F(Scheduler, ScanEndsMoveTheScheduleOnlyForCompletedDeviceScansOrTheJobsOwn) {
  // The scan recorded 10 minutes ago gives -10 + 60 = 50 where an end is taken up. Another scan
  // that failed or is not a device file scan leaves 60, and a failure of the job's own scan gives
  // the retry interval of 30.
  struct Case {
    int kind;  // 0: the job's own scan
    int code;
    int64_t next;  // minutes from now
  } const cases[] = {{kKindDeviceFiles, 0, 50}, {kKindDeviceFiles, 1, 60}, {kKindDeviceMessages, 0, 60},
                     {kKindFile, 0, 60},        {0, 0, 50},               {0, 7, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.code);
    // Without a record the start gives a plain 60, so the record set afterwards shows up through
    // OnScanEnded and not through StartWith.
    env_.hasLastScan = false;
    ASSERT_EQ(0, sched_.StartWith(&env_, false));
    ASSERT_EQ(SchedNowMs() + 60 * kMin, sched_.scanJob()->next());
    env_.hasLastScan = true;
    env_.lastScan = RecordAt(-10);
    OtherScan other(c.kind);
    sched_.scanJob()->OnScanEnded(c.kind ? (AVScan*)&other : OwnScan(), c.code);
    EXPECT_NEAR((double)(SchedNowMs() + c.next * kMin), (double)sched_.scanJob()->next(), 1000.0);
    sched_.Stop();
  }
}

TEST_F(Scheduler, FirstDueTimeFollowsTheRecordedLastScan) {
  // The due time is the last scan plus 60: 90 minutes ago gives -30, left in the past so that the
  // scan is due at once, and 10 ago gives 50. A record 5 minutes in the future gives 60, not 65,
  // the same as no record.
  struct Case {
    bool has;
    int64_t lastAgo;
    int64_t due;  // minutes from now
  } const cases[] = {{false, 0, 60}, {true, 90, -30}, {true, 10, 50}, {true, -5, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.has << " " << c.lastAgo);
    env_.hasLastScan = c.has;
    env_.lastScan = RecordAt(-c.lastAgo);
    ASSERT_EQ(0, sched_.StartWith(&env_, false));
    EXPECT_NEAR((double)(SchedNowMs() + c.due * kMin), (double)sched_.scanJob()->next(), 1000.0);
    sched_.Stop();
  }
}

TEST_F(Scheduler, WakeUpBatteryAndOpenPromptKeepADueJobWaiting) {
  // A battery state that cannot be read holds the job like a low one. The wake-up row is otherwise
  // ready to start, so its wait comes from the delay alone.
  struct Case {
    const char* what;
    int batteryRc, low;
    bool wake;
    bool starts;
  } const cases[] = {{"on AC", 0, 0, false, true},
                     {"battery low", 0, 1, false, false},
                     {"battery unknown", -1, 0, false, false},
                     {"after wake-up", 0, 0, true, false}};
  env_.bools[kBoolScanWithoutPrompt] = 1;
  MessagesOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.batteryRc = c.batteryRc;
    env_.batteryLow = c.low;
    env_.scanStarts = 0;
    ASSERT_EQ(0, sched_.StartWith(&env_, false));
    Advance(61);
    // Told after the advance, so the 5 minutes of WakeupDelay begin when the scan is already due;
    // the 6 below outlast them.
    if (c.wake) sched_.OnWakeup();
    sched_.Tick();
    EXPECT_EQ(c.starts ? 1 : 0, env_.scanStarts);
    if (c.wake) {
      Advance(6);
      sched_.Tick();
      EXPECT_EQ(1, env_.scanStarts) << "after WakeupDelay";
    }
    if (OwnScan()->IsActive()) {
      manager_.OnEngineEvent(OwnScan(), 12, 0);
      manager_.OnEngineEvent(OwnScan(), 13, 5);
    }
    sched_.Stop();
  }
  // An open scan prompt keeps the due update from prompting.
  env_.bools[kBoolScanWithoutPrompt] = 0;
  env_.batteryRc = 0;
  env_.batteryLow = 0;
  asked_.count = 0;
  asked_.answer = 0;  // no answer: the box stays open
  PlatUiSetModalTimeout(2000);
  ASSERT_EQ(0, sched_.StartWith(&env_, false));
  Advance(61);
  sched_.Tick();
  ASSERT_TRUE(SchedulerPromptOpen());
  // Now 121 minutes in total, past the update's 120, so both jobs are due while the scan's box is
  // open.
  Advance(60);
  sched_.Tick();
  EXPECT_EQ(0, env_.updateStarts);
  // The update would ask before starting, so updateStarts staying 0 is not enough; the single
  // count and the scan's caption show that no second box came.
  ASSERT_TRUE(Pump([&] { return asked_.count == 1 && !SchedulerPromptOpen(); })) << "timed-out box";
  EXPECT_EQ("Scan now?", asked_.caption);
  PlatUiSetModalTimeout(PLAT_UI_DEFAULT_TIMEOUT_MS);
}

TEST_F(Scheduler, SettersAndThePagesSequences) {
  ASSERT_EQ(0, sched_.StartWith(&env_, false));
  AVPeriodicScan* scan = sched_.scanJob();
  AVPeriodicUpdate* update = sched_.updateJob();
  // A value out of range is answered with 3, and a good value that cannot be saved with 10.
  struct Case {
    int value;
    bool fails;
    int answer;
  } const cases[] = {{-1, false, 3}, {60, false, 0}, {90, true, 10}, {100, false, 0}};
  for (const Case& c : cases) {
    env_.saveFails = c.fails;
    EXPECT_EQ(c.answer, scan->SetInterval(c.value)) << c.value;
    EXPECT_EQ(c.answer, update->SetRetryInterval(c.value)) << c.value;
  }
  env_.saveFails = false;
  EXPECT_EQ(100, env_.ints[kIntSchedScanDelta]);
  EXPECT_EQ(3, scan->SetAutoAction(6));
  EXPECT_EQ(0, scan->SetAutoAction(2));
  EXPECT_EQ(2, scan->GetAutoAction());

  // Scan page: off saves 0 and shows the default; on again sets the interval after.
  EXPECT_EQ(0, scan->SetEnabled(0));
  EXPECT_EQ(0, env_.ints[kIntSchedScanDelta]);
  EXPECT_EQ(0, env_.bools[kBoolPeriodicScanEnabled]);
  EXPECT_EQ(10080, scan->GetInterval());
  EXPECT_EQ(0, scan->SetEnabled(1));
  EXPECT_EQ(0, scan->SetInterval(120));
  EXPECT_EQ(SchedNowMs() + 120 * kMin, scan->next());
  EXPECT_EQ(120, env_.ints[kIntSchedScanDelta]);

  // Update page: its off row stores interval 0; no probe is left stamped then.
  NetworkTracker* tracker = sched_.tracker();
  EXPECT_EQ(update->next() - 1 * kMin, tracker->probeTime()) << "IpUpDelay unreadable: 1";
  env_.ints[kIntIpUpDelay] = 3;
  // The probe time is next() less IpUpDelay, which is read again when the interval is set: 240 - 3
  // puts it 237 minutes from now.
  EXPECT_EQ(0, update->SetInterval(240));
  EXPECT_EQ(update->next() - 3 * kMin, tracker->probeTime());
  EXPECT_EQ(0, update->SetInterval(0));
  EXPECT_EQ(0, update->GetInterval());
  EXPECT_EQ(0, tracker->probeTime());
  EXPECT_EQ(0, update->SetInterval(240));
  EXPECT_EQ(0, update->SetEnabled(0));
  EXPECT_EQ(0, tracker->probeTime());
  EXPECT_EQ(0, update->GetInterval());
}

TEST_F(Scheduler, NetworkArrivalMakesTheUpdateDueOnceAndStopPostsNoQuit) {
  env_.bools[kBoolPeriodicUpdateOnNetworkEnabled] = 1;
  env_.bools[kBoolUpdateWithoutPrompt] = 1;
  ASSERT_EQ(0, sched_.StartWith(&env_, false));
  sched_.Tick();
  EXPECT_EQ(1, env_.updateStarts) << "first 'available' after start";
  ASSERT_TRUE(env_.updateListener);
  // The end is delivered by hand. Since the update has now ended without a network loss in
  // between, the next Tick does not start it again, though the network is still there.
  env_.updateListener->OnUpdateEnded(0);
  EXPECT_TRUE(sched_.updateJob()->endedSinceNetworkLoss());
  EXPECT_FALSE(sched_.updateJob()->busy());
  sched_.Tick();
  EXPECT_EQ(1, env_.updateStarts);
  sched_.OnNetConnect();
  EXPECT_EQ(2, env_.updateStarts) << "network connection without prompt";

  // Stopped while the second update is still running. The queue is then drained in search of a
  // WM_QUIT, which would end the message loop of the thread that hosts the scheduler.
  sched_.Stop();
  MSG msg;
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) quit = quit || msg.message == WM_QUIT;
  EXPECT_FALSE(quit);
}

TEST_F(Scheduler, StartUpUpdateAnsweredNoIsNotAskedAgainByTheFirstNetworkTick) {
  env_.bools[kBoolUpdateOnRestart] = 1;
  env_.bools[kBoolPeriodicUpdateOnNetworkEnabled] = 1;
  asked_.answer = IDNO;
  ASSERT_EQ(0, sched_.StartWith(&env_, false));
  ASSERT_TRUE(Pump([&] { return asked_.count == 1 && !SchedulerPromptOpen(); }));
  EXPECT_EQ("Update now?", asked_.caption);
  sched_.Tick();
  Pump([&] { return asked_.count > 1; }, 60);
  EXPECT_EQ(1, asked_.count) << "the network was there at start-up: no arrival";
  EXPECT_EQ(0, env_.updateStarts);
}

TEST_F(Scheduler, StartUpUpdateWaitsForTheRadio) {
  env_.bools[kBoolUpdateOnRestart] = 1;
  env_.bools[kBoolUpdateWithoutPrompt] = 1;
  // A radio state that cannot be read holds the update back like a switched-off one. The start is
  // checked right after StartWith, with no Tick in between.
  struct Case {
    int radioOff;
    int starts;
  } const cases[] = {{1, 0}, {-1, 0}, {0, 1}};
  for (const Case& c : cases) {
    env_.radioOff = c.radioOff;
    env_.updateStarts = 0;
    ASSERT_EQ(0, sched_.StartWith(&env_, false));
    EXPECT_EQ(c.starts, env_.updateStarts) << "radio check " << c.radioOff;
    sched_.Stop();
  }
}

TEST_F(Scheduler, PolicyRequestsFollowTheirIntervalAndNoneWithoutOne) {
  env_.bools[kBoolPolicyUpdateEnabled] = 1;
  // Two Ticks at the same minute show that a request is not repeated within its interval: with 60
  // there is one at the start and one more after 61 minutes. Interval 0 brings none, although
  // policy updates are enabled.
  struct Case {
    int interval;
    size_t atStart, afterInterval;
  } const cases[] = {{0, 0, 0}, {60, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    env_.ints[kIntPolicyUpdateInterval] = c.interval;
    env_.policyRequests.clear();
    ASSERT_EQ(0, sched_.StartWith(&env_, false));
    sched_.Tick();
    sched_.Tick();
    EXPECT_EQ(c.atStart, env_.policyRequests.size());
    Advance(61);
    sched_.Tick();
    sched_.Tick();
    EXPECT_EQ(c.afterInterval, env_.policyRequests.size());
    for (int flag : env_.policyRequests) EXPECT_EQ(1, flag) << "the network is available";
    sched_.Stop();
  }
}

TEST_F(Scheduler, ProbedNetworkArrivalStartsTheUpdateAndHoldsItOffNearItsTime) {
  env_.bools[kBoolNetProbeEnabled] = 1;
  env_.bools[kBoolPeriodicUpdateOnNetworkEnabled] = 1;
  env_.bools[kBoolUpdateWithoutPrompt] = 1;
  env_.ints[kIntIpUpDelay] = 2;
  env_.bools[kBoolPeriodicScanEnabled] = 0;  // its prompt would hold the update back
  env_.networkDown = 1;
  ASSERT_EQ(0, sched_.StartWith(&env_, false));
  sched_.Tick();
  EXPECT_EQ(0, env_.updateStarts) << "no network, not due";
  env_.networkDown = 0;
  sched_.Tick();
  EXPECT_EQ(1, env_.updateStarts) << "arrival";
  ASSERT_TRUE(env_.updateListener);
  env_.updateListener->OnUpdateEnded(0);
  sched_.Tick();
  EXPECT_EQ(1, env_.updateStarts) << "ended since the network came";
  NetworkTracker* tracker = sched_.tracker();
  EXPECT_EQ(sched_.updateJob()->next() - 2 * kMin, tracker->probeTime());
  // Lost, then back inside the probe window: the tracker holds the update off first.
  env_.networkDown = 1;
  // This Tick lets the tracker see the loss, so that the network's return counts as an arrival.
  sched_.Tick();
  // With the last end at minute 0, the update is due at 120 and the probe window opens at 118.
  // Minute 119 lies between them, so the returning network is held off; at 121 the update is due
  // and starts.
  Advance(119);
  env_.networkDown = 0;
  sched_.Tick();
  EXPECT_TRUE(tracker->IsHoldingOff());
  EXPECT_EQ(1, env_.updateStarts);
  Advance(2);
  sched_.Tick();
  EXPECT_EQ(2, env_.updateStarts);
  EXPECT_EQ(0, tracker->probeTime()) << "the update's start ends the probing";
}

TEST_F(Scheduler, AfterSyncStartsTheMonitorsDeviceScanOnlyWhenAsked) {
  MessagesOn();
  struct Case {
    int postSync;
    int starts;
  } const cases[] = {{0, 0}, {1, 1}};
  for (const Case& c : cases) {
    env_.bools[kBoolPostSyncScanEnabled] = c.postSync;
    env_.scanStarts = 0;
    ASSERT_EQ(0, sched_.StartWith(&env_, false));
    // Acts at once, without a Tick, and runs the monitor's own scan object, not the periodic
    // job's.
    sched_.OnAfterSync();
    EXPECT_EQ(c.starts, env_.scanStarts) << c.postSync;
    EXPECT_EQ(c.starts == 1, sched_.monitor()->deviceScan()->IsActive());
    sched_.Stop();
  }
}

}  // namespace
