// The service hub and the main loop's wait set in one process: the client registry and close
// protocol, the engine-event mailbox under two producers, and the waits for events, timers,
// sent messages and a handle that went bad.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/av_server.h"
#include "core/server_loop.h"
#include "core/wait_set.h"
#include "qnzplat/window.h"
#include "service_device.h"

namespace {

// Drives the hub, its engine-event mailbox and the main loop's wait set from test code. Recorder
// clients append a letter pair per callback to a shared string, so the order of the close protocol
// can be compared as text. The Hub fixture binds the common library and writes defaults before it
// fetches the hub, and releases its reference before destroying it. Mailbox tests post from worker
// threads through EngineCallback and dispatch on the test thread. The wait-set test counts routine
// runs by entry type, and the last test starts and tears down a ServerLoop.
struct Recorder : AVClient {
  Recorder(std::string* log, char name, int veto) : log(log), name(name), veto(veto) {}
  int QueryClose(int) override {
    *log += std::string("q") + name;
    return veto;
  }
  void CloseCancelled() override { *log += std::string("c") + name; }
  // Unregisters itself from inside the callback, so the hub's client list shrinks while the hub is
  // still closing clients. With hub left null the recorder stays registered and the test has to
  // remove it.
  void Close() override {
    *log += std::string("x") + name;
    if (hub) hub->RemoveClient(this);
  }
  std::string* log;
  char name;
  int veto;
  AVServer* hub = nullptr;
};

class Hub : public ServiceDevice {
 protected:
  // The base set-up comes first because it binds api_, which writing the defaults, making the
  // folder and the hub itself all use.
  void SetUp() override {
    ServiceDevice::SetUp();
    WriteDefaults({{"SchedScanDelta", 77}});
    api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
    AVServer::SetCommonApi(&api_);
    AVServer::Get(&hub_);
    ASSERT_NE(nullptr, hub_.object());
  }
  // Undoes the set-up in reverse: the reference, then the hub, and last the base class, which ends
  // and unbinds the library the hub was given.
  void TearDown() override {
    hub_.Release();
    AVServer::Destroy();
    ServiceDevice::TearDown();
  }
  HubRef hub_;
};

TEST_F(Hub, TwelveClientsAndAVetoKeepsTheRestRunning) {
  AVServer* hub = hub_.object();
  std::string log;
  std::vector<Recorder> many;
  many.reserve(13);
  for (int i = 0; i < 13; ++i) many.emplace_back(&log, (char)('a' + i), 0);
  // Addresses are taken only after the vector has its final size, since growing it could move the
  // recorders.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(0, hub->AddClient(&many[i]));
  // Indexes 0 to 11 fill the registry, so index 12, the recorder named m, is turned away with 5.
  EXPECT_EQ(5, hub->AddClient(&many[12]));
  hub->QueryCloseClients(1);
  EXPECT_EQ(std::string::npos, log.find("qm")) << "the thirteenth is never asked";
  for (int i = 0; i < 12; ++i) hub->RemoveClient(&many[i]);
  EXPECT_EQ(0, hub->ClientCount());
  // 3 is the answer for a client that is no longer registered.
  EXPECT_EQ(3, hub->RemoveClient(&many[0]));

  log.clear();
  Recorder a(&log, 'A', 0), b(&log, 'B', 1), c(&log, 'C', 0);
  for (Recorder* r : {&a, &b, &c}) {
    r->hub = hub;
    hub->AddClient(r);
  }
  // Clients are asked in the order they were added, up to the first veto: A agrees, B answers 1,
  // and A gets CloseCancelled. C is not even asked, and all three stay registered.
  hub->QueryCloseClients(1);
  EXPECT_EQ("qAqBcA", log) << "A is told of the veto; B and C get nothing more";
  EXPECT_EQ(3, hub->ClientCount());
  b.veto = 0;
  log.clear();
  hub->QueryCloseClients(0);
  // Every question comes before the first Close, so a late veto could still stop the whole round.
  // Each Close then removes its own client, which brings the count to 0.
  EXPECT_EQ("qAqBqCxAxBxC", log);
  EXPECT_EQ(0, hub->ClientCount());
}

TEST_F(Hub, ComponentsAreMadeOnceAndSettingsForwardToTheCatalogue) {
  AVServer* hub = hub_.object();
  ComponentRef<AVScheduler> s1, s2;
  hub->GetScheduler(&s1);
  hub->GetScheduler(&s2);
  ASSERT_NE(nullptr, s1.object());
  EXPECT_EQ(s1.object(), s2.object());
  ComponentRef<Settings> settings;
  hub->GetSettings(&settings);
  ASSERT_NE(nullptr, settings.object());
  int v = 0;
  EXPECT_EQ(0, settings.object()->GetInt(3, &v));
  EXPECT_EQ(77, v);
  EXPECT_EQ(0, settings.object()->SetBool(4, 7)) << "any value other than 1 stores 0";
  // Starts at 9 so that the 0 expected below can only have been written by GetBool.
  unsigned char b = 9;
  EXPECT_EQ(0, settings.object()->GetBool(4, &b));
  EXPECT_EQ(0, b);
}

// Records the end codes of update results in the order they were dispatched.
struct EndCodes : AVUpdateEvent {
  void OnUpdateEnded(int endCode) override { codes.push_back(endCode); }
  std::vector<int> codes;
};

TEST_F(Hub, TwoProducersAreDispatchedOneAfterTheOther) {
  AVServer* hub = hub_.object();
  // A manual-reset event stays set until the loop below resets it.
  HANDLE mailbox = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  hub->SetMailboxEvent(mailbox);
  ComponentRef<UpdateManager> updates;
  hub->GetUpdateManager(&updates);
  EndCodes ends;
  ASSERT_EQ(0, updates.object()->Advise(&ends));
  // Update results whose end codes tell the producers apart: 11-20 and 22-26, 28-32.
  const int first[10] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  const int second[10] = {20, 22, 23, 24, 25, 27, 28, 29, 30, 31};
  int tags[2];
  // Each producer goes through its ten codes twice, 40 events in all. EngineCallback waits while
  // the slot is full, so nothing is overwritten however the threads interleave.
  std::thread p1([&] {
    for (int i = 0; i < 20; ++i) AVServer::EngineCallback(hub, &tags[0], 7, first[i % 10]);
  });
  std::thread p2([&] {
    for (int i = 0; i < 20; ++i) AVServer::EngineCallback(hub, &tags[1], 7, second[i % 10]);
  });
  int served = 0;
  while (served < 40) {
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mailbox, 10000));
    // Reset before dispatching: emptying the slot lets a waiting producer fill it and signal at
    // once, and a reset afterwards would wipe out that signal and leave the next wait to time out.
    ResetEvent(mailbox);
    hub->DispatchEngineEvent();
    ++served;
  }
  p1.join();
  p2.join();
  ASSERT_EQ(40u, ends.codes.size());
  // The end codes expected for the codes sent: 8 arrives as 11 and 17 as 20, while 20 arrives as
  // 22 and 31 as 32.
  const int firstEnds[10] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const int secondEnds[10] = {22, 23, 24, 25, 26, 28, 29, 30, 31, 32};
  std::vector<int> seen[2], expected[2];
  // No end code of the first producer exceeds 20 and none of the second is below 22, so 21
  // separates them. Only the order within a producer is fixed; how the two mix is up to the
  // threads.
  for (int code : ends.codes) seen[code > 21 ? 1 : 0].push_back(code);
  for (int i = 0; i < 20; ++i) {
    expected[0].push_back(firstEnds[i % 10]);
    expected[1].push_back(secondEnds[i % 10]);
  }
  EXPECT_EQ(expected[0], seen[0]) << "each producer's events in its order";
  EXPECT_EQ(expected[1], seen[1]);
  // A scan event is taken by the scan manager and goes no further.
  AVServer::EngineCallback(hub, nullptr, 4, 5);
  hub->DispatchEngineEvent();
  EXPECT_EQ(40u, ends.codes.size());
  // The listener is a local of this test, while the hub lives on until TearDown.
  updates.object()->Unadvise(&ends);
  CloseHandle(mailbox);
}

