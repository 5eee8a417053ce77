// Notifications and device controls seen by a running program: file changes made by another
// device program and from the host (a card folder too) reach a registered window of this
// process with the paths, kinds and facts of the change; card insertion and removal reach
// it; the radio and power set with the device tool answer the calls; a clock moved with the
// tool is seen at once by a program already running.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "qnzplat/changenotify.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "qnzplat/tapi.h"
#include "qnzplat/window.h"

namespace {

// The file tests follow one path: a helper program, a host command or the device tool makes a
// change, Pump dispatches the resulting window messages, and NotifyProc copies each into a Got
// record in g_got. WaitFor and Of then search that shared list by window. main_ carries the
// registration under test, while marker_ serves Settle, which shows that earlier changes have been
// delivered. The radio, power and clock tests use the same device directory but check values
// returned by calls instead of records.
struct Got {
  HWND hwnd;
  LONG id;
  std::u16string item1, item2;
  DWORD attributes;
  ULONG size;
  uint64_t modified;
};

// Shared by both windows and cleared in SetUp. A push_back may move the elements, so a pointer
// into it holds only until the next delivery or clear.
std::vector<Got>* g_got = new std::vector<Got>();

LRESULT NotifyProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_FILECHANGEINFO) return DefWindowProcW(hwnd, msg, w, l);
  LPFILECHANGENOTIFY n = (LPFILECHANGENOTIFY)l;
  const FILECHANGEINFO& f = n->fci;
  // Copies everything out, because the strings belong to the notification freed below. A null item
  // becomes an empty string.
  Got g{hwnd, f.wEventId, f.dwItem1 ? (const WCHAR*)f.dwItem1 : u"", f.dwItem2 ? (const WCHAR*)f.dwItem2 : u"",
        f.dwAttributes, f.nFileSize,
        (uint64_t)f.ftModified.dwHighDateTime << 32 | f.ftModified.dwLowDateTime};
  // EXPECT rather than ASSERT: a fatal check cannot be used in a function that returns a value,
  // and the notification must still be freed.
  EXPECT_EQ(sizeof(FILECHANGEINFO), f.cbSize);
  EXPECT_EQ((ULONG)SHCNF_PATH, f.uFlags);
  g_got->push_back(g);
  SHChangeNotifyFree(n);
  return 0;
}

