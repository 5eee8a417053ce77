// Kernel objects and processes across real processes of one device: the helper program
// runs on the test's device and works on the same names.
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "test_device.h"

namespace {

// Tests that named objects and process handles behave as one system across separate processes. A
// test typically makes a unique name, passes it to a helper as an argument, and checks the effect
// on its own handle or through the helper's exit code. SpawnReady returns after the helper has
// signalled that its set-up is done, or after a recorded time-out, and Kill ends a helper without
// any chance to clean up. The AttachLater test at the end uses the base functions directly,
// because it needs a thread made before the device is attached.
class CrossProcess : public DeviceTest {
 protected:
  // Starts a helper that sets a ready event when done with its set-up; waits for it.
  long SpawnReady(std::vector<std::string> args) {
    std::u16string ready = UniqueName("ready");
    // Made before the helper starts, so the name is there to be found. Manual reset keeps the
    // signal if it comes before the wait.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    // The ready name goes last, after the command's own arguments.
    args.push_back(PlatWideToUtf8(ready));
    long pid = Spawn(args);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 20000)) << "helper never got ready";
    CloseHandle(e);
    return pid;
  }
  // Waits after the signal so that the process is gone before the caller looks at what it left
  // behind.
  void Kill(long pid) {
    if (pid > 0) kill((pid_t)pid, SIGKILL);  // -1 would reach every process of the user
    Wait(pid);
  }
};

// Objects start in a state where the test can see a change: event unset, semaphore at 0, mutex
// unowned. Any other kind gives a mapping of 65536 bytes. The last error from the create call is
// left for the caller to read.
HANDLE CreateKind(const std::string& kind, const std::u16string& name) {
  if (kind == "event") return CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  if (kind == "semaphore") return CreateSemaphoreW(nullptr, 0, 10, name.c_str());
  if (kind == "mutex") return CreateMutexW(nullptr, FALSE, name.c_str());
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, name.c_str());
}

TEST_F(CrossProcess, SecondCreateElsewhereAnswersAlreadyExistsAndTheSameObject) {
  for (const char* kind : {"event", "semaphore", "mapping"}) {
    SCOPED_TRACE(kind);
    std::u16string name = UniqueName(kind);
    HANDLE h = CreateKind(kind, name);
    ASSERT_NE(nullptr, h);
    // Zero means that the object is new; an existing one would leave ERROR_ALREADY_EXISTS along
    // with a usable handle.
    EXPECT_EQ(0u, GetLastError());
    unsigned char* view = nullptr;
    // A length of 0 maps the whole object, so the last byte, 65535, can be checked.
    if (std::string(kind) == "mapping") view = (unsigned char*)MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    EXPECT_EQ(0, Wait(Spawn({"create-again", kind, PlatWideToUtf8(name)})));
    // The helper acted on its handle; the effect shows on ours.
    if (view) {
      EXPECT_EQ(0xA5, view[65535]);
      UnmapViewOfFile(view);
    } else {
      // The helper has already ended, so its signal must be there without waiting.
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
    }
    CloseHandle(h);
  }
}

TEST_F(CrossProcess, NameHeldOnlyByKilledProcessCanBeCreatedAnew) {
  for (const char* kind : {"event", "semaphore", "mutex", "mapping"}) {
    SCOPED_TRACE(kind);
    std::u16string name = UniqueName(kind);
    long pid = SpawnReady({"hold", kind, PlatWideToUtf8(name)});
    // The holder must be dead before the name is created again, or the old object would rightly be
    // answered.
    Kill(pid);
    HANDLE h = CreateKind(kind, name);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0u, GetLastError()) << "the dead process's object was answered";
    if (std::string(kind) == "mapping") {
      unsigned char* v = (unsigned char*)MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
      ASSERT_NE(nullptr, v);
      EXPECT_EQ(0, v[0]);  // fresh and zero-filled, not the dead holder's 0x77
      UnmapViewOfFile(v);
    }
    CloseHandle(h);
  }
}

TEST_F(CrossProcess, ObjectOfLiveHolderSurvivesOthersClosing) {
  std::u16string name = UniqueName("live");
  long pid = SpawnReady({"hold", "event", PlatWideToUtf8(name)});
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  CloseHandle(h);
  // The close above gave up our one handle. The name must still exist, because the helper holds
  // the object.
  h = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  CloseHandle(h);
  Kill(pid);
}