TEST_F(Hub, AProducerWaitingForTheSlotIsLetGoAtShutdown) {
  AVServer* hub = hub_.object();
  HANDLE mailbox = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  hub->SetMailboxEvent(mailbox);
  AVServer::EngineCallback(hub, nullptr, 1, 1);  // fills the slot; nobody reads it
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    AVServer::EngineCallback(hub, nullptr, 1, 2);
    returned = true;
  });
  // Gives the producer time to reach the full slot; a flag still false afterwards means it is
  // waiting there.
  Sleep(150);
  EXPECT_FALSE(returned.load());
  EngineControllerSetClosing(hub->controller());
  // TearDown releases this reference and calls Destroy once more, so both have to accept a second
  // call.
  hub_.Release();
  // Destroy lets the waiting producer go before the mailbox goes.
  std::thread destroyer([] { AVServer::Destroy(); });
  // Joined while Destroy may still be running, since the two depend on each other to finish.
  producer.join();
  destroyer.join();
  EXPECT_TRUE(returned.load());
  CloseHandle(mailbox);
}

// Routine runs, indexed by the type of the entry: 0 and 1 for the events, 4 for window input.
int g_runs[8];
void Count(void*, int type) { ++g_runs[type]; }

// Answers 99 to the test's own message, so the sender can tell a real reply from the initial 0.
LRESULT Pumped(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER + 9) return 99;
  return DefWindowProcW(hwnd, msg, w, l);
}

