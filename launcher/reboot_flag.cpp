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
#include "qnzplat/shell.h"
#include "qnzplat/sysinfo.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"

namespace {

const WCHAR kRemovalDocument[] =
    u"<wap-provisioningdoc><characteristic type=    'UnInstall'><characteristic type='Orvane Quendra Mobile'>"
    u"<parm name=    'uninstall' value='1'/></characteristic></characteristic></wap-provisioningdoc>";

// Counted in WCHAR units, not bytes; it sizes both buffers in AskYes and is the limit passed with
// them.
constexpr int kPromptUnits = 256;

// Only IDYES counts as yes, so a message box that fails (0) reads as No. A text that cannot be
// loaded becomes "!", so the question is still put.
bool AskYes(UINT textId) {
  WCHAR caption[kPromptUnits], text[kPromptUnits];
  if (!LauncherLoadText(kTextCaption, caption, kPromptUnits)) WStrCopyN(caption, u"!", kPromptUnits);
  if (!LauncherLoadText(textId, text, kPromptUnits)) WStrCopyN(text, u"!", kPromptUnits);
  const bool yes = MessageBoxW(nullptr, text, caption, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES;
  LauncherLog("reboot: asked \"" + PlatWideToUtf8(text) + "\": " + (yes ? "Yes" : "No"));
  return yes;
}

void ProcessRemovalDocument() {
  // Starts null so that the delete[] below does nothing when the call hands back no answer.
  LPWSTR answer = nullptr;
  HRESULT hr = DMProcessConfigXML(kRemovalDocument, CFGFLAG_PROCESS, &answer);
  LauncherLog(SUCCEEDED(hr) ? "reboot: removal document processed" : "reboot: removal document refused");
  delete[] answer;
}

}  // namespace

// Removal takes two calls: flag 2 asks and stores 4, then the next call finds 4, processes the
// document and stores 0. Both answer kRebootStop.
RebootAnswer HandleRebootFlag() {
  DWORD flag = 0;
  if (GetProductDword(kValRebootFlag, &flag) != 0 || flag == 0) return kRebootContinue;
  RebootAnswer answer = kRebootContinue;
  bool reboot = false;
  switch (flag) {
    case 1:
      reboot = AskYes(kTextAskInstallReboot);
      // Cleared whatever the answer, so the question is not repeated at the next start.
      SetProductDword(kValRebootFlag, 0);
      break;
    case 2:
      reboot = AskYes(kTextAskUninstallReboot);
      // Stored after a No as well: declining puts off only the restart, not the removal document.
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
  // Must come before the restart, which could otherwise lose the rewritten flag and repeat the
  // same step.
  FlushProductKey();
  if (reboot) {
    LauncherLog("reboot: restarting the device");
    DWORD returned = 0;
    KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, &returned);
  }
  return answer;
}
