// The device, the module and the resource libraries of the framework tests.
#include "framework_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "qnzplat/devtool.h"
#include "qnzplat/files.h"
#include "qnzplat/resource.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/wstr.h"
#include "resource/res_source.h"
#include "resource/res_writer.h"
#include "ui/framework/bold_static.h"

namespace {

// Each test gets a temporary device and a module of its own, with the built resource library
// written to that device and loaded from there. SetUp must run in its given order, since later
// steps use the device and module made by earlier ones. Tests can load further libraries through
// the same store-and-load path.
std::vector<uint8_t> ReadBuilt(const std::string& name) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream f(std::string(out ? out : ".") + "/quenres/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Answers null if the file can't be created or loaded. The handle is closed before loading, and
// loading as a data file gives access to resources without running code.
HMODULE StoreAndLoad(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  DWORD n = 0;
  WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  CloseHandle(f);
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

}  // namespace

void FwPump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

RECT FwRectOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

std::string FwText(HWND hwnd) {
  // Text beyond 255 characters is cut, as the last place holds the terminator.
  WCHAR text[256] = {0};
  GetWindowTextW(hwnd, text, 256);
  return PlatWideToUtf8(text);
}

void FrameworkTest::SetUp() {
  char d[4096];
  ASSERT_EQ(0, PlatDeviceCreateTemp("uifw", nullptr, d, sizeof d));
  dir_ = d;
  ASSERT_EQ(0, PlatAttachDevice(d));
  PlatScreenSet(240, 320);
  InitCommonControls();
  module_ = std::make_unique<CComModule>();
  // Constructing the module must also make it the global one.
  ASSERT_EQ(module_.get(), g_pModule);
  module_->Init(GetModuleHandleW(nullptr));
  std::vector<uint8_t> bytes = ReadBuilt("QuenRes.dll");
  ASSERT_FALSE(bytes.empty()) << "QuenRes.dll was not built";
  quenres_ = StoreAndLoad(u"\\windows\\QuenRes.dll", bytes);
  ASSERT_NE(nullptr, quenres_);
  module_->SetResourceInstance(quenres_);
  ASSERT_TRUE(BoldStatic::RegisterClass());
}

void FrameworkTest::TearDown() {
  // SetUp may have stopped early, so module and library can each be missing. The module lets go of
  // the library before it is freed.
  if (module_) module_->SetResourceInstance(nullptr);
  module_.reset();
  if (quenres_) FreeLibrary(quenres_);
  PlatDeviceStopAll(dir_.c_str());
}

HMODULE FrameworkTest::LoadSource(const std::string& name, const std::string& source) {
  ResWriter w;
  std::string err;
  // ASSERT can't be used in a function that returns a value, so a failed compile is recorded and
  // the load is still tried.
  EXPECT_EQ(0, ResCompileSource(source, "", &w, &err)) << err;
  HMODULE h = StoreAndLoad(u"\\windows\\" + PlatUtf8ToWide(name) + u".dll", w.Finish());
  EXPECT_NE(nullptr, h) << name;
  return h;
}

HMODULE FrameworkTest::LoadQuenResCopy(const std::string& name) {
  // The separate path gives a handle distinct from quenres_; TearDown frees only quenres_, not
  // this one.
  HMODULE h = StoreAndLoad(u"\\windows\\" + PlatUtf8ToWide(name) + u".dll", ReadBuilt("QuenRes.dll"));
  EXPECT_NE(nullptr, h) << name;
  return h;
}
