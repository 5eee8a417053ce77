// The recording window class, the pump and the per-test device of the UI platform tests.
#include "ui_fixture.h"

#include <map>

#include "qnzplat/resource.h"
#include "resource/res_source.h"
#include "resource/res_writer.h"

namespace {

// Turns the messages a test window receives into text lines that tests compare, and prepares the
// device those tests run on. RecProc names a message through Name, adds its details and appends
// the line to the log behind UiLog, which UiLogOf filters by window tag. The log is one per
// process, so SetUp empties it for each test. SetUp must also attach the device before windows or
// device files are used.
std::string Name(UINT m) {
  static const std::map<UINT, const char*> kNames = {
      {WM_CREATE, "create"},       {WM_DESTROY, "destroy"},     {WM_NCDESTROY, "ncdestroy"},
      {WM_SIZE, "size"},           {WM_MOVE, "move"},           {WM_ACTIVATE, "activate"},
      {WM_SETFOCUS, "setfocus"},   {WM_KILLFOCUS, "killfocus"}, {WM_SHOWWINDOW, "showwindow"},
      {WM_SETTINGCHANGE, "settingchange"}, {WM_TIMER, "timer"},  {WM_COMMAND, "command"},
      {WM_NOTIFY, "notify"},       {WM_ENABLE, "enable"},       {WM_USER + 7, "user7"}};
  auto it = kNames.find(m);
  return it == kNames.end() ? std::string() : it->second;
}

// Logs before the default handling, so messages that DefWindowProcW sends in turn appear after the
// one that caused them. A message without a name leaves no line.
LRESULT RecProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  std::string n = Name(msg);
  if (!n.empty()) {
    WCHAR tag[64];
    // The tag is the creation title, kept in the extra words' owner: read it straight.
    DefWindowProcW(hwnd, WM_GETTEXT, 64, (LPARAM)tag);
    std::string line = PlatWideToUtf8(tag) + " " + n;
    // A wParam of 0 with 100 and 50 in the two halves of lParam gives "size 0 100x50".
    if (msg == WM_SIZE) line += " " + std::to_string(w) + " " + std::to_string(LOWORD(l)) + "x" + std::to_string(HIWORD(l));
    if (msg == WM_ACTIVATE || msg == WM_SETTINGCHANGE || msg == WM_TIMER || msg == WM_SHOWWINDOW)
      line += " " + std::to_string(w);
    if (msg == WM_COMMAND) line += " " + std::to_string(LOWORD(w)) + " " + std::to_string(HIWORD(w));
    if (msg == WM_NOTIFY) line += " " + std::to_string((long)((NMHDR*)l)->code);
    UiLog().push_back(line);
  }
  // Lets a sender see which thread ran the procedure.
  if (msg == WM_USER + 7) return (LRESULT)GetCurrentThreadId();
  return DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace

std::vector<std::string>& UiLog() {
  static std::vector<std::string> log;
  return log;
}

void UiRegisterRecorder() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecProc;
  wc.lpszClassName = u"UiRec";
  RegisterClassW(&wc);
}

// Every recorder starts at 100 x 50, the size the tests expect in their first size line. For a
// child window the menu argument carries the id.
HWND UiMakeRecorder(const char16_t* tag, DWORD style, HWND parent, int id) {
  return CreateWindowExW(0, u"UiRec", tag, style, 0, 0, 100, 50, parent, (HMENU)(uintptr_t)id, nullptr, nullptr);
}

void UiPump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The space after the tag is part of the match, so asking for "main" does not return lines of a
// window tagged "main2". Tag and space are cut from the results.
std::vector<std::string> UiLogOf(const std::string& tag) {
  std::vector<std::string> out;
  for (const std::string& l : UiLog())
    if (l.compare(0, tag.size() + 1, tag + " ") == 0) out.push_back(l.substr(tag.size() + 1));
  return out;
}

void UiTest::SetUp() {
  char d[4096];
  ASSERT_EQ(0, PlatDeviceCreateTemp("ui", nullptr, d, sizeof d));
  dir_ = d;
  ASSERT_EQ(0, PlatAttachDevice(d));
  UiRegisterRecorder();
  UiLog().clear();
  PlatScreenSet(240, 320);
}

// A test that stops early may leave the clock manual, so it is set back here for the next one.
void UiTest::TearDown() {
  PlatClockSetManual(FALSE);
  PlatDeviceStopAll(dir_.c_str());
}

void UiPutFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  size_t slash = path.rfind(u'\\');
  // A path whose only backslash is the first character has no folder to make. The result is
  // ignored because the folder may already exist.
  if (slash && slash != std::u16string::npos) CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A failed assertion leaves only this function; the calling test goes on.
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  DWORD n = 0;
  WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  CloseHandle(f);
}

// Uses EXPECT because gtest's ASSERT macros need a void function. The handle may therefore be
// null, and the caller has to free it.
HMODULE UiLoadLibrary(const std::string& name, const std::string& source) {
  ResWriter w;
  std::string err;
  EXPECT_EQ(0, ResCompileSource(source, "", &w, &err)) << err;
  UiPutFile(u"\\windows\\" + PlatUtf8ToWide(name) + u".dll", w.Finish());
  HMODULE h = LoadLibraryExW(PlatUtf8ToWide(name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(nullptr, h) << name;
  return h;
}
