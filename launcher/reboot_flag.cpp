// RebootFlag: 1 ask to restart after installation, 2 ask to restart after removal (the flag
// becomes 4), 4 hand the removal document to the configuration manager.
#include "reboot_flag.h"

#include "launcher_limits.h"
#include "launcher_log.h"
#include "launcher_names.h"
#include "launcher_text.h"
#include "product_key.h"
#include "qnzplat/kernel.h"
#include "qnzplat/provisioning.h"
#include "qnzplat/sysinfo.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"

#ifndef MB_YESNO
#define MB_YESNO 0x00000004u
#endif
#ifndef MB_ICONQUESTION
#define MB_ICONQUESTION 0x00000020u
#endif
#ifndef MB_TOPMOST
#define MB_TOPMOST 0x00040000u
#endif
#ifndef IDYES
#define IDYES 6
#endif

// The message box comes with the shell part of the platform; a build without it answers
// every prompt No (logged), so no reboot happens unasked.
extern "C" int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) __attribute__((weak));

namespace {

const WCHAR kRemovalDocument[] =
    u"<wap-provisioningdoc><characteristic type=    'UnInstall'><characteristic type='Orvane Quendra Mobile'>"
    u"<parm name=    'uninstall' value='1'/></characteristic></characteristic></wap-provisioningdoc>";

constexpr int kPromptUnits = 256;

bool AskYes(UINT textId) {
  WCHAR caption[kPromptUnits], text[kPromptUnits];
  if (!LauncherLoadText(kTextCaption, caption, kPromptUnits)) WStrCopyN(caption, u"!", kPromptUnits);
  if (!LauncherLoadText(textId, text, kPromptUnits)) WStrCopyN(text, u"!", kPromptUnits);
  if (!MessageBoxW) {
    LauncherLog("reboot: asked \"" + PlatWideToUtf8(text) + "\" without a message box: No");
    return false;
  }
  const bool yes = MessageBoxW(nullptr, text, caption, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES;
  LauncherLog("reboot: asked \"" + PlatWideToUtf8(text) + "\": " + (yes ? "Yes" : "No"));
  return yes;
}

void ProcessRemovalDocument() {
  LPWSTR answer = nullptr;
  HRESULT hr = DMProcessConfigXML(kRemovalDocument, CFGFLAG_PROCESS, &answer);
  LauncherLog(SUCCEEDED(hr) ? "reboot: removal document processed" : "reboot: removal document refused");
  delete[] answer;
}

}  // namespace

RebootAnswer HandleRebootFlag() {
  DWORD flag = 0;
  if (GetProductDword(kValRebootFlag, &flag) != 0 || flag == 0) return kRebootContinue;
  RebootAnswer answer = kRebootContinue;
  bool reboot = false;
  switch (flag) {
    case 1:
      reboot = AskYes(kTextAskInstallReboot);
      SetProductDword(kValRebootFlag, 0);
      break;
    case 2:
      reboot = AskYes(kTextAskUninstallReboot);
      SetProductDword(kValRebootFlag, 4);
      answer = kRebootStop;
      break;
    case 4:
      ProcessRemovalDocument();
      SetProductDword(kValRebootFlag, 0);
      answer = kRebootStop;
      break;
    default:
      LauncherLog("reboot: flag " + std::to_string(flag) + " not known; going on");
      break;
  }
  FlushProductKey();
  if (reboot) {
    LauncherLog("reboot: restarting the device");
    DWORD returned = 0;
    KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, &returned);
  }
  return answer;
}
