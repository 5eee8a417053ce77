// QNZLauncher: the program the device starts through its Startup-folder shortcut.
#include "launcher.h"
#include "qnzplat/process.h"

namespace {
int WinMainLauncher(HINSTANCE, HINSTANCE, LPWSTR, int) { return LauncherRun(); }
}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, WinMainLauncher); }
