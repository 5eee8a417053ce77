// The UI platform across real processes of one device: the screen turned and the language
// changed from outside reach another program's windows, and the foreground with the owned
// windows is device-wide.
#include <stdlib.h>

#include <thread>

#include "ui_fixture.h"

namespace {

class UiXProc : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"ui-helper-ready");
    const char* argv[] = {"screen", "ui-helper-ready", nullptr};
    pid_ = PlatDeviceSpawn(dir_.c_str(), "ui_test_helper.exe", argv);
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 20000));
    CloseHandle(e);
    main_ = FindWindowW(u"UiHelper", u"Full");
    owned_ = FindWindowW(u"UiHelper", u"Owned");
    ASSERT_TRUE(main_ && owned_);
  }
  void TearDown() override {
    PostMessageW(main_, WM_USER + 2, 0, 0);
    DWORD code = 0;
    PlatDeviceWait(pid_, 20000, &code);
    UiTest::TearDown();
  }
  LRESULT Ask(UINT q) { return SendMessageW(main_, WM_USER + q, 0, 0); }
  // Notices to other programs are posted, and sends are served before posted messages: ask
  // until the answer comes (or a bound passes).
  LRESULT AskUntil(UINT q, LRESULT want) {
    LRESULT got = Ask(q);
    for (int i = 0; i < 500 && got != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = Ask(q);
    }
    return got;
  }
  long pid_ = 0;
  HWND main_ = nullptr, owned_ = nullptr;
};

}  // namespace

TEST_F(UiXProc, TurningTheScreenResizesAnotherProgramsFullScreenWindow) {
  EXPECT_EQ(240 * 10000 + 268, Ask(20));
  LRESULT sizes = Ask(23);
  ASSERT_EQ(0, PlatScreenSet(320, 240));
  EXPECT_EQ(SETTINGCHANGE_RESET + 1, AskUntil(21, SETTINGCHANGE_RESET + 1));
  EXPECT_EQ(320 * 10000 + 188, Ask(20)) << "fitted before the window heard of it";
  EXPECT_EQ(sizes + 1, Ask(23));
  ASSERT_EQ(0, PlatUiSetLanguage(0x0407));
  EXPECT_EQ(1, AskUntil(21, 1)) << "a language change carries wParam 0";
  EXPECT_EQ(0x0407, Ask(22));
  EXPECT_EQ(320 * 10000 + 188, Ask(20)) << "and resizes nothing";
}

TEST_F(UiXProc, ForegroundWithTheLowBitIsTheOwnedWindowAcrossProcesses) {
  HWND mine = UiMakeRecorder(u"mine", WS_VISIBLE, nullptr);
  EXPECT_EQ(mine, GetForegroundWindow());
  ASSERT_TRUE(SetForegroundWindow((HWND)((uintptr_t)main_ | 1)));
  EXPECT_EQ(owned_, GetForegroundWindow()) << "the minimised owner stays behind its dialog";
  ASSERT_TRUE(SetForegroundWindow(mine));
  EXPECT_EQ(mine, GetForegroundWindow());
  DestroyWindow(mine);
}

TEST_F(UiXProc, ProgramStartedForAHarnessRunsOnTheManualClock) {
  const char* argv[] = {"clock", nullptr};
  DWORD code = 9;
  ASSERT_EQ(0, PlatDeviceRun(dir_.c_str(), "ui_test_helper.exe", argv, 20000, &code));
  EXPECT_EQ(0u, code);
  setenv("QNZ_CLOCK", "manual", 1);
  int rc = PlatDeviceRun(dir_.c_str(), "ui_test_helper.exe", argv, 20000, &code);
  unsetenv("QNZ_CLOCK");
  ASSERT_EQ(0, rc);
  EXPECT_EQ(1u, code);
}
