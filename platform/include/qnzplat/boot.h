// Starting a device as a real one starts (the shortcuts of its Startup folder) and the
// reboot requests its programs leave (KernelIoControl IOCTL_HAL_REBOOT). Host-side helpers
// of the device tool's boot and halt verbs.
#pragma once
#include "types.h"

PLAT_BEGIN_DECLS

// Starts the target of every shortcut file in the device's Startup folder, in name order
// (each logged in DEVICE/log/boot.log). Answers how many started, or -1 when dir is not a
// device. A shortcut that cannot be read or started is logged and skipped.
PLAT_API int PlatDeviceRunStartup(const char* dir);
// 1 when a program of the device asked for a reboot that was not taken yet, else 0.
PLAT_API int PlatDeviceRebootAsked(const char* dir);
// Takes the waiting reboot request (the device is starting again). 0 or -1.
PLAT_API int PlatDeviceRebootTake(const char* dir);
// Installs a shortcut in the device's Startup folder: DEVICE "\Windows\StartUp\NAME" with
// this target text (UTF-8), replacing one of that name. 0 or -1.
PLAT_API int PlatDeviceInstallStartup(const char* dir, const char* name, const char* target);

PLAT_END_DECLS
