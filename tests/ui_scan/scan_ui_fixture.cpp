// The scan dialogs' test device.
#include "scan_ui_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/kvorn_device.h"
#include "history/history_iterator.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/files.h"
#include "qnzplat/module.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/framework/bold_static.h"
#include "util/app_registry.h"

using namespace std::chrono_literals;

// Prepares one temporary device folder for the whole suite, then gives each test a fresh work
// folder, card contents, hub and application module on top of it. Device paths are turned into
// paths under that folder, so the tests can plant and check files directly on the host. Engine
// events reach the hub only while a test pumps: the mailbox event wakes the loop, which dispatches
// them and drains the window messages. Teardown goes from module to hub to common API, because
// each rests on the next.
const char kCardName[] = "Storage Card";
const char kCardInfected[] = "\\Storage Card\\infected.txt";

std::string ScanUiDevice::dir_;
long ScanUiDevice::kvorn_ = -1;

namespace {

// A file that can't be opened gives an empty vector, which the caller must check. Without
// QNZ_OUT_DIR the current directory is searched.
std::vector<uint8_t> Built(const std::string& name) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream f(std::string(out ? out : ".") + "/quenres/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

void ScanUiDevice::SetUpTestSuite() {
  char dir[512];
  ASSERT_EQ(PlatDeviceCreateTemp("uiscan", nullptr, dir, sizeof dir), 0);
  // Kept before any later step can fail, so that TearDownTestSuite still stops a half-prepared
  // device.
  dir_ = dir;
  ASSERT_EQ(PlatAttachDevice(dir), 0);
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string sdb = std::string(out ? out : ".") + "/engine/krt.sdb";
  ASSERT_EQ(system(("mkdir -p '" + dir_ + "/fs/krt.fs' '" + dir_ + "/cards/" + kCardName + "' && cp '" + sdb + "' '" +
                    dir_ + "/fs/krt.fs/'")
                       .c_str()),
            0);
  ASSERT_EQ(0, PlatSetDeviceSetting("storage_cards", (std::string(kCardName) + "=").c_str()));
  PlatFsCardsChanged();
  const std::vector<uint8_t> res = Built("QuenRes.dll");
  ASSERT_FALSE(res.empty()) << "QuenRes.dll was not built";
  // The temporary stream closes at the end of the statement, so the library is fully written
  // before kvorn starts.
  std::ofstream(HostPath("\\Windows\\QuenRes.dll"), std::ios::binary)
      .write(reinterpret_cast<const char*>(res.data()), (std::streamsize)res.size());
  qnztest::SpawnKvorn(dir_, &kvorn_);
}

void ScanUiDevice::TearDownTestSuite() {
  if (!dir_.empty()) PlatDeviceStopAll(dir_.c_str());
}

// "\Storage Card\infected.txt" becomes dir_ + "/cards/Storage Card/infected.txt", while
// "\Windows\QuenRes.dll" becomes dir_ + "/fs/Windows/QuenRes.dll". The card prefix is matched with
// case.
std::string ScanUiDevice::HostPath(const std::string& devicePath) {
  std::string rest = devicePath;
  std::string base = dir_ + "/fs";
  const std::string card = std::string("\\") + kCardName;
  if (rest.compare(0, card.size(), card) == 0) {
    base = dir_ + "/cards/" + kCardName;
    rest = rest.substr(card.size());
  }
  for (char& c : rest)
    if (c == '\\') c = '/';
  return base + rest;
}

// Replaces an existing file; the parent folder must already exist.
void ScanUiDevice::WriteHostFile(const std::string& devicePath, const std::string& bytes) {
  std::ofstream(HostPath(devicePath), std::ios::binary) << bytes;
}

bool ScanUiDevice::Exists(const std::string& devicePath) {
  struct stat st;
  return stat(HostPath(devicePath).c_str(), &st) == 0;
}

void ScanUiDevice::SetUp() {
  ASSERT_FALSE(dir_.empty());
  ASSERT_EQ(0, PlatAttachDevice(dir_.c_str()));
  PlatScreenSet(240, 320);
  ASSERT_EQ(0, CmnApiBind(&api_));
  ASSERT_EQ(0, api_.CmnInit());
  // A fresh work folder (settings, history, quarantine) and card for every test.
  ASSERT_EQ(system(("rm -rf '" + HostPath("\\Program Files\\Quendra Mobile\\wrk") + "' '" + dir_ + "/cards/" +
                    kCardName + "'/* && mkdir -p '" + HostPath("\\Program Files\\Quendra Mobile\\wrk") + "'")
                       .c_str()),
            0);
  WriteHostFile(kCardInfected, qnztest::StandardTestFileBytes());
  WriteHostFile("\\Storage Card\\clean.txt", "nothing here\n");
  // Device scans here are of files: message scanning is off.
  CmnSettings* s = api_.CmnSettingsCreate();
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0, api_.CmnSettingsSetInt(s, "bMsgScanEnable", 0));
  ASSERT_EQ(0, api_.CmnSettingsSetInt(s, "SchedScanDelta", 77));
  // Saved before the hub is first obtained below.
  ASSERT_EQ(0, api_.CmnSettingsSave(s, u"\\Program Files\\Quendra Mobile\\oqnzapp.cfg"));
  api_.CmnSettingsDestroy(s);

  AVServer::SetCommonApi(&api_);
  AVServer::Get(&hub_);
  ASSERT_NE(nullptr, hub_.object());
  // Manual reset: the event stays signalled until PumpUntil resets it.
  mailbox_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  hub_.object()->SetMailboxEvent(mailbox_);
  hub_.object()->GetScanManager(&scans_);
  hub_.object()->GetHistoryLog(&history_);
  ASSERT_NE(nullptr, scans_.object());

  gModule.Init(GetModuleHandleW(nullptr));
  gModule.LoadLanguageResources();
  ASSERT_TRUE(gModule.HasResources());
  BoldStatic::RegisterClass();
  HubRef module;
  AVServer::Get(&module);
  gModule.AttachServer(&module);
  ASSERT_TRUE(gModule.hasServer());
}

// GoogleTest calls this even after a fatal failure in SetUp, hence the checks on the server and
// the mailbox. The mailbox handle is closed only after the hub that was given it is destroyed.
void ScanUiDevice::TearDown() {
  PlatUiAnswerClear();
  PlatUiSetAnswerCallback(nullptr, nullptr);
  if (gModule.hasServer()) gModule.Close();
  scans_.Release();
  history_.Release();
  hub_.Release();
  AVServer::Destroy();
  if (mailbox_) CloseHandle(mailbox_);
  mailbox_ = nullptr;
  gModule.FreeResources();
  gModule.Term();
  api_.CmnTerm();
  CmnApiUnbind(&api_);
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0.
bool ScanUiDevice::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // The 20 ms limit has done() tested again even when neither the mailbox nor a message wakes
    // the wait.
    const DWORD w = MsgWaitForMultipleObjectsEx(1, &mailbox_, 20, QS_ALLINPUT, 0);
    if (w == WAIT_OBJECT_0) {
      // Reset before dispatching: a signal raised during the dispatch then survives for the next
      // round instead of being lost.
      ResetEvent(mailbox_);
      hub_.object()->DispatchEngineEvent();
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      gModule.DispatchFilteredMessage(&msg);
    }
  }
  return true;
}

void ScanUiDevice::PumpFor(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The extra second lets the condition end the loop before the timeout: for 50 ms, the timeout is
  // 1050.
  PumpUntil([&] { return std::chrono::steady_clock::now() > until; }, ms + 1000);
}

std::vector<LoggedEntry> ScanUiDevice::History() {
  std::vector<LoggedEntry> out;
  HistoryIterator it;
  // Stops at 2000 entries, which bounds the walk through a long log.
  for (HistoryRecord* r = it.Begin(history_.object()); r && out.size() < 2000; r = it.Next())
    out.push_back(LoggedEntry{r->category, r->severity, r->code, PlatWideToUtf8(r->text1()), PlatWideToUtf8(r->text2())});
  return out;
}

int ScanUiDevice::ScanVolume() {
  DWORD v = 0;
  return GetProductDword(u"fScanVolume", &v) ? (int)v : -1;
}
