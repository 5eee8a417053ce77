// The user interface's start-up and shut-down as the service drives them.
#include "ui/app/quen_ui.h"

#include "core/av_server.h"
#include "core/service_names.h"
#include "qnzplat/controls.h"
#include "qnzplat/resource.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/app/ui_message.h"
#include "ui/framework/bold_static.h"

namespace {

constexpr WCHAR kLibraryPath[] = u"\\windows\\QuenRes.dll";
constexpr UINT kTextLibraryMissing = 554;
constexpr int kMessageChars = 512;

// Every class of the common controls.
struct CommonControlsInit {
  DWORD size;
  DWORD classes;
};
constexpr DWORD kAllCommonControls = 0xFFFF;

void TellLibraryMissing(HINSTANCE instance) {
  // The resource library is what is missing: the text is the program's own.
  WCHAR format[kMessageChars];
  WCHAR text[kMessageChars];
  if (LoadStringW(instance, kTextLibraryMissing, format, kMessageChars) > 0) {
    WStrFormat(text, kMessageChars, format, kLibraryPath);
  } else {
    WStrCopyN(text, kLibraryPath, kMessageChars);
  }
  MessageBoxW(nullptr, text, kMainWindowTitle, MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
}

}  // namespace

int QuenUI::InitInstance(HINSTANCE instance) {
  if (ownTable_ && ownTableSize_) PlatSetModuleResources(instance, ownTable_, ownTableSize_);
  gModule.Init(instance);
  gModule.LoadLanguageResources();
  if (!gModule.HasResources()) {
    TellLibraryMissing(instance);
    return 0;
  }
  CommonControlsInit controls{sizeof(CommonControlsInit), kAllCommonControls};
  InitCommonControlsEx(&controls);
  SHInitExtraControls();
  BoldStatic::RegisterClass();
  HubRef hub;
  AVServer::Get(&hub);
  gModule.AttachServer(&hub);
  gModule.CreateMainWindow();
  return 1;
}

int QuenUI::Run() {
  gModule.RunMessageLoop();
  return 0;
}

int QuenUI::ProcessMessage(MSG* msg) {
  gModule.DispatchFilteredMessage(msg);
  return 1;
}

void QuenUI::ExitInstance() {
  // A start-up that failed after the user interface came up ends here without the hub's
  // close: leave the hub and take the window down first.
  if (gModule.hasServer()) gModule.Close();
  gModule.DeleteMainWindowObject();
  gModule.FreeResources();
  gModule.Term();
}

bool QuenUI::FindAndActivate() {
  HWND running = FindWindowW(kMainWindowClass, kMainWindowTitle);
  if (!running) return false;
  SendMessageW(running, kUiShowHomePage, 0, 0);
  return true;
}
