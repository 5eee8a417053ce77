// The update-now dialog over the real hub, its update manager fed the engine's events: the
// states, bars and texts of an update, the cancel question with the update gate, and one
// registration with the hub however many updates start from the open dialog.
#include <gtest/gtest.h>

#include <string>

#include "qnzplat/dialog.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "scheduler/av_scheduler.h"
#include "settings/setting_ids.h"
#include "sheets_fixture.h"
#include "ui/update/update_now_dlg.h"

namespace {

class UpdateNow : public SheetsTest {
 protected:
  void SetUp() override {
    SheetsTest::SetUp();
    if (HasFatalFailure()) return;
    ui_.hub()->GetUpdateManager(&updates_);
    ASSERT_NE(nullptr, updates_.object());
  }
  void TearDown() override {
    if (dlg_.m_hWnd) DestroyWindow(dlg_.m_hWnd);
    PlatUiAnswerClear();
    updates_.Release();
    SheetsTest::TearDown();
  }
  HWND Open() {
    dlg_.SelectTemplate();
    HWND w = dlg_.Create(owner_);
    EXPECT_NE(nullptr, w);
    ShowWindow(w, SW_SHOWNORMAL);
    return w;
  }
  std::string Status() {
    WCHAR buffer[256] = {};
    GetDlgItemTextW(dlg_.m_hWnd, 1090, buffer, 256);
    return PlatWideToUtf8(buffer);
  }
  void Command(int id) { SendMessageW(dlg_.m_hWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
  // What the engine's events do when the main loop hands them to the update manager.
  void EngineStarted() { updates_.object()->OnEngineEvent(nullptr, 6, 0); }
  void EngineEnded(int result) { updates_.object()->OnEngineEvent(nullptr, 7, result); }

  ComponentRef<UpdateManager> updates_;
  UpdateNowDlg dlg_;
};

TEST_F(UpdateNow, AnUpdateGoesFromStartThroughRunningToItsResult) {
  ASSERT_NE(nullptr, Open());
  EXPECT_EQ(kUpdateNowIdle, dlg_.state());
  EXPECT_EQ("Tap Update to get new signatures.", Status());
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuIdle, dlg_.GetCurrentMenuBarKey());
  Command(UpdateNowDlg::kCommandUpdate);
  EXPECT_EQ(kUpdateNowStarted, dlg_.state());
  EXPECT_EQ("Starting the update...", Status());
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuRunning, dlg_.GetCurrentMenuBarKey());
  EngineStarted();
  EXPECT_EQ(kUpdateNowRunning, dlg_.state());
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg_.m_hWnd, 1094))) << "the bar shows while running";
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg_.m_hWnd, 1219)));
  EngineEnded(7);  // same data: up to date
  EXPECT_EQ(kUpdateNowFinished, dlg_.state());
  EXPECT_EQ(2, dlg_.result());
  EXPECT_EQ("Your signatures are up to date.", Status());
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg_.m_hWnd, 1094)));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg_.m_hWnd, 1219)));
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuIdle, dlg_.GetCurrentMenuBarKey());
}

TEST_F(UpdateNow, NewDataWithScanAfterUpdateOffersAScanUntilDeclined) {
  {
    ComponentRef<AVScheduler> scheduler;
    ui_.hub()->GetScheduler(&scheduler);
    scheduler.object()->monitor()->SetScanAfterUpdate(1);
  }
  ASSERT_NE(nullptr, Open());
  Command(UpdateNowDlg::kCommandUpdate);
  EngineStarted();
  EngineEnded(6);
  EXPECT_TRUE(dlg_.scanOffer());
  EXPECT_EQ("Update done. Scan the device now?", Status());
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuScanOffer, dlg_.GetCurrentMenuBarKey());
  Command(UpdateNowDlg::kCommandNoScan);
  EXPECT_FALSE(dlg_.scanOffer());
  EXPECT_EQ("The update is complete.", Status());
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuIdle, dlg_.GetCurrentMenuBarKey());
}

// The question holds the engine's update gate reset; every answer sets it again. Yes before
// the started event ends the dialog's update at once; no lets it go on.
TEST_F(UpdateNow, CancelQuestionHoldsTheGateAndEndsAnUnstartedUpdateAtOnce) {
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, u"{CHQ79X-HVjk-asx5-uk62M-gzo7XHg71R}");
  ASSERT_NE(nullptr, gate);
  ASSERT_NE(nullptr, Open());
  Command(UpdateNowDlg::kCommandUpdate);
  DWORD gateDuringQuestion = 0;
  struct Probe {
    HANDLE gate;
    DWORD* seen;
    int answer;
  } probe{gate, &gateDuringQuestion, IDNO};
  PlatUiSetAnswerCallback(
      [](const PlatUiAsk* ask, int* value, WCHAR*, size_t, void* ctx) -> int {
        Probe* p = (Probe*)ctx;
        if (ask->kind != PLAT_UI_MSGBOX) return 0;
        *p->seen = WaitForSingleObject(p->gate, 0);
        *value = p->answer;
        return 1;
      },
      &probe);
  Command(UpdateNowDlg::kCommandCancel);
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, gateDuringQuestion) << "reset while the question is open";
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(gate, 0)) << "set again";
  EXPECT_EQ(kUpdateNowStarted, dlg_.state()) << "no: the update goes on";
  const LRESULT cancel = SendMessageW(dlg_.FindMenuBar(UpdateNowDlg::kMenuRunning), TB_GETSTATE,
                                      UpdateNowDlg::kCommandCancel, 0);
  EXPECT_TRUE((cancel & TBSTATE_ENABLED) && !(cancel & TBSTATE_INDETERMINATE)) << "the cancel command is back";
  probe.answer = IDYES;
  Command(UpdateNowDlg::kCommandCancel);
  PlatUiSetAnswerCallback(&AnswerSchedulerPrompts, nullptr);
  EXPECT_EQ(kUpdateNowFinished, dlg_.state());
  EXPECT_EQ(1, dlg_.result());
  EXPECT_EQ("You cancelled the update.", Status());
  CloseHandle(gate);
}

// However many updates start from the open dialog, it holds one client slot of the hub,
// and its window's end gives it back: the service can end once every other client closed.
TEST_F(UpdateNow, OneHubRegistrationForEveryUpdateOfTheOpenDialog) {
  const int clients = ui_.hub()->ClientCount();
  ASSERT_NE(nullptr, Open());
  for (int round = 0; round < 3; ++round) {
    Command(UpdateNowDlg::kCommandUpdate);
    ASSERT_EQ(kUpdateNowStarted, dlg_.state()) << round;
    EXPECT_TRUE(dlg_.registered());
    EXPECT_EQ(clients + 1, ui_.hub()->ClientCount()) << round;
    EngineStarted();
    EngineEnded(7);
    ASSERT_EQ(kUpdateNowFinished, dlg_.state());
  }
  DestroyWindow(dlg_.m_hWnd);
  EXPECT_FALSE(dlg_.registered());
  EXPECT_EQ(clients, ui_.hub()->ClientCount());
}

TEST_F(UpdateNow, OpeningDuringAScheduledUpdateShowsItRunning) {
  ASSERT_EQ(0, updates_.object()->StartUpdate(0));
  ASSERT_NE(nullptr, Open());
  EXPECT_EQ(kUpdateNowStarted, dlg_.state());
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuRunning, dlg_.GetCurrentMenuBarKey());
  EngineStarted();
  EXPECT_EQ(kUpdateNowRunning, dlg_.state());
  EXPECT_FALSE(dlg_.registered()) << "the dialog did not start it";
}

}  // namespace
