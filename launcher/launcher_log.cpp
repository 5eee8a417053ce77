// One line per decision of the launcher, with the process id.
#include "launcher_log.h"

#include "launcher_names.h"
#include "qnzplat/device.h"
#include "qnzplat/kernel.h"

void LauncherLog(const std::string& line) {
  std::string text = "[" + std::to_string(GetCurrentProcessId()) + "] " + line;
  PlatDeviceLog(kLauncherLogName, text.c_str());
}
