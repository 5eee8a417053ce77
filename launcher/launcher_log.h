// The launcher's log (DEVICE/log/launcher.log).
#pragma once
#include <string>

void LauncherLog(const std::string& line);
