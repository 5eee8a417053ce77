// The sheets' test set-up: resources, hub, scheduler, module and owner window.
#include "sheets_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "history/history_iterator.h"
#include "history/history_log.h"
#include "qnzplat/files.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "scheduler/av_scheduler.h"
#include "ui/app/my_module.h"
#include "ui/framework/bold_static.h"

// Builds and takes down the surroundings of a sheet test. SetUpUi writes the defaults file, loads
// the resources, starts the hub and creates the owner window, in that order, and TearDown undoes
// it from the window back. gModule is shared by the resource helpers and UiOverHub, so it is
// detached from one hub before the next is started. The helpers use ASSERT, which returns only
// from the helper, so their callers check HasFatalFailure before going on. While a test waits,
// PumpUntil serves both window messages and the hub's mailbox on the calling thread.
std::ostream& operator<<(std::ostream& out, const HistoryLine& e) {
  return out << "{" << e.category << "," << e.severity << "," << e.code << "}";
}

void InstallResources() {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream f(std::string(out ? out : ".") + "/quenres/QuenRes.dll", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << "QuenRes.dll was not built";
  HANDLE h = CreateFileW(u"\\windows\\QuenRes.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr));
  // The file was opened without sharing, so it must be closed before the module can open it as a
  // library.
  CloseHandle(h);
  gModule.Init(nullptr);
  gModule.LoadLanguageResources();
  ASSERT_TRUE(gModule.HasResources());
  // A dialog with a control of an unregistered window class fails to open.
  BoldStatic::RegisterClass();
}

void FreeResourcesOfModule() {
  gModule.FreeResources();
  gModule.Term();
}

void UiOverHub::Start(CmnApi* api) {
  api->CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  AVServer::SetCommonApi(api);
  AVServer::Get(&hub_);
  ASSERT_NE(nullptr, hub_.object());
  // A manual-reset event: it stays signalled until PumpUntil resets it.
  mailbox_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  hub_.object()->SetMailboxEvent(mailbox_);
  HubRef forModule;
  AVServer::Get(&forModule);
  gModule.AttachServer(&forModule);
  ComponentRef<AVScheduler> scheduler;
  hub_.object()->GetScheduler(&scheduler);
  ASSERT_NE(nullptr, scheduler.object());
  ASSERT_EQ(0, scheduler.object()->Start(hub_.object()));
}

// Stops the scheduler while the hub still exists, detaches the module by attaching an empty
// reference, and drops its own reference before the server is destroyed. The event is closed last
// because the hub was given its handle. The null checks allow for a Start that failed part way.
void UiOverHub::Stop() {
  if (hub_.object()) {
    ComponentRef<AVScheduler> scheduler;
    hub_.object()->GetScheduler(&scheduler);
    if (scheduler.object()) scheduler.object()->Stop();
  }
  HubRef none;
  gModule.AttachServer(&none);
  hub_.Release();
  AVServer::Destroy();
  if (mailbox_) CloseHandle(mailbox_);
  mailbox_ = nullptr;
}

bool UiOverHub::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    gModule.PumpMessages();
    if (done()) return true;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if ((int)(GetTickCount() - start) >= timeoutMs) return false;
    // Waits at most 20 ms, so a condition that changes without a message or an event is still
    // noticed.
    DWORD w = MsgWaitForMultipleObjectsEx(1, &mailbox_, 20, QS_ALLINPUT, 0);
    if (w == WAIT_OBJECT_0 && hub_.object()) {
      // Reset before dispatching, so an event signalled during the dispatch sets it again and is
      // not lost.
      ResetEvent(mailbox_);
      hub_.object()->DispatchEngineEvent();
    }
  }
}

std::vector<HistoryLine> UiOverHub::History() {
  std::vector<HistoryLine> out;
  ComponentRef<HistoryLog> log;
  hub_.object()->GetHistoryLog(&log);
  HistoryIterator it;
  // The limit of 2000 lines ends the walk even if the iterator keeps returning records.
  for (HistoryRecord* r = it.Begin(log.object()); r && out.size() < 2000; r = it.Next())
    out.push_back(HistoryLine{r->category, r->severity, r->code});
  return out;
}

int UiOverHub::GetInt(int id) {
  ComponentRef<Settings> settings;
  hub_.object()->GetSettings(&settings);
  // A value that stands out in a failed check if GetInt leaves it unwritten; the 99 in GetBool
  // does the same.
  int v = -12345;
  settings.object()->GetInt(id, &v);
  return v;
}

int UiOverHub::GetBool(int id) {
  ComponentRef<Settings> settings;
  hub_.object()->GetSettings(&settings);
  unsigned char v = 99;
  settings.object()->GetBool(id, &v);
  return v;
}

std::vector<std::pair<std::string, int>> ProductDefaults() {
  const char* src = getenv("QNZ_SOURCE_DIR");
  std::ifstream f(std::string(src ? src : ".") + "/resources/settings/default-settings.txt");
  std::vector<std::pair<std::string, int>> items;
  std::string line;
  while (std::getline(f, line)) {
    // Without a '#', find returns npos and the whole line is kept.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string key;
    int value = 0;
    // Blank lines and lines without a number after the key are skipped.
    if (in >> key >> value) items.emplace_back(key, value);
  }
  return items;
}

int AnswerSchedulerPrompts(const PlatUiAsk* ask, int* value, WCHAR*, size_t, void*) {
  if (ask->kind != PLAT_UI_MSGBOX || !ask->caption) return 0;
  const std::string caption = PlatWideToUtf8(ask->caption);
  // The prompts are known by their captions alone; returning 0 leaves other questions unanswered
  // here.
  if (caption != "Update now?" && caption != "Scan now?") return 0;
  *value = IDNO;
  return 1;
}

void SheetsTest::SetUp() {
  ServiceDevice::SetUp();
  if (HasFatalFailure()) return;
  SetUpUi();
}

void SheetsTest::SetUpUi() {
  PlatScreenSet(240, 320);
  PlatUiSetAnswerCallback(&AnswerSchedulerPrompts, nullptr);
  // The product's defaults, with no update at start-up and no job coming due during a test.
  std::vector<std::pair<std::string, int>> items = ProductDefaults();
  ASSERT_FALSE(items.empty());
  // Holds pointers into the strings of items, which must stay unchanged until WriteDefaults
  // returns.
  std::vector<std::pair<const char*, int>> defaults;
  for (auto& item : items) {
    if (item.first == "UpdateOnRestart") item.second = 0;
    if (item.first == "SchedulerTickSize") item.second = 3600000;
    defaults.emplace_back(item.first.c_str(), item.second);
  }
  // Only the name pointers are copied, so an override of Defaults() needs names that outlive its
  // vector, such as literals.
  for (const auto& extra : Defaults()) defaults.push_back(extra);
  WriteDefaults(defaults);
  InstallResources();
  if (HasFatalFailure()) return;
  ui_.Start(&api_);
  if (HasFatalFailure()) return;
  owner_ = CreateWindowExW(0, u"static", u"owner", WS_VISIBLE, 0, 26, 240, 268, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, owner_);
}

void SheetsTest::TearDown() {
  PlatUiSetAnswerCallback(nullptr, nullptr);
  // A test whose close already destroyed the owner sets owner_ to null.
  if (owner_) DestroyWindow(owner_);
  owner_ = nullptr;
  ui_.Stop();
  FreeResourcesOfModule();
  ServiceDevice::TearDown();
}

// The owner window and the resources stay; references taken from the old hub must be released
// before the call.
void SheetsTest::Restart() {
  ui_.Stop();
  ui_.Start(&api_);
}