// Quotes for the shell, so spaces are kept; s itself must not contain a single quote.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Answers the command's exit code, or -1 when it did not exit normally, for example when a signal
// killed it.
int Shell(const std::string& cmd) {
  int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[4096];
    // The device must exist and be attached before the windows are made and registered, since this
    // process then acts as a program of that device.
    ASSERT_EQ(0, PlatDeviceCreateTemp("notify", nullptr, d, sizeof d));
    dir_ = d;
    ASSERT_EQ(0, PlatAttachDevice(d));
    WNDCLASSW wc{};
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = u"NotifyTestWindow";
    RegisterClassW(&wc);
    main_ = MakeWindow();
    marker_ = MakeWindow();
    // The list outlives each test, so records of an earlier one must go before WaitFor scans it
    // from the start.
    g_got->clear();
  }
  void TearDown() override {
    // Results are ignored because a test may never have registered a window or may already have
    // deregistered it. This comes first, while the windows still exist.
    SHChangeNotifyDeregister(main_);
    SHChangeNotifyDeregister(marker_);
    DestroyWindow(main_);
    DestroyWindow(marker_);
    PlatDeviceStopAll(dir_.c_str());
  }
  static HWND MakeWindow() {
    return CreateWindowW(u"NotifyTestWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  // A null folder means every folder. A window holds one registration, so calling this again for
  // the same window replaces the mask and folder.
  bool Register(HWND h, DWORD mask, const WCHAR* folder = nullptr, bool recursive = true) {
    SHCHANGENOTIFYENTRY e{mask, (LPWSTR)folder, recursive ? TRUE : FALSE};
    return SHChangeNotifyRegister(h, &e) != FALSE;
  }
  // The tool's output is discarded, so its exit code is all a caller can check.
  int Tool(const std::string& args) {
    const char* out = getenv("QNZ_OUT_DIR");
    return Shell(std::string(out ? out : ".") + "/qnzdevice " + args + " >/dev/null 2>&1");
  }
  // Runs one helper command to its end and answers its exit code, or -1 if it could not be started
  // or did not finish within 20 seconds. On return the change has been made, but its notification
  // may still be on the way, so callers follow with WaitFor or Settle.
  long Helper(std::vector<std::string> args) {
    std::vector<const char*> argv;
    // The pointers refer into args, which stays alive and unchanged until the spawn. The list
    // starts with the command, not a program name.
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    long pid = PlatDeviceSpawn(dir_.c_str(), "notify_test_helper.exe", argv.data());
    if (pid < 0) return -1;
    DWORD code = 0;
    return PlatDeviceWait(pid, 20000, &code) == 0 ? (long)code : -1;
  }
  void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  // Pumps until a notification (id, path) reaches window h; answers it.
  const Got* WaitFor(HWND h, LONG id, const std::u16string& path, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Starts at zero, so records delivered before the call count too and waits need not follow
    // arrival order. An old record with the same id and path would also match, so tests use fresh
    // paths or clear the list.
    size_t seen = 0;
    for (;;) {
      Pump();
      for (; seen < g_got->size(); ++seen) {
        const Got& g = (*g_got)[seen];
        if (g.hwnd == h && g.id == id && g.item1 == path) return &g;
      }
      // Checked only after a scan, so records already present are found even with a timeout of
      // zero.
      if (std::chrono::steady_clock::now() > end) return nullptr;
      // Sleeps until a message comes or 20 ms pass, so the deadline is still looked at when
      // nothing arrives.
      MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
    }
  }
  // Everything the watch saw before now has been delivered once this returns: a marker file
  // changed last reaches the marker window (all-events registration) after them.
  void Settle() {
    // Static, so each call gets a new name, even across tests; a repeated one could match an old
    // marker record and return too early.
    static int n = 0;
    std::string name = "\\Temp\\marker" + std::to_string(++n);
    ASSERT_EQ(0, Helper({"write", name, "m"}));
    // marker_ must already be registered for all events, or this wait runs into its timeout.
    ASSERT_NE(nullptr, WaitFor(marker_, SHCNE_UPDATEITEM, PlatUtf8ToWide(name)));
  }
  // Returns copies in arrival order, so they stay valid while more notifications are pumped.
  std::vector<Got> Of(HWND h) {
    std::vector<Got> v;
    for (const Got& g : *g_got)
      if (g.hwnd == h) v.push_back(g);
    return v;
  }
  std::string dir_;
  HWND main_ = nullptr, marker_ = nullptr;
};

TEST_F(NotifyTest, ChangesOfAnotherDeviceProgramReachTheWindow) {
  ASSERT_TRUE(Register(main_, SHCNE_ALLEVENTS));
  // The program's calls served in its own process, then by the device host.
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(std::string("QNZ_FS_HOST=") + mode);
    // Set before the helper starts, because a child process takes its environment at launch.
    setenv("QNZ_FS_HOST", mode, 1);
    // The mode ends both names, as in Sub0 and Sub1, so records of the first round cannot satisfy
    // waits of the second.
    const std::string d = std::string("\\My Documents\\Sub") + mode, moved = std::string("\\My Documents\\Moved") + mode;
    const std::u16string wd = PlatUtf8ToWide(d), wm = PlatUtf8ToWide(moved);
    ASSERT_EQ(0, Helper({"mkdir", d}));
    ASSERT_NE(nullptr, WaitFor(main_, SHCNE_MKDIR, wd));
    // A folder made after the registration is watched too.
    ASSERT_EQ(0, Helper({"write", d + "\\a.txt", "hello"}));
    ASSERT_NE(nullptr, WaitFor(main_, SHCNE_CREATE, wd + u"\\a.txt"));
    // The five bytes of "hello" show that the record carries the size after the write, not that of
    // the newly created empty file.
    const Got* w = WaitFor(main_, SHCNE_UPDATEITEM, wd + u"\\a.txt");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(5u, w->size);
    EXPECT_EQ(0u, w->attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(0u, w->modified);
    ASSERT_EQ(0, Helper({"move", d + "\\a.txt", d + "\\b.txt"}));
    const Got* r = WaitFor(main_, SHCNE_RENAMEITEM, wd + u"\\a.txt");
    ASSERT_NE(nullptr, r);
    // A rename carries the old path in item1 and the new one in item2.
    EXPECT_EQ(wd + u"\\b.txt", r->item2);
    ASSERT_EQ(0, Helper({"delete", d + "\\b.txt"}));
    ASSERT_NE(nullptr, WaitFor(main_, SHCNE_DELETE, wd + u"\\b.txt"));
    // A renamed folder keeps being watched under its new name.
    ASSERT_EQ(0, Helper({"move", d, moved}));
    const Got* rf = WaitFor(main_, SHCNE_RENAMEFOLDER, wd);
    ASSERT_NE(nullptr, rf);
    EXPECT_EQ(wm, rf->item2);
    ASSERT_EQ(0, Helper({"write", moved + "\\c.txt", "x"}));
    ASSERT_NE(nullptr, WaitFor(main_, SHCNE_UPDATEITEM, wm + u"\\c.txt"));
  }
  // The variable belongs to the whole process and would otherwise reach helpers started by later
  // tests.
  unsetenv("QNZ_FS_HOST");
}

TEST_F(NotifyTest, HostCopiesAndCardsReachTheWindow) {
  ASSERT_TRUE(Register(main_, SHCNE_ALLEVENTS));
  std::string card = dir_ + "/host-card";
  ASSERT_EQ(0, mkdir(card.c_str(), 0777));
  // echo adds a newline, so "test" makes the five bytes checked below.
  ASSERT_EQ(0, Shell("echo test > " + Q(dir_ + "/src.txt")));
  // A host copy into the device tree.
  ASSERT_EQ(0, Shell("cp " + Q(dir_ + "/src.txt") + " " + Q(dir_ + "/fs/Temp/host.txt")));
  const Got* h = WaitFor(main_, SHCNE_UPDATEITEM, u"\\Temp\\host.txt");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(5u, h->size);
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " insert 'Storage Card' " + Q(card)));
  const Got* in = WaitFor(main_, SHCNE_DRIVEADD, u"\\Storage Card");
  ASSERT_NE(nullptr, in);
  EXPECT_NE(0u, in->attributes & FILE_ATTRIBUTE_DIRECTORY);
  // Linux tools writing into the card folder, a new folder tree too.
  ASSERT_EQ(0, Shell("cp " + Q(dir_ + "/src.txt") + " " + Q(card + "/copied.txt")));
  ASSERT_NE(nullptr, WaitFor(main_, SHCNE_UPDATEITEM, u"\\Storage Card\\copied.txt"));
  // The file follows its two new folders at once, so the watcher gets no pause in which to pick
  // them up first.
  ASSERT_EQ(0, Shell("mkdir -p " + Q(card + "/deep/er") + " && cp " + Q(dir_ + "/src.txt") + " " +
                     Q(card + "/deep/er/x.txt")));
  ASSERT_NE(nullptr, WaitFor(main_, SHCNE_CREATE, u"\\Storage Card\\deep\\er\\x.txt"));
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " eject 'Storage Card'"));
  ASSERT_NE(nullptr, WaitFor(main_, SHCNE_DRIVEREMOVED, u"\\Storage Card"));
  // Once ejected its folder is no longer part of the device.
  ASSERT_EQ(0, Shell("cp " + Q(dir_ + "/src.txt") + " " + Q(card + "/after.txt")));
  // Registered only now, for Settle. The marker is written after after.txt, so once it arrives, a
  // record for after.txt would have arrived as well.
  ASSERT_TRUE(Register(marker_, SHCNE_ALLEVENTS));
  Settle();
  for (const Got& g : *g_got) EXPECT_EQ(std::u16string::npos, g.item1.find(u"after.txt"));
  // A card on a folder of the device itself shows there.
  ASSERT_EQ(0, Tool("card " + Q(dir_) + " insert Card2"));
  ASSERT_NE(nullptr, WaitFor(main_, SHCNE_DRIVEADD, u"\\Card2"));
  ASSERT_EQ(0, Shell("cp " + Q(dir_ + "/src.txt") + " " + Q(dir_ + "/cards/Card2/in.txt")));
  ASSERT_NE(nullptr, WaitFor(main_, SHCNE_UPDATEITEM, u"\\Card2\\in.txt"));
}

