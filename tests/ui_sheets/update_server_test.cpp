// An update from a local server of signed packages, run from the update-now dialog against
// kvorn: from the update command to the result text, with the configure sheet's update page
// open beside it, whose date lines follow the update without being reopened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "../support/kvorn_device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/dialog.h"
#include "qnzplat/wstr.h"
#include "sheets_fixture.h"
#include "ui/sheets/quendra_sheet.h"
#include "ui/update/update_now_dlg.h"
#include "../support/update_server.h"

using namespace std::chrono_literals;

namespace {

std::string Text(HWND dialog, int id) {
  WCHAR buffer[256] = {};
  GetDlgItemTextW(dialog, id, buffer, 256);
  return PlatWideToUtf8(buffer);
}

class UpdateFromServer : public SheetsTest {
 protected:
  static void SetUpTestSuite() { qnztest::StartKvornDevice("uiupdate", &suiteDir_, &kvorn_); }
  static void TearDownTestSuite() { PlatDeviceStopAll(suiteDir_.c_str()); }

  // The suite's device (kvorn serves it) instead of a fresh one.
  void SetUp() override {
    ASSERT_FALSE(suiteDir_.empty());
    dir_ = suiteDir_;
    ASSERT_EQ(0, PlatAttachDevice(dir_.c_str()));
    ASSERT_EQ(0, CmnApiBind(&api_));
    ASSERT_EQ(0, api_.CmnInit());
    SetUpUi();
  }
  void TearDown() override {
    if (dlg_.m_hWnd) DestroyWindow(dlg_.m_hWnd);
    if (sheet_.m_hWnd) DestroyWindow(sheet_.m_hWnd);
    if (owner_) DestroyWindow(owner_);
    owner_ = nullptr;
    PlatUiSetAnswerCallback(nullptr, nullptr);
    ui_.Stop();
    FreeResourcesOfModule();
    api_.CmnTerm();
    CmnApiUnbind(&api_);
  }
  bool RunUpdate() {
    SendMessageW(dlg_.m_hWnd, WM_COMMAND, UpdateNowDlg::kCommandUpdate, 0);
    if (dlg_.state() != kUpdateNowStarted) return false;
    return ui_.PumpUntil([&] { return dlg_.state() == kUpdateNowFinished; }, 90000);
  }

  static std::string suiteDir_;
  static long kvorn_;
  UpdateNowDlg dlg_;
  QuendraSheet sheet_;
};

std::string UpdateFromServer::suiteDir_;
long UpdateFromServer::kvorn_ = -1;

TEST_F(UpdateFromServer, TheDialogRunsAnUpdateToItsResultAndTheOpenUpdatePageFollows) {
  LocalUpdateServer server(suiteDir_ + "/upd", {0x311, "UiUpd.Rec", "uiupdmark", "UiUpd.Detection"});
  server.Start();
  if (HasFatalFailure()) return;
  ASSERT_NE(nullptr, sheet_.Create(owner_));
  ASSERT_TRUE(sheet_.ShowUpdatePage());
  HWND page = sheet_.updatePage().m_hWnd;
  EXPECT_EQ("- No update yet", Text(page, 1022));
  dlg_.SelectTemplate();
  ASSERT_NE(nullptr, dlg_.Create(owner_));
  ShowWindow(dlg_.m_hWnd, SW_SHOWNORMAL);
  const int clients = ui_.hub()->ClientCount();

  ASSERT_TRUE(RunUpdate()) << Text(dlg_.m_hWnd, 1090);
  EXPECT_EQ(0, dlg_.result()) << "new data";
  // Scan after update is on by default: a scan is offered.
  EXPECT_EQ("Update done. Scan the device now?", Text(dlg_.m_hWnd, 1090));
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuScanOffer, dlg_.GetCurrentMenuBarKey());
  EXPECT_EQ(0u, Text(dlg_.m_hWnd, 1022).find("Last update: ")) << Text(dlg_.m_hWnd, 1022);
  EXPECT_EQ(0u, Text(dlg_.m_hWnd, 1021).find("Last check: ")) << Text(dlg_.m_hWnd, 1021);
  EXPECT_EQ(Text(dlg_.m_hWnd, 1022), Text(page, 1022)) << "the open page followed the update";
  EXPECT_EQ(clients + 1, ui_.hub()->ClientCount());

  // Nothing new the second time; the dialog keeps its one registration.
  ASSERT_TRUE(RunUpdate()) << Text(dlg_.m_hWnd, 1090);
  EXPECT_EQ(2, dlg_.result());
  EXPECT_EQ("Your signatures are up to date.", Text(dlg_.m_hWnd, 1090));
  EXPECT_EQ((UINT)UpdateNowDlg::kMenuIdle, dlg_.GetCurrentMenuBarKey());
  EXPECT_EQ(clients + 1, ui_.hub()->ClientCount());
  DestroyWindow(dlg_.m_hWnd);
  EXPECT_EQ(clients, ui_.hub()->ClientCount());
}

}  // namespace
