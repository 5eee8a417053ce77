// The runtime: start and end, per-thread last errors, threads, events, semaphores, locks.
#include <atomic>
#include <thread>
#include <vector>
#include "common_fixture.h"

namespace {

// The two functions at the top are bodies for threads made by CmnThreadCreate: one records the
// last error it sees after setting its own, the other blocks on an event. The lifecycle tests
// start and end the runtime themselves and must match each CmnInit with a CmnTerm, while the
// others rely on their fixture for that. Threads that only call CmnInit share the main record and
// its last error, but threads from CmnThreadCreate have their own.
int SetErrorAndReport(void* arg) {
  CmnSetLastError(0x20001234);
  *static_cast<CmnErrorCode*>(arg) = CmnGetLastError();
  return 7;
}

// Keeps its thread alive until the test sets the event.
int WaitOnEvent(void* arg) { return CmnEventWait(static_cast<HANDLE>(arg)) == 0 ? 5 : 6; }

}  // namespace

// Starts are counted: after two, the first term leaves the record and its last error in place and
// the second drops both, so the next start reads 0.
TEST(RuntimeLifecycleTest, InitCountsAndTheLastTermFreesTheSlot) {
  ASSERT_EQ(0, CmnInit());
  ASSERT_EQ(0, CmnInit());
  CmnSetLastError(0x20000014);
  CmnTerm();
  EXPECT_EQ(0x20000014u, CmnGetLastError()) << "still initialised after one term";
  CmnTerm();
  // Started over: a fresh main record.
  ASSERT_EQ(0, CmnInit());
  EXPECT_EQ(0u, CmnGetLastError());
  CmnTerm();
}

TEST(RuntimeLifecycleTest, ThreadsRacingToInitShareOneMainRecord) {
  for (int round = 0; round < 20; ++round) {
    const int n = 8;
    // A starting gate: the threads spin on it so that their first CmnInit calls fall close
    // together.
    std::atomic<int> go{0};
    std::vector<CmnErrorCode> seen(n);
    std::vector<std::thread> threads;
    std::atomic<int> inited{0};
    std::atomic<bool> errorSet{false};
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        EXPECT_EQ(0, CmnInit());
        // Counted only after the init, so the main thread sets the error once all have attached.
        ++inited;
        while (!errorSet.load()) {
        }
        seen[i] = CmnGetLastError();
      });
    }
    go = 1;
    while (inited.load() < n) {
    }
    ASSERT_EQ(0, CmnInit());
    // The value changes with the round, so a leftover from the previous round cannot pass.
    CmnSetLastError(0x20000100u + (CmnErrorCode)round);
    errorSet = true;
    for (auto& t : threads) t.join();
    for (int i = 0; i < n; ++i) EXPECT_EQ(0x20000100u + (CmnErrorCode)round, seen[i]) << "thread " << i;
    // Runs n + 1 times: 8 starts by the threads, which do not end them themselves, and 1 by this
    // thread.
    for (int i = 0; i <= n; ++i) CmnTerm();
  }
}

using RuntimeTest = CmnLibraryTest;

TEST_F(RuntimeTest, AThreadsErrorStaysInThatThread) {
  CmnSetLastError(0x20000001);
  CmnErrorCode inThread = 0;
  CmnThreadHandle* t = CmnThreadCreate(SetErrorAndReport, &inThread);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(0, CmnThreadWait(t, 10000));
  CmnThreadClose(t);
  EXPECT_EQ(0x20001234u, inThread);
  EXPECT_EQ(0x20000001u, CmnGetLastError());
}

// A wait that times out leaves the handle usable. Since stopping is refused, the thread ends only
// after the event is set, and the event may be closed only after that.
TEST_F(RuntimeTest, ThreadWaitTimesOutAndStopIsRefused) {
  HANDLE ev = CmnEventCreate(1);
  ASSERT_NE(nullptr, ev);
  CmnThreadHandle* t = CmnThreadCreate(WaitOnEvent, ev);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(-1, CmnThreadWait(t, 50));
  EXPECT_EQ(CMN_ERR_THREAD_WAIT, CmnGetLastError());
  EXPECT_EQ(-1, CmnThreadStop(t));
  EXPECT_EQ(CMN_ERR_THREAD_STOP, CmnGetLastError());
  CmnEventSet(ev);
  EXPECT_EQ(0, CmnThreadWait(t, 10000));
  CmnThreadClose(t);
  CmnEventClose(ev);
}

