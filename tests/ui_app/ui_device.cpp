// The user-interface test device.
#include "ui_device.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "qnzplat/files.h"
#include "qnzplat/module.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/framework/bold_static.h"

// The device is built in layers: SetUp starts the service device, stores the resource libraries
// and then initialises the global module, and a test that needs the hub calls StartHub afterwards.
// TearDown takes the same layers down from the top. Built libraries are read from the output
// directory, or from the current one when QNZ_OUT_DIR is unset, and a missing file gives an empty
// vector.
std::vector<uint8_t> UiBuiltLibrary(const std::string& name) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream f(std::string(out ? out : ".") + "/quenres/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> UiDumpLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(PlatUiDump());
  std::string line;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) out.push_back(line.substr(line.find_first_not_of(' ')));
  return out;
}

// Never waits for a message; those posted by handlers while it runs are served too.
void UiPumpAll() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) gModule.DispatchFilteredMessage(&msg);
}

void UiDevice::SetUp() {
  ServiceDevice::SetUp();
  // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked for
  // here.
  if (HasFatalFailure()) return;
  PlatScreenSet(240, 320);
  Install("QuenRes.dll");
  Install("resources_0407.dll");
  gModule.Init(GetModuleHandleW(nullptr));
  // As the user interface's start-up does: templates use the bold label class.
  BoldStatic::RegisterClass();
}

// The window object goes before the server it may use, and the module closes its connection before
// the hub is destroyed.
void UiDevice::TearDown() {
  PlatUiAnswerClear();
  PlatUiSetAnswerCallback(nullptr, nullptr);
  gModule.DeleteMainWindowObject();
  if (gModule.hasServer()) gModule.Close();
  if (hubStarted_) AVServer::Destroy();
  hubStarted_ = false;
  gModule.FreeResources();
  gModule.Term();
  ServiceDevice::TearDown();
}

void UiDevice::Install(const std::string& name) {
  std::vector<uint8_t> bytes = UiBuiltLibrary(name);
  ASSERT_FALSE(bytes.empty()) << name << " was not built";
  std::u16string path = u"\\windows\\" + PlatUtf8ToWide(name);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f) << name;
  DWORD n = 0;
  WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  CloseHandle(f);
  // n starts at 0, so this catches a failed write as well as a short one.
  ASSERT_EQ(bytes.size(), n);
}

void UiDevice::Uninstall(const std::string& name) {
  std::u16string path = u"\\windows\\" + PlatUtf8ToWide(name);
  ASSERT_TRUE(DeleteFileW(path.c_str())) << name;
}

void UiDevice::StartHub(const std::vector<std::pair<const char*, int>>& defaults) {
  std::vector<std::pair<const char*, int>> items = {{"SchedScanDelta", 77}};
  // The caller's entries are added after the built-in one and do not replace it.
  items.insert(items.end(), defaults.begin(), defaults.end());
  WriteDefaults(items);
  api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  AVServer::SetCommonApi(&api_);
  HubRef hub;
  AVServer::Get(&hub);
  ASSERT_NE(nullptr, hub.object());
  // Set before attaching, so TearDown destroys the hub even if the attach check below fails.
  hubStarted_ = true;
  gModule.AttachServer(&hub);
  ASSERT_TRUE(gModule.hasServer());
}