TEST_F(NotifyTest, FolderMaskAndDeregistrationChooseWhatIsDelivered) {
  // Made before the loop because deep.txt needs its parent folder in every case.
  ASSERT_EQ(0, Helper({"mkdir", "\\My Documents\\Sub"}));
  ASSERT_TRUE(Register(marker_, SHCNE_ALLEVENTS));
  const std::u16string top = u"\\My Documents\\top.txt", deep = u"\\My Documents\\Sub\\deep.txt",
                       other = u"\\Temp\\other.txt";
  // want is the full list in delivery order: a missing, extra or reordered notification fails the
  // case. In the first case only top.txt counts, since deep.txt lies in a subfolder and other.txt
  // in \Temp.
  struct Case {
    const WCHAR* folder;
    bool recursive;
    DWORD mask;
    std::vector<std::pair<LONG, std::u16string>> want;
  } cases[] = {
      {u"\\My Documents", false, SHCNE_CREATE, {{SHCNE_CREATE, top}}},
      {u"\\My Documents\\", true, SHCNE_UPDATEITEM, {{SHCNE_UPDATEITEM, top}, {SHCNE_UPDATEITEM, deep}}},
      {u"\\", false, SHCNE_CREATE | SHCNE_UPDATEITEM, {}},  // root only: no file lies there
      {nullptr, true, SHCNE_CREATE, {{SHCNE_CREATE, top}, {SHCNE_CREATE, deep}, {SHCNE_CREATE, other}}},
      {nullptr, true, SHCNE_DRIVEADD | SHCNE_DELETE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? PlatWideToUtf8(c.folder) : "(every folder)");
    ASSERT_TRUE(Register(main_, c.mask, c.folder, c.recursive));  // replaces the previous one
    // Drops whatever came before this case; the Settle that ends the previous case has already
    // brought in its late records.
    g_got->clear();
    for (const std::u16string& p : {top, deep, other}) ASSERT_EQ(0, Helper({"write", PlatWideToUtf8(p), "t"}));
    Settle();
    std::vector<std::pair<LONG, std::u16string>> got;
    // Settle's own marker files lie in \Temp and match the cases that cover every folder, so they
    // are left out.
    for (const Got& g : Of(main_))
      if (g.item1.find(u"marker") == std::u16string::npos) got.emplace_back(g.id, g.item1);
    EXPECT_EQ(c.want, got);
    // Each case makes the files anew.
    for (const std::u16string& p : {top, deep, other}) ASSERT_EQ(0, Helper({"delete", PlatWideToUtf8(p)}));
    // Without this, a late delete record could reach the last case, whose mask includes
    // SHCNE_DELETE and which expects nothing.
    Settle();
  }
  ASSERT_TRUE(SHChangeNotifyDeregister(main_));
  // The first call removed the only registration of main_, so a second has nothing to remove and
  // answers FALSE.
  EXPECT_FALSE(SHChangeNotifyDeregister(main_));
  g_got->clear();
  ASSERT_EQ(0, Helper({"write", PlatWideToUtf8(top), "t"}));
  // marker_ is still registered, so its marker arriving gives the empty result below its meaning:
  // the write was seen but not sent to main_.
  Settle();
  EXPECT_TRUE(Of(main_).empty());
}

