// The emulated device a process runs on: a host folder named by QNZ_DEVICE, with its
// configuration file. Every program and test on a device uses this to find its state.
#pragma once
#include "types.h"

PLAT_BEGIN_DECLS

// Host folder of the device this process belongs to, or null when QNZ_DEVICE is unset
// and no device was attached.
PLAT_API const char* PlatDeviceDir(void);
// Attaches this process to a device folder (tests that run the platform in-process).
// Answers 0, or -1 when the folder is not a device.
PLAT_API int PlatAttachDevice(const char* deviceDir);
// A device control from the configuration file ("key = value" lines); answers the length
// copied, or -1 when the key is not set (out then holds the empty text).
PLAT_API int PlatDeviceSetting(const char* key, char* out, size_t size);
// Writes a device control (the device tool's `set`); 0 or -1.
PLAT_API int PlatSetDeviceSetting(const char* key, const char* value);
// Appends one line to DEVICE/log/NAME.log (message boxes, bubbles, processes, reboots).
PLAT_API void PlatDeviceLog(const char* logName, const char* line);

PLAT_END_DECLS
