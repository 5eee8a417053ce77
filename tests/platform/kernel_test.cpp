// Kernel objects within one process: create-or-open, events, semaphores, mutexes,
// mappings, waits, handles, threads, TLS and critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "qnzplat/kernel.h"
#include "qnzplat/systime.h"
#include "qnzplat/wstr.h"

namespace {

// Builds names that differ from call to call in this process, since create-or-open would otherwise
// hand one test an object another still holds. One counter serves every tag: if the first calls
// are Name("ev") and Name("sem"), they give "kt-ev-1" and "kt-sem-2".
std::u16string Name(const char* tag) {
  static int n = 0;
  return PlatUtf8ToWide(std::string("kt-") + tag + "-" + std::to_string(++n));
}

TEST(Handles, ClosedValueFailsAndIsNotReusedSoon) {
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(CloseHandle(first));
  // Cleared so that the error checked below can only have come from SetEvent.
  SetLastError(0);
  EXPECT_FALSE(SetEvent(first));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(CloseHandle(first));
  // Each round frees its handle again, which gives the table 100 chances to hand the old value
  // back. If it did, a stale copy of `first` would silently act on a stranger's object.
  for (int i = 0; i < 100; ++i) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(first, h);
    CloseHandle(h);
  }
  EXPECT_FALSE(CloseHandle((HANDLE)(uintptr_t)0x12345));
  EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(CreateOrOpen, SecondCreateAnswersSameObjectAndIgnoresArguments) {
  std::u16string n = Name("ev");
  // A nonzero value is planted first, so reading 0 afterwards proves that the create call wrote
  // it.
  SetLastError(77);
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, n.c_str());
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0u, GetLastError());  // a new object leaves 0
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, n.c_str());  // asks auto reset, signalled: ignored
  ASSERT_NE(nullptr, b);
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  // The timeout shows that the second create's signalled state was not applied. Setting through b
  // and then waiting through a shows that both handles reach one object.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a, 0));
  SetEvent(b);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));  // manual reset stays set
  // A name of another kind is refused.
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, n.c_str()));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  CloseHandle(a);
  CloseHandle(b);
  // The last close ends the object: the next create is new.
  HANDLE c = CreateEventW(nullptr, TRUE, FALSE, n.c_str());
  EXPECT_EQ(0u, GetLastError());
  CloseHandle(c);
}

TEST(CreateOrOpen, OpenIdiomsSucceedOnlyForExistingObjects) {
  std::u16string s = Name("sem"), m = Name("map"), e = Name("evo");
  // A maximum of 0, or a mapping size of 0, cannot describe a new object, so these calls only
  // succeed when the name already exists. The same arguments are repeated below once the objects
  // have been made.
  EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 0, 0, s.c_str()));
  EXPECT_EQ(nullptr, CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, m.c_str()));
  EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, e.c_str()));
  EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
  HANDLE s1 = CreateSemaphoreW(nullptr, 1, 3, s.c_str());
  HANDLE m1 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, m.c_str());
  HANDLE e1 = CreateEventW(nullptr, FALSE, FALSE, e.c_str());
  HANDLE s2 = CreateSemaphoreW(nullptr, 0, 0, s.c_str());
  EXPECT_NE(nullptr, s2);
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  HANDLE m2 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, m.c_str());
  EXPECT_NE(nullptr, m2);
  HANDLE e2 = OpenEventW(EVENT_ALL_ACCESS, FALSE, e.c_str());
  EXPECT_NE(nullptr, e2);
  for (HANDLE h : {s1, m1, e1, s2, m2, e2}) CloseHandle(h);
}

TEST(Semaphore, ReleaseByCountsAndRefusals) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 4, nullptr);
  LONG prev = -1;
  // The count goes from 1 to 3, and prev receives the count before the release. Releasing 2 more
  // would make 5, past the maximum of 4, so that call is refused whole and the count stays 3.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(1, prev);
  const struct {
    LONG count;
    DWORD error;
  } refused[] = {{2, ERROR_TOO_MANY_POSTS}, {0, ERROR_INVALID_PARAMETER}, {-1, ERROR_INVALID_PARAMETER}};
  for (const auto& r : refused) {
    prev = -1;
    EXPECT_FALSE(ReleaseSemaphore(s, r.count, &prev)) << r.count;
    EXPECT_EQ(r.error, GetLastError());
    EXPECT_EQ(-1, prev);  // untouched
  }
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));  // exactly to the maximum
  EXPECT_EQ(3, prev);
  // Four waits succeed because the refused releases added nothing: 1 + 2 + 1 = 4. The fifth finds
  // the count at 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s, 0));
  EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 5, 4, nullptr));  // initial past the maximum
  CloseHandle(s);
}

