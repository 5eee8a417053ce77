// The device's map of program and library names to the built objects behind them.
#pragma once
#include <string>
#include <vector>

// Lower-case device file name of a path or bare name: "\Program Files\X\Kvorn.EXE" -> "kvorn.exe".
std::string PlatImageKey(const std::string& nameOrPath);
// Host path of the built object for name on device dir; false when unknown.
bool PlatImageLookup(const std::string& dir, const std::string& name, std::string* hostPath);
// Device name ("kvorn.exe") of a host path installed on device dir; false when unknown.
bool PlatImageReverse(const std::string& dir, const std::string& hostPath, std::string* deviceName);
// Adds or replaces one entry; 0 or -1.
int PlatImageAdd(const std::string& dir, const std::string& deviceName, const std::string& hostPath);
// Adds or replaces several (device name, host path) entries in one write; 0 or -1.
int PlatImageAddMany(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& entries);
// Device folder every program and library is installed in.
extern const char kInstallDirDevice[];