TEST_F(CrossProcess, MutexOfKilledOwnerIsObtainedAbandoned) {
  std::u16string name = UniqueName("mutex");
  long pid = SpawnReady({"hold-mutex", PlatWideToUtf8(name)});
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(nullptr, m);
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  // Timing out shows that the helper really owns the mutex before it is killed.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m, 50));
  Kill(pid);
  // The abandoned result still grants ownership, which is why the release succeeds. The next wait
  // gets the plain result, so the state is reported once.
  EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 5000));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(CrossProcess, WaiterOnOwnedMutexWakesWhenOwnerIsKilled) {
  std::u16string name = UniqueName("mutex");
  long pid = SpawnReady({"hold-mutex", PlatWideToUtf8(name)});
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD got = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD { return WaitForSingleObject((HANDLE)p, 10000); }, m, 0, nullptr);
  // Gives the thread time to block on the mutex, so that the kill has to wake a waiter already in
  // place.
  Sleep(50);
  Kill(pid);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
  // The thread's exit code is the result of its wait.
  GetExitCodeThread(t, &got);
  EXPECT_EQ(WAIT_ABANDONED, got);
  CloseHandle(t);  // the waiting thread ended owning it: abandoned again for us
  EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 1000));
  ReleaseMutex(m);
  CloseHandle(m);
}

// Keeps a thread alive until the test sets the event, so the test decides when the thread handle
// becomes signalled.
DWORD WaitForGo(LPVOID p) {
  WaitForSingleObject((HANDLE)p, INFINITE);
  return 0;
}

TEST_F(CrossProcess, AnyOfWaitOverRemoteEventAndThreadAnswersRightIndex) {
  // The thread is at index 0 and the event at index 1, so the two rows expect different results.
  const struct {
    const char* name;
    bool threadEndsFirst;
    DWORD want;
  } cases[] = {{"event set elsewhere", false, WAIT_OBJECT_0 + 1}, {"thread ends", true, WAIT_OBJECT_0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string name = UniqueName("ev");
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE th = CreateThread(nullptr, 0, WaitForGo, go, 0, nullptr);
    // Stays -1 in the row without a helper, which skips the checks on it below.
    long pid = -1;
    if (c.threadEndsFirst) SetEvent(go);
    else pid = Spawn({"set-event", PlatWideToUtf8(name), "50"});
    HANDLE hs[] = {th, ev};
    EXPECT_EQ(c.want, WaitForMultipleObjects(2, hs, FALSE, 10000));
    if (pid > 0) {
      EXPECT_EQ(0, Wait(pid));
      EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ev, 0));  // auto reset: consumed by the wait
    }
    // Lets the thread end in both rows before its handles are closed; setting the event twice does
    // no harm.
    SetEvent(go);
    WaitForSingleObject(th, 5000);
    for (HANDLE h : {ev, go, th}) CloseHandle(h);
  }
}

TEST_F(CrossProcess, SemaphorePingPongAcrossProcesses) {
  std::u16string a = UniqueName("ping"), b = UniqueName("pong");
  // With a maximum of 1, a release succeeds only after the helper has taken the previous ping, so
  // the two sides strictly alternate.
  HANDLE sa = CreateSemaphoreW(nullptr, 0, 1, a.c_str());
  HANDLE sb = CreateSemaphoreW(nullptr, 0, 1, b.c_str());
  long pid = Spawn({"sem-echo", PlatWideToUtf8(a), PlatWideToUtf8(b), "200"});
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(ReleaseSemaphore(sa, 1, nullptr));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sb, 10000)) << "round " << i;
  }
  EXPECT_EQ(0, Wait(pid));
  CloseHandle(sa);
  CloseHandle(sb);
}