// Empties the queue. PeekMessageW also delivers messages sent from other threads, which is how the
// blocked sender below gets its answer.
void Pump(void*, int type) {
  ++g_runs[type];
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Wait answers 0 when it served something, 1 when nothing was ready in time and 2 when it dropped
// a bad handle. One call serves one event: with both set, the first runs a and the second runs b.
TEST(WaitSetTest, WakesForEventsLowestFirstTimersAndSentMessages) {
  memset(g_runs, 0, sizeof g_runs);
  WaitEntry a, b, input;
  a.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  a.routine = Count;
  a.type = 0;
  b.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  b.routine = Count;
  b.type = 1;
  input.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  input.routine = Pump;
  input.type = 4;
  WaitSet set;
  ASSERT_TRUE(set.Add(&a));
  ASSERT_TRUE(set.Add(&b));
  set.SetInputEntry(&input);
  EXPECT_EQ(1, set.Wait(0));
  SetEvent(b.event);
  SetEvent(a.event);
  EXPECT_EQ(0, set.Wait(-1));
  EXPECT_EQ(1, g_runs[0]) << "the lower index first";
  EXPECT_EQ(0, g_runs[1]);
  EXPECT_EQ(0, set.Wait(-1));
  EXPECT_EQ(1, g_runs[1]);
  EXPECT_EQ(1, set.Wait(0)) << "each event was reset before its routine";

  // Without a window the timer posts WM_TIMER to this thread's queue, so it wakes the input entry.
  UINT_PTR timer = SetTimer(nullptr, 0, 30, nullptr);
  EXPECT_EQ(0, set.Wait(-1));
  EXPECT_EQ(1, g_runs[4]) << "a due timer is window input";
  KillTimer(nullptr, timer);

  WNDCLASSW wc{};
  wc.lpfnWndProc = Pumped;
  wc.lpszClassName = u"WaitSetTarget";
  RegisterClassW(&wc);
  HWND target = CreateWindowW(u"WaitSetTarget", u"t", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  std::atomic<LRESULT> answer{0};
  DWORD me = GetCurrentThreadId();
  // The window belongs to the test thread, so SendMessageW blocks until that thread handles sent
  // messages during Wait.
  std::thread sender([&] {
    answer = SendMessageW(target, WM_USER + 9, 0, 0);
    PostThreadMessageW(me, WM_NULL, 0, 0);  // wakes the loop once the answer is in
  });
  for (int i = 0; i < 10 && answer == 0; ++i) set.Wait(5);
  sender.join();
  EXPECT_EQ(99, answer.load());
  EXPECT_GE(g_runs[4], 2);
  DestroyWindow(target);
  // The sender's wake-up post may still be queued when the answer came first.
  MSG left;
  while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
  }

  // A handle that goes bad is dropped instead of failing every wait at once.
  CloseHandle(b.event);
  EXPECT_EQ(2, set.Wait(0));
  // Only a is left; the input entry is not counted.
  EXPECT_EQ(1, set.count());
  b.event = nullptr;
  // The bad handle costs a single call: the next wait is an ordinary time-out again.
  EXPECT_EQ(1, set.Wait(0));
  set.Clear();
  input.Close();
}

}  // namespace

namespace {

// InitInstance answers 0, which the loop takes as a failed step; the counters show how often each
// end of the pair was called.
struct FailingUI : QuenUIInterface {
  int InitInstance(HINSTANCE) override {
    ++inits;
    return 0;
  }
  int Run() override { return 0; }
  int ProcessMessage(MSG*) override { return 0; }
  void ExitInstance() override { ++exits; }
  void ActivateRunningInstance() override {}
  int inits = 0, exits = 0;
};

class Loop : public ServiceDevice {};

TEST_F(Loop, AStepFailingAfterTheHubStartedTearsDownWhatStarted) {
  WriteDefaults({});
  api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  AVServer::SetCommonApi(&api_);
  FailingUI ui;
  {
    // The loop lives only in this block, so it is gone before the hub is destroyed below.
    ServerLoop loop(&ui);
    EXPECT_EQ(0, loop.Start(nullptr, u""));
    EXPECT_EQ(1, ui.inits);
    EXPECT_EQ(1, ui.exits) << "the user interface is ended again";
    EXPECT_FALSE(loop.HasClients());
    loop.Shutdown();  // a second teardown does nothing more
    EXPECT_EQ(1, ui.exits);
  }
  EXPECT_NE(std::string::npos, ServiceLog().find("tearing down what started"));
  // This fixture does not destroy the hub itself, so it has to happen here, while api_ is still
  // bound.
  AVServer::Destroy();
}

}  // namespace
