// An update that requires a restart, from the update-now dialog: one close request reaches
// the hub's clients, made by whoever makes it last (the update manager after a restart
// result, the dialog after an install that needs one), the dialog never vetoes the restart
// it asked for, and nothing touches its window once the close destroyed it. The restart
// flag is process-wide and never cleared, so these cases run in a program of their own.
#include <gtest/gtest.h>

#include <string>

#include "qnzplat/dialog.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "sheets_fixture.h"
#include "ui/update/update_now_dlg.h"

namespace {

// A client that counts the hub's close requests; its close ends the windows as the
// module's close ends the main window, and leaves the hub.
struct CountingClient : AVClient {
  int QueryClose(int reason) override {
    ++(reason == 0 ? restartAsks : exitAsks);
    return vetoes-- > 0 ? 1 : 0;
  }
  void CloseCancelled() override { ++cancelled; }
  void Close() override {
    ++closes;
    if (owner && IsWindow(owner)) DestroyWindow(owner);
    if (hub && leavesOnClose) hub->RemoveClient(this);
  }
  int restartAsks = 0, exitAsks = 0, cancelled = 0, closes = 0, vetoes = 0;
  // A client still closing when a second round would come stays registered.
  bool leavesOnClose = true;
  HWND owner = nullptr;
  AVServer* hub = nullptr;
};

class Restart : public SheetsTest {
 protected:
  void SetUp() override {
    SheetsTest::SetUp();
    if (HasFatalFailure()) return;
    ui_.hub()->GetUpdateManager(&updates_);
    client_.hub = ui_.hub();
    ASSERT_EQ(0, ui_.hub()->AddClient(&client_));
    lingering_.leavesOnClose = false;
    ASSERT_EQ(0, ui_.hub()->AddClient(&lingering_));
  }
  void TearDown() override {
    if (dlg_.m_hWnd) DestroyWindow(dlg_.m_hWnd);
    ui_.hub()->RemoveClient(&client_);
    ui_.hub()->RemoveClient(&lingering_);
    PlatUiAnswerClear();
    updates_.Release();
    SheetsTest::TearDown();
  }
  void OpenAndStart() {
    dlg_.SelectTemplate();
    ASSERT_NE(nullptr, dlg_.Create(owner_));
    ShowWindow(dlg_.m_hWnd, SW_SHOWNORMAL);
    SendMessageW(dlg_.m_hWnd, WM_COMMAND, UpdateNowDlg::kCommandUpdate, 0);
    ASSERT_TRUE(dlg_.registered());
    updates_.object()->OnEngineEvent(nullptr, 6, 0);
  }
  void OneCloseRequest(int result) {
    client_.owner = owner_;
    OpenAndStart();
    if (HasFatalFailure()) return;
    const int clients = ui_.hub()->ClientCount();
    PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, IDOK, nullptr);  // "Quendra restarts now"
    updates_.object()->OnEngineEvent(nullptr, 7, result);
    EXPECT_EQ(1, client_.restartAsks);
    EXPECT_EQ(1, client_.closes);
    EXPECT_EQ(1, lingering_.restartAsks) << "one round, also for a client still closing";
    EXPECT_EQ(1, lingering_.closes);
    EXPECT_TRUE(UpdateNowDlg::RestartPending());
    EXPECT_FALSE(dlg_.registered());
    EXPECT_EQ(nullptr, dlg_.m_hWnd) << "the close destroyed the dialog with its owner";
    EXPECT_LE(ui_.hub()->ClientCount(), clients - 2) << "the dialog and the closed client left";
    owner_ = nullptr;
  }
  std::string Status() {
    WCHAR buffer[256] = {};
    GetDlgItemTextW(dlg_.m_hWnd, 1090, buffer, 256);
    return PlatWideToUtf8(buffer);
  }

  ComponentRef<UpdateManager> updates_;
  UpdateNowDlg dlg_;
  CountingClient client_;
  CountingClient lingering_;
};

// Result 5 (restart) has the update manager ask the clients itself after its listeners;
// result 20 (installed, restart needed: end code 22) leaves the asking to the dialog. Either
// way the clients are asked once, the dialog has left the hub first, and the window the
// close destroyed is left alone.
TEST_F(Restart, RestartResultIsAskedForOnceByTheUpdateManager) { OneCloseRequest(5); }
TEST_F(Restart, InstallNeedingARestartIsAskedForOnceByTheDialog) { OneCloseRequest(20); }

// A client vetoes the first restart: the flag stays set, the restart button shows and the
// idle text is the pending restart's. A new update from the dialog registers it again; the
// restart button then closes everything in one press, the dialog stepping aside.
TEST_F(Restart, AVetoedRestartLeavesTheButtonAndTheDialogNeverVetoesItsOwnRestart) {
  client_.vetoes = 1;
  client_.owner = owner_;
  OpenAndStart();
  if (HasFatalFailure()) return;
  PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, IDOK, nullptr);
  updates_.object()->OnEngineEvent(nullptr, 7, 20);
  ASSERT_EQ(1, client_.restartAsks);
  EXPECT_EQ(0, client_.closes);
  ASSERT_NE(nullptr, dlg_.m_hWnd) << "vetoed: nothing closed";
  EXPECT_TRUE(UpdateNowDlg::RestartPending());
  DestroyWindow(dlg_.m_hWnd);
  dlg_.SelectTemplate();
  ASSERT_NE(nullptr, dlg_.Create(owner_));
  ShowWindow(dlg_.m_hWnd, SW_SHOWNORMAL);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg_.m_hWnd, UpdateNowDlg::kCommandRestart)));
  EXPECT_EQ("Restart Quendra to finish updating.", Status());
  SendMessageW(dlg_.m_hWnd, WM_COMMAND, UpdateNowDlg::kCommandUpdate, 0);
  ASSERT_TRUE(dlg_.registered());
  SendMessageW(dlg_.m_hWnd, WM_COMMAND, UpdateNowDlg::kCommandRestart, 0);
  EXPECT_EQ(2, client_.restartAsks);
  EXPECT_EQ(1, client_.closes) << "one press";
  EXPECT_FALSE(dlg_.registered());
  EXPECT_EQ(nullptr, dlg_.m_hWnd);
  owner_ = nullptr;
}

}  // namespace