TEST_F(CrossProcess, ProcessHandlesGiveExitCodesAndTermination) {
  PROCESS_INFORMATION pi;
  DWORD code = 0;
  // 70000 does not fit the 8 bits of a Unix exit status; its low byte alone would read as 112.
  for (DWORD want : {42u, 70000u}) {  // the program's whole DWORD, not only the low byte
    std::u16string cmd = PlatUtf8ToWide("exit " + std::to_string(want));
    ASSERT_TRUE(CreateProcessW(u"\\Program Files\\Quendra Mobile\\plat_test_helper.exe", &cmd[0], nullptr,
                               nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 20000));
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(want, code);
    CloseHandle(pi.hProcess);
  }

  std::u16string sleepCmd = u"sleep 60000";
  // Here the program is given without a path and in capitals, and must still be found.
  ASSERT_TRUE(CreateProcessW(u"PLAT_TEST_HELPER.EXE", &sleepCmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             nullptr, &pi));
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ((DWORD)STILL_ACTIVE, code);
  // A second handle, opened by id, refers to the same process: ending it through this one shows on
  // the first.
  HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pi.dwProcessId);
  ASSERT_NE(nullptr, opened);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(opened, 0));
  EXPECT_TRUE(TerminateProcess(opened, 7));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 10000));
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(7u, code);
  EXPECT_FALSE(TerminateProcess(opened, 8));  // already ended
  CloseHandle(opened);
  CloseHandle(pi.hProcess);
  EXPECT_FALSE(CreateProcessW(u"\\Windows\\nothere.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              nullptr, &pi));
  EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(CrossProcess, PartnerKilledMidTrafficLeavesTheTableUsable) {
  std::u16string a = UniqueName("ping"), b = UniqueName("pong");
  HANDLE sa = CreateSemaphoreW(nullptr, 0, 1, a.c_str());
  HANDLE sb = CreateSemaphoreW(nullptr, 0, 1, b.c_str());
  // The count is far beyond the 300 rounds played, so the helper is still running when it is
  // killed.
  long pid = Spawn({"sem-echo", PlatWideToUtf8(a), PlatWideToUtf8(b), "100000000"});
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(ReleaseSemaphore(sa, 1, nullptr));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sb, 10000));
  }
  ReleaseSemaphore(sa, 1, nullptr);  // keeps it busy while it dies
  ASSERT_GT(pid, 0);
  kill((pid_t)pid, SIGKILL);
  Wait(pid);
  // A new named object must still be created, set and waited for after the partner died in the
  // middle of its work.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, UniqueName("after").c_str());
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(0u, GetLastError());
  SetEvent(e);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 1000));
  for (HANDLE h : {sa, sb, e}) CloseHandle(h);
}

TEST_F(CrossProcess, ProgramStartsProgramAndSeesItsExitCode) {
  // The code passes through two processes: the program started by the helper, and the helper
  // itself.
  EXPECT_EQ(17, Wait(Spawn({"spawn-exit", "17"})));
}

TEST_F(CrossProcess, SnapshotListsLiveProgramsByImageName) {
  std::u16string ready = UniqueName("ready");
  long pid = SpawnReady({"hold", "event", PlatWideToUtf8(UniqueName("snap"))});
  // Looks for the entry with the helper's id and then requires the bare image name without a path.
  // It captures pid by reference and runs once before and once after the kill.
  auto listed = [&] {
    HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e;
    // Has to be set before the first call, which reads it.
    e.dwSize = sizeof e;
    bool found = false;
    for (BOOL ok = Process32FirstW(s, &e); ok; ok = Process32NextW(s, &e))
      if (e.th32ProcessID == (DWORD)pid) found = WStrCmp(e.szExeFile, u"plat_test_helper.exe") == 0;
    CloseToolhelp32Snapshot(s);
    return found;
  };
  EXPECT_TRUE(listed());
  PLAT_PROCESS_IDENTITY id;
  EXPECT_TRUE(PlatGetProcessIdentity((DWORD)pid, &id));
  EXPECT_NE(0u, id.startTime);
  Kill(pid);
  EXPECT_FALSE(listed());
  EXPECT_FALSE(PlatGetProcessIdentity((DWORD)pid, &id));
}

TEST_F(CrossProcess, CommandLineIsTheTextAfterTheProgramName) {
  // The helper does the comparison itself and reports through its exit code.
  EXPECT_EQ(0, Wait(Spawn({"cmdline"})));
}

}  // namespace

namespace {

// The delay in milliseconds travels inside the pointer argument, so no memory has to outlive the
// call.
DWORD ReturnAfter(LPVOID p) {
  Sleep((DWORD)(uintptr_t)p);
  return 3;
}

TEST(AttachLater, WaitOverObjectsMadeBeforeAndAfterAttaching) {
  // A thread made before the process joins a device, an event made after.
  HANDLE th = CreateThread(nullptr, 0, ReturnAfter, (LPVOID)(uintptr_t)100, 0, nullptr);
  std::string dir = MakeTestDevice();
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, UniqueName("late").c_str());
  HANDLE hs[] = {ev, th};
  // Nobody has set the event, so the thread's end, after about 100 ms, must answer with index 1.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, hs, FALSE, 5000));
  SetEvent(ev);
  // Both are signalled now, since an ended thread stays signalled, and the lowest index wins.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, hs, FALSE, 0));
  CloseHandle(th);
  CloseHandle(ev);
}

}  // namespace