TEST_F(NotifyTest, RegistrationRefusals) {
  SHCHANGENOTIFYENTRY e{SHCNE_ALLEVENTS, nullptr, TRUE};
  EXPECT_FALSE(SHChangeNotifyRegister(main_, nullptr));
  EXPECT_FALSE(SHChangeNotifyRegister(nullptr, &e));
  // A handle that is not null but names no window must be refused as well.
  EXPECT_FALSE(SHChangeNotifyRegister((HWND)(uintptr_t)0x7FFFFFF0, &e));
  // Lacks the leading backslash; only a full device path is accepted as a folder.
  SHCHANGENOTIFYENTRY relative{SHCNE_ALLEVENTS, (LPWSTR)u"My Documents", TRUE};
  EXPECT_FALSE(SHChangeNotifyRegister(main_, &relative));
  // Freeing null must simply return; there is no result to check.
  SHChangeNotifyFree(nullptr);
}

TEST_F(NotifyTest, RadioAndPowerSetWithTheToolAnswerTheCalls) {
  HLINEAPP app = 0;
  DWORD devices = 0, version = 0x20000;
  LINEINITIALIZEEXPARAMS p{};
  p.dwTotalSize = sizeof p;
  p.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  ASSERT_EQ(0, lineInitializeEx(&app, nullptr, nullptr, u"ExTapi_Lib", &devices, &version, &p));
  EXPECT_EQ(1u, devices);
  EXPECT_EQ(0x20000u, version);
  // Asking for the event option makes the call fill in an event handle.
  EXPECT_NE(nullptr, p.Handles.hEvent);
  HLINE line = 0;
  ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr));
  struct Case {
    const char* radio;
    DWORD state, support;
  } radios[] = {{"off", LINEEQUIPSTATE_MINIMUM, LINERADIOSUPPORT_OFF}, {"on", LINEEQUIPSTATE_FULL, LINERADIOSUPPORT_ON}};
  for (const Case& c : radios) {
    ASSERT_EQ(0, Tool("set " + Q(dir_) + " radio " + c.radio));
    DWORD state = 0, support = 0;
    ASSERT_EQ(0, lineGetEquipmentState(line, &state, &support));
    EXPECT_EQ(c.state, state) << c.radio;
    EXPECT_EQ(c.support, support) << c.radio;
  }
  EXPECT_NE(0, Tool("set " + Q(dir_) + " radio maybe"));
  EXPECT_EQ(0, lineClose(line));
  DWORD s1, s2;
  // The closed handle must be refused, both for a query and for a second close.
  EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineGetEquipmentState(line, &s1, &s2));
  EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineClose(line));
  // One device was reported and ids start at zero, so 1 is the first id out of range.
  EXPECT_EQ(LINEERR_BADDEVICEID, lineOpen(app, 1, &line, 0x20000, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr));
  EXPECT_EQ(LINEERR_INCOMPATIBLEAPIVERSION, lineOpen(app, 0, &line, 0x30000, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr));
  EXPECT_EQ(LINEERR_INVALPRIVSELECT, lineOpen(app, 0, &line, 0x20000, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(0, lineShutdown(app));
  EXPECT_EQ(LINEERR_INVALAPPHANDLE, lineShutdown(app));
  EXPECT_EQ(LINEERR_INVALAPPHANDLE, lineOpen(app, 0, &line, 0x20000, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr));
  LINEINITIALIZEEXPARAMS small{};
  // Eight bytes cannot hold the structure, so the call must refuse before relying on its later
  // fields.
  small.dwTotalSize = 8;
  small.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  EXPECT_EQ(LINEERR_STRUCTURETOOSMALL, lineInitializeEx(&app, nullptr, nullptr, u"x", &devices, &version, &small));

  struct Power {
    const char* setting;
    BYTE ac, percent;
  } powers[] = {{"battery:15", AC_LINE_OFFLINE, 15}, {"ac", AC_LINE_ONLINE, 100}};
  for (const Power& c : powers) {
    ASSERT_EQ(0, Tool("set " + Q(dir_) + " power " + c.setting));
    SYSTEM_POWER_STATUS_EX2 st{};
    // TRUE asks for a fresh reading rather than a cached one, so the value just set with the tool
    // is what comes back.
    ASSERT_NE(0u, GetSystemPowerStatusEx2(&st, sizeof st, TRUE));
    EXPECT_EQ(c.ac, st.ACLineStatus) << c.setting;
    EXPECT_EQ(c.percent, st.BatteryLifePercent) << c.setting;
  }
}

TEST_F(NotifyTest, ClockMovedWithTheToolIsSeenAtOnceByARunningProgram) {
  // On the host's clock and on the frozen manual clock alike the offset moves the reading.
  for (const char* clock : {"real", "manual"}) {
    SCOPED_TRACE(clock);
    // Both settings are reset in each round, because the first round ends with the time zone still
    // at -120.
    ASSERT_EQ(0, Tool("set " + Q(dir_) + " clock-offset 0"));
    ASSERT_EQ(0, Tool("set " + Q(dir_) + " time-zone 0"));
    // Names differ per round because the first helper is still running; with shared names it could
    // take the pulse meant for the second.
    std::u16string askName = u"NotifyClockAsk" + PlatUtf8ToWide(clock), doneName = u"NotifyClockDone" + PlatUtf8ToWide(clock);
    HANDLE ask = CreateEventW(nullptr, FALSE, FALSE, askName.c_str());
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, doneName.c_str());
    std::string a = PlatWideToUtf8(askName), d = PlatWideToUtf8(doneName);
    std::vector<const char*> argv = {"clock", a.c_str(), d.c_str(), nullptr};
    // Set only around the spawn, so the manual clock applies to this helper and not to later ones.
    if (!strcmp(clock, "manual")) setenv("QNZ_CLOCK", "manual", 1);
    long pid = PlatDeviceSpawn(dir_.c_str(), "notify_test_helper.exe", argv.data());
    unsetenv("QNZ_CLOCK");
    ASSERT_GT(pid, 0);
    // One request and answer: the helper sets done only after writing and closing clock.txt, so
    // the file is complete when it is opened here. The lambda returns nothing, as ASSERT requires.
    auto read = [&](long long* utc, long long* local) {
      SetEvent(ask);
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 20000));
      HANDLE f = CreateFileW(u"\\Temp\\clock.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, f);
      // Zeroed and read one byte short, so sscanf always finds a terminator.
      char buf[64] = {};
      DWORD n = 0;
      ReadFile(f, buf, sizeof buf - 1, &n, nullptr);
      CloseHandle(f);
      ASSERT_EQ(2, sscanf(buf, "%lld %lld", utc, local));
    };
    long long base = 0, baseLocal = 0;
    read(&base, &baseLocal);
    EXPECT_EQ(base, baseLocal);
    // Shifts count from the base reading, while settings carry over from row to row. In the third
    // row the offset is still -3600 and a bias of -120 minutes adds 7200, so local time moves by
    // 3600; the last row clears the offset but keeps the zone, leaving 7200.
    struct Case {
      const char* setting;
      const char* value;
      long long utcShift, localShift;
    } cases[] = {
        {"clock-offset", "86400", 86400, 86400},     // a day forward
        {"clock-offset", "-3600", -3600, -3600},     // then behind the start
        {"time-zone", "-120", -3600, -3600 + 7200},  // local = UTC - bias
        {"clock-offset", "0", 0, 7200},
    };
    for (const Case& c : cases) {
      ASSERT_EQ(0, Tool("set " + Q(dir_) + " " + c.setting + " " + c.value));
      long long utc = 0, local = 0;
      read(&utc, &local);
      // On the real clock time passes between the base reading and this one, so five seconds are
      // allowed.
      EXPECT_NEAR((double)c.utcShift, (double)(utc - base), 5.0) << c.setting << " " << c.value;
      EXPECT_NEAR((double)c.localShift, (double)(local - base), 5.0) << c.setting << " " << c.value;
    }
    CloseHandle(ask);
    CloseHandle(done);
  }
}

}  // namespace