TEST(Mutex, RecursiveForOwnerRefusedForOthersAbandonedByDeadThread) {
  // The creating thread owns the mutex from the start, so with the wait below it holds it twice
  // and has to release it twice.
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));  // recursion 2
  std::atomic<DWORD> other{0};
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    // Both results are packed into one number, the wait result plus 1000 times the error. With the
    // usual Win32 values that is 258 + 1000 * 288 = 288258. The error is read inside the thread
    // because each thread has its own last error.
    if (!ReleaseMutex(m)) other = other + 1000 * GetLastError();
  }).join();
  EXPECT_EQ(WAIT_TIMEOUT + 1000 * ERROR_NOT_OWNER, other.load());
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ((DWORD)ERROR_NOT_OWNER, GetLastError());
  // A thread that ends holding it abandons it.
  std::thread([&] { WaitForSingleObject(m, 0); }).join();
  // An abandoned wait still grants ownership, so a release has to follow before the next wait can
  // show a plain acquisition.
  EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 1000));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));  // reported once only
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST(Events, AutoResetPulseAndEventModify) {
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a, 0));  // consumed
  EXPECT_TRUE(EventModify(a, EVENT_SET));
  EXPECT_TRUE(EventModify(a, EVENT_RESET));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a, 0));
  // A pulse with nobody waiting leaves it reset; with a waiter, releases it.
  EXPECT_TRUE(PulseEvent(a));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a, 0));
  std::atomic<DWORD> got{12345};
  std::thread waiter([&] { got = WaitForSingleObject(a, 5000); });
  // A pulse only frees a thread that is already waiting, and the new thread may not have got that
  // far, so the pulse is repeated until `got` changes from its starting value. The 500 rounds of 5
  // ms sleep add up to about 2.5 s, within the waiter's 5 s. A surplus pulse leaves the event
  // reset, as the timeout checked after the join requires.
  for (int i = 0; i < 500 && got == 12345u; ++i) {
    Sleep(5);
    PulseEvent(a);
  }
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, got.load());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a, 0));
  EXPECT_FALSE(EventModify(a, 99));
  CloseHandle(a);
}

TEST(Waits, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  HANDLE s0 = CreateSemaphoreW(nullptr, 0, 5, nullptr);
  HANDLE s1 = CreateSemaphoreW(nullptr, 1, 5, nullptr);
  HANDLE e2 = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE hs[] = {s0, s1, e2};
  // s0 is empty while s1 and e2 are both ready, so index 1 wins and only s1's count drops. The
  // next call can answer index 2 only because e2 kept its signal, and that wait then resets it,
  // leaving nothing for the third.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, hs, FALSE, 0));
  EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, hs, FALSE, 0));  // s1 consumed, e2 untouched before
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, hs, FALSE, 20));
  HANDLE bad[] = {s0, (HANDLE)(uintptr_t)0x7777};
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, bad, FALSE, 0));
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, hs, FALSE, 0));
  // A release from another thread ends an infinite wait promptly.
  std::thread t([&] {
    Sleep(30);
    ReleaseSemaphore(s0, 1, nullptr);
  });
  // The order in which the threads run does not matter: a release that comes before the wait stays
  // in the semaphore's count.
  DWORD start = GetTickCount();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, hs, FALSE, INFINITE));
  EXPECT_LT(GetTickCount() - start, 2000u);
  t.join();
  for (HANDLE h : hs) CloseHandle(h);
}

TEST(Waits, TimeoutIsHonoured) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 100));
  DWORD took = GetTickCount() - start;
  // The lower bound sits 5 ms under the timeout to allow for a coarse tick. The unsigned
  // subtraction stays right even if the tick count wraps between the two readings.
  EXPECT_GE(took, 95u);
  EXPECT_LT(took, 2000u);
  CloseHandle(e);
}

// The parameter is a small number carried in the pointer itself, not an address, so it must not be
// dereferenced.
DWORD ReturnParam(LPVOID p) { return (DWORD)(uintptr_t)p; }
// Holds the thread alive until the event passed in is set; the caller must keep that handle open
// until then.
DWORD WaitThenReturn(LPVOID p) {
  WaitForSingleObject((HANDLE)p, INFINITE);
  return 9;
}
// ExitThread does not return, so its argument becomes the exit code and no return statement is
// needed.
DWORD CallsExitThread(LPVOID) { ExitThread(33); }

