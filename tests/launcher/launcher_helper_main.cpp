// A device program for the launcher tests: "reboot" asks the device for a reboot, "stop"
// sets the launcher's stop event.
#include <string.h>

#include "launcher_names.h"
#include "qnzplat/platform.h"

namespace {

int HelperMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  if (!commandLine) return 2;
  if (!WStrCmp(commandLine, u"reboot")) {
    DWORD returned = 0;
    return KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, &returned) ? 0 : 1;
  }
  if (!WStrCmp(commandLine, u"stop")) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, kLauncherStopEventName);
    if (!e) return 1;
    SetEvent(e);
    Sleep(3000);  // holds the event until the launcher has seen it
    CloseHandle(e);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, HelperMain); }
