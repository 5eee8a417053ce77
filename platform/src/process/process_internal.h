// Process start and reaping shared by CreateProcessW and the host-side device helpers,
// and the module facts the process calls need. Internal to the platform library.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "qnzplat/types.h"

// Starts program (device path or name) on device dir with args. reap: a thread of this
// process waits for it and records its exit. Answers the pid, or -1 with *err set.
pid_t PlatSpawnOnDevice(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                        bool reap, int* procIndex, DWORD* err);
// Waits for a child started with reap=false: 0 done (exit code set), 1 time-out, -1 error.
int PlatReapOnDevice(const std::string& dir, pid_t pid, int timeoutMs, DWORD* exitCode);
// Device path of this program's image.
const std::u16string& PlatSelfImagePath();
// The module value of the program itself, and the device path of a loaded library.
HMODULE PlatSelfModuleHandle();
bool PlatModuleDevicePath(HMODULE module, std::u16string* path);