TEST(Threads, ExitCodesWaitsAndSuspendedStart) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD tid = 0;
  // The thread blocks on `go`, so the STILL_ACTIVE and timeout checks below cannot race with its
  // end.
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, go, 0, &tid);
  ASSERT_NE(nullptr, t);
  EXPECT_NE(0u, tid);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ((DWORD)STILL_ACTIVE, code);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 0));
  SetEvent(go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(9u, code);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 0));  // stays signalled
  CloseHandle(t);

  HANDLE s = CreateThread(nullptr, 0, ReturnParam, (LPVOID)(uintptr_t)5, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s, 50));
  // The answer is the suspend count before the call; going from 1 to 0 is what lets the thread
  // run.
  EXPECT_EQ(1u, ResumeThread(s));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s, 5000));
  GetExitCodeThread(s, &code);
  EXPECT_EQ(5u, code);
  CloseHandle(s);

  HANDLE x = CreateThread(nullptr, 0, CallsExitThread, nullptr, 0, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(x, 5000));
  GetExitCodeThread(x, &code);
  EXPECT_EQ(33u, code);
  CloseHandle(x);
  CloseHandle(go);
  // x was closed above, so this checks that a stale thread handle is refused.
  EXPECT_FALSE(TerminateThread(x, 0));
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE));
  EXPECT_EQ(THREAD_PRIORITY_IDLE, GetThreadPriority(GetCurrentThread()));
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 8));
  // The priority belongs to the thread running the tests, so it is put back for those that follow.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST(Mapping, ZeroFilledSharedBetweenViewsAndKeptAliveByAView) {
  std::u16string n = Name("map");
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, n.c_str());
  ASSERT_NE(nullptr, m);
  LONG* a = (LONG*)MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(nullptr, a);
  // 65536 bytes are 16384 LONGs of 4 bytes, so this reads the whole view.
  for (int i = 0; i < 16384; ++i) ASSERT_EQ(0, a[i]);
  HANDLE m2 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, n.c_str());
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  LONG* b = (LONG*)MapViewOfFile(m2, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(nullptr, b);
  // Element 16383 covers bytes 65532 to 65535, the very end of the mapping.
  b[16383] = 1;  // the creator's size holds, not the opener's 16 bytes
  // Increment answers the new value, 2, while compare-exchange answers the old one and stores 10
  // because the comparand matched. Alternating a and b shows that the views share memory.
  EXPECT_EQ(2, InterlockedIncrement(&a[16383]));
  EXPECT_EQ(2, InterlockedCompareExchange(&b[16383], 10, 2));
  EXPECT_EQ(10, a[16383]);
  CloseHandle(m);
  CloseHandle(m2);
  // Only the views hold it now: still the same object.
  HANDLE m3 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, n.c_str());
  EXPECT_NE(nullptr, m3);
  // This handle would keep the object alive too, so it must go before the final open can fail.
  CloseHandle(m3);
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_TRUE(UnmapViewOfFile(b));
  EXPECT_FALSE(UnmapViewOfFile(b));
  EXPECT_EQ(nullptr, CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, n.c_str()));
  EXPECT_EQ(nullptr, MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));  // closed handle
}

TEST(Handles, DuplicateIsAnIndependentHandleToTheSameObject) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE d = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(e, d);
  CloseHandle(e);
  EXPECT_TRUE(SetEvent(d));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(d, 0));
  HANDLE d2 = nullptr;
  // Closes d as part of the copy, which leaves d2 as the only handle to the event.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), d, GetCurrentProcess(), &d2, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(SetEvent(d));
  EXPECT_TRUE(CloseHandle(d2));
}

TEST(Tls, PerThreadValuesAndFree) {
  DWORD i = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, i);
  EXPECT_TRUE(TlsSetValue(i, (LPVOID)0x10));
  // Starts non-null, so a null afterwards proves that the other thread really read its own empty
  // slot.
  void* seen = (void*)1;
  std::thread([&] { seen = TlsGetValue(i); }).join();
  EXPECT_EQ(nullptr, seen);
  EXPECT_EQ((LPVOID)0x10, TlsGetValue(i));
  EXPECT_TRUE(TlsFree(i));
  EXPECT_FALSE(TlsFree(i));
  EXPECT_FALSE(TlsSetValue(i, nullptr));
}

TEST(CriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  bool otherGot = true;
  // The attempt has to come from another thread, since the owner would simply enter again.
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  // Two leaves match the two successful entries; after only one, the section would still be held
  // and the next thread's try would fail.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    if (otherGot) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGot);
  DeleteCriticalSection(&cs);
}

}  // namespace
