// The shared device of the detection list and notifier tests.
#include "notifier_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "history/history_iterator.h"
#include "qnzplat/controls.h"
#include "qnzplat/bubbles.h"
#include "qnzplat/files.h"
#include "qnzplat/resource.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/framework/bold_static.h"
#include "ui/list/list_services.h"

namespace {

// Copies a library from the host's build output into the device's file system, since the device
// loader needs a device path. With QNZ_OUT_DIR unset, "QuenRes.dll" is read from
// ./quenres/QuenRes.dll.
HMODULE LoadBuiltLibrary(const char* name, const char16_t* devicePath) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream f(std::string(out ? out : ".") + "/quenres/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A missing file and an empty one both end here, as neither yields bytes; SetUp turns the null
  // into a failed assertion.
  if (bytes.empty()) return nullptr;
  HANDLE h = CreateFileW(devicePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD n = 0;
  WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  CloseHandle(h);
  // Loaded as data, the library serves its resources without its entry point being run.
  return LoadLibraryExW(devicePath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

}  // namespace

void ListDevice::SetUp() {
  ServiceDevice::SetUp();
  PlatScreenSet(240, 320);
  InitCommonControls();
  BoldStatic::RegisterClass();
  res_ = LoadBuiltLibrary("QuenRes.dll", u"\\windows\\QuenRes.dll");
  ASSERT_NE(nullptr, res_) << "QuenRes.dll was not built";
  gModule.SetResourceInstance(res_);
  api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  log_ = new HistoryLog(&api_);
  log_->Open();
  messages_.SetAnswers(3, 0, 0);
  scans_.Attach(nullptr, &messages_, log_);
  ListSetServiceObjects(&scans_, log_);
}

// The shared pointers are cleared before the log and library behind them go, so no list code can
// reach a freed object.
void ListDevice::TearDown() {
  ListSetServiceObjects(nullptr, nullptr);
  gModule.SetResourceInstance(nullptr);
  // googletest runs TearDown even after a fatal failure in SetUp, so the library may never have
  // been loaded.
  if (res_) FreeLibrary(res_);
  delete log_;
  log_ = nullptr;
  PlatBubbleClearAll();
  ServiceDevice::TearDown();
}

Detection ListDevice::FileDetection(const std::u16string& path, const std::u16string& name, int infectionType,
                                    int actionResult) {
  EngineDetectionRecord record{};
  record.infectionType = infectionType;
  record.actionResult = actionResult;
  record.detectionKind = 1;
  // The limit counts characters, not bytes, hence the division.
  WStrCopyN(record.name, name.c_str(), sizeof record.name / sizeof record.name[0]);
  WStrCopyN(record.path, path.c_str(), sizeof record.path / sizeof record.path[0]);
  Detection d;
  d.FromEngine(record);
  return d;
}

// The message number becomes the entry id, which keeps otherwise equal detections apart: messages
// 1 and 2 with the same subject and name make two rows.
MessageScanEvent ListDevice::MessageEvent(int message, const std::u16string& subject, const std::u16string& name,
                                          int actionResult, const std::u16string& attachment) {
  MessageScanEvent e;
  memset(&e, 0, sizeof e);
  e.infectionType = 3;
  e.actionResult = actionResult;
  e.detectionKind = 1;
  // The scanner's part reference: kind, attachment number, a four-byte entry id.
  e.ref.partKind = attachment.empty() ? 0 : 1;
  // A named attachment, such as "a.zip", makes this 1; an empty name means the message itself and
  // leaves 0.
  e.ref.attachNumber = attachment.empty() ? 0 : 1;
  e.ref.entryIdLength = sizeof message;
  memcpy(e.ref.entryId, &message, sizeof message);
  WStrCopyN(e.text[0], subject.c_str(), kDetectionTextUnits);
  WStrCopyN(e.text[1], name.c_str(), kDetectionTextUnits);
  WStrCopyN(e.text[2], subject.c_str(), kDetectionTextUnits);
  WStrCopyN(e.text[3], attachment.c_str(), kDetectionTextUnits);
  return e;
}

Detection ListDevice::MessageDetection(int message, const std::u16string& subject, const std::u16string& name,
                                       int actionResult, const std::u16string& attachment) {
  Detection d;
  d.FromMessage(MessageEvent(message, subject, name, actionResult, attachment), nullptr);
  return d;
}

// The ASSERT leaves only this helper, so a caller runs on after a failure unless it checks for
// one.
void ListDevice::WriteFile(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD n = 0;
  ::WriteFile(h, "X5O", 3, &n, nullptr);
  CloseHandle(h);
}

// Newest entry first: tests read the record just written at index 0. The cap of 2000 ends the walk
// even if the iterator never does.
std::vector<LogEntry> ListDevice::Entries() {
  std::vector<LogEntry> out;
  HistoryIterator it;
  for (HistoryRecord* r = it.Begin(log_); r && out.size() < 2000; r = it.Next())
    out.push_back(LogEntry{r->category, r->severity, r->code, PlatWideToUtf8(r->text1()), PlatWideToUtf8(r->text2())});
  return out;
}

// Handles what is queued now, including messages posted meanwhile, and returns without waiting
// once the queue is empty.
void ListDevice::Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) gModule.DispatchFilteredMessage(&msg);
}

std::string ListDevice::Utf8(const WCHAR* text) { return text ? PlatWideToUtf8(text) : std::string(); }

std::string ListDevice::RowText(HWND list, int row, int column) {
  // Zeroed, so a cell the control does not fill reads as an empty string.
  WCHAR buffer[512] = {0};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)row, (LPARAM)&item);
  return PlatWideToUtf8(buffer);
}
