// The device, the built libraries and the format reader shared by the resource library tests.
#include "quenres_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "qnzplat/devtool.h"
#include "qnzplat/files.h"
#include "qnzplat/resource.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/wstr.h"

namespace {

WNDPROC gStaticProc = nullptr;

// The user interface registers "boldstatic" itself at start-up; the tests stand in for it
// with a plain superclass so that templates using it can be made.
LRESULT BoldStaticProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return CallWindowProcW(gStaticProc, hwnd, msg, w, l); }

// Takes over the window procedure of the system's "static" class, so gStaticProc is set before a
// "boldstatic" window can exist. If "static" can't be looked up, nothing is registered.
void RegisterBoldStatic() {
  WNDCLASSW base{};
  if (!GetClassInfoW(nullptr, u"static", &base)) return;
  gStaticProc = base.lpfnWndProc;
  WNDCLASSW wc = base;
  wc.lpfnWndProc = BoldStaticProc;
  wc.lpszClassName = u"boldstatic";
  RegisterClassW(&wc);
}

}  // namespace

// Steps past each '%', then flags, width and precision, then one 'l' or 'h', and keeps the letter
// it lands on: "%-5ls 10%% %d" gives "sd".
std::string QrConversions(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == u'%') {
      i = j;
      continue;
    }
    while (j < text.size() && (text[j] == u'.' || text[j] == u'-' || (text[j] >= u'0' && text[j] <= u'9'))) ++j;
    if (j < text.size() && (text[j] == u'l' || text[j] == u'h')) ++j;
    // A text that ends inside a conversion yields '?', so a comparison with the expected letters
    // fails.
    out += j < text.size() ? (char)text[j] : '?';
    i = j;
  }
  return out;
}

// Falls back to the current directory when QNZ_OUT_DIR is unset. A file that can't be opened gives
// an empty vector, which Load reports.
std::vector<uint8_t> QrReadBuilt(const std::string& name) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream f(std::string(out ? out : ".") + "/quenres/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void QuenResTest::SetUp() {
  char d[4096];
  ASSERT_EQ(0, PlatDeviceCreateTemp("quenres", nullptr, d, sizeof d));
  dir_ = d;
  // Must come before Load, which writes into the device's \windows.
  ASSERT_EQ(0, PlatAttachDevice(d));
  PlatScreenSet(240, 320);
  RegisterBoldStatic();
  res_ = Load("QuenRes.dll");
  ASSERT_NE(nullptr, res_);
}

void QuenResTest::TearDown() {
  if (res_) FreeLibrary(res_);
  PlatDeviceStopAll(dir_.c_str());
}

HMODULE QuenResTest::Load(const std::string& name) {
  std::vector<uint8_t> bytes = QrReadBuilt(name);
  EXPECT_FALSE(bytes.empty()) << name << " was not built";
  std::u16string path = u"\\windows\\" + PlatUtf8ToWide(name);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, f) << name;
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  DWORD n = 0;
  WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  // The handle was opened with no sharing, so it is closed before the loader opens the same file.
  CloseHandle(f);
  HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(nullptr, h) << name << " does not load";
  return h;
}

const WCHAR* QuenResTest::Text(HMODULE lib, UINT id, int* length) {
  const WCHAR* p = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer into the library's own resource. The
  // text need not end in a null, so callers need the length, and it is valid only while the
  // library stays loaded.
  int n = LoadStringW(lib, id, (LPWSTR)&p, 0);
  if (length) *length = n;
  return n > 0 ? p : nullptr;
}