TEST_F(RuntimeTest, ManyThreadsComeAndGo) {
  std::vector<CmnThreadHandle*> threads;
  // Sized up front, because the threads write through addresses of its elements and growth would
  // move them.
  std::vector<CmnErrorCode> seen(32);
  for (auto& s : seen) threads.push_back(CmnThreadCreate(SetErrorAndReport, &s));
  for (CmnThreadHandle* t : threads) {
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, CmnThreadWait(t, 10000));
    CmnThreadClose(t);
  }
  for (CmnErrorCode s : seen) EXPECT_EQ(0x20001234u, s);
  EXPECT_EQ(nullptr, CmnThreadCreate(nullptr, nullptr));
  EXPECT_EQ(CMN_ERR_INTERNAL, CmnGetLastError());
}

// An automatic event is used up by the first successful wait, so the second times out; a manual
// one stays set until it is reset.
TEST_F(RuntimeTest, OnlyFlagOneMakesAManualResetEvent) {
  struct Case {
    int flag;
    bool manual;
  } cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
  for (const Case& c : cases) {
    HANDLE ev = CmnEventCreate(c.flag);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ev, 0)) << "initially clear, flag " << c.flag;
    ASSERT_EQ(0, CmnEventSet(ev));
    EXPECT_EQ(0, CmnEventWait(ev));
    EXPECT_EQ(c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT, WaitForSingleObject(ev, 0)) << "flag " << c.flag;
    ASSERT_EQ(0, CmnEventReset(ev));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ev, 0));
    CmnEventClose(ev);
  }
}

TEST_F(RuntimeTest, SemaphoreReleaseAnswersItsFailures) {
  HANDLE sem = CmnSemaphoreCreate(0);
  ASSERT_NE(nullptr, sem);
  EXPECT_EQ(0, CmnSemaphoreRelease(sem, 2));
  EXPECT_EQ(0, CmnSemaphoreWait(sem));
  EXPECT_EQ(0, CmnSemaphoreWait(sem));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(sem, 0));
  // The cases run in order on one semaphore whose count is 0: releasing the maximum fills it, so
  // releasing 1 more must fail.
  struct Case {
    int count;
    int result;
  } cases[] = {{0, -1}, {-3, -1}, {CMN_SEMAPHORE_MAXIMUM, 0}, {1, -1}};
  for (const Case& c : cases) {
    CmnSetLastError(0);
    EXPECT_EQ(c.result, CmnSemaphoreRelease(sem, c.count)) << c.count;
    EXPECT_EQ(c.result ? CMN_ERR_SEMAPHORE_RELEASE : 0u, CmnGetLastError()) << c.count;
  }
  CmnSemaphoreClose(sem);
}

// Entering twice would block forever on a lock that is not recursive. The counter is a plain long,
// so without exclusion updates would get lost and the total fall short of 2 x 20000.
TEST_F(RuntimeTest, LocksAreRecursiveAndExclusive) {
  CmnLock* lock = CmnLockCreate();
  ASSERT_NE(nullptr, lock);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CmnLockEnter(lock);
      CmnLockEnter(lock);
      ++counter;
      CmnLockLeave(lock);
      CmnLockLeave(lock);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(40000, counter);
  CmnLockDestroy(lock);
  CmnLockDestroy(nullptr);
  CmnFree(nullptr);
}

TEST_F(RuntimeTest, ReportHooksDoNothing) {
  void* r = CmnReportOpen();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0, *static_cast<char*>(r));
  // Each hook hands back the report it was given.
  EXPECT_EQ(r, CmnReportError(r, 0, 5, "m"));
  EXPECT_EQ(r, CmnReportDetection(r, "p", "n", "t"));
  EXPECT_EQ(r, CmnReportAction(r, "p", "n", 1));
  EXPECT_EQ(r, CmnReportActivity(r, 1, 3));
  EXPECT_EQ(0, CmnReportIsPathSkipped(r, u"\\a", 0, 0));
  CmnReportClose(r);
  CmnReportClose(nullptr);
  EXPECT_EQ(-77, CmnPassThrough505(-77));
  // The combined value is 0 only if every one of them answers 0.
  EXPECT_EQ(0, CmnReserved216() | CmnReserved217() | CmnReserved503() | CmnReserved504() | CmnReserved325(9));
}
