// qnzscan's fixed values: device names and bounds of the device it scans on.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Host names the device refuses are shown to it as U+F000 + each byte.
constexpr uint32_t kNameMapBase = 0xF000;
// The longest device path the device file system and the engine client take, in UTF-16
// units (the engine client's path records hold 260 with the terminator).
constexpr size_t kDevicePathMaxUnits = 259;
// Storage cards the device mounts at most; folders named past them are staged file by file.
constexpr size_t kCardMax = 8;
// Storage cards get these names, numbered from 1.
constexpr char16_t kCardPrefix[] = u"QnzScan";
// Staged files go below this device folder (in a folder of the run's own).
constexpr char kStageFolder[] = "Temp/qnzscan";
constexpr char16_t kStageFolderDevice[] = u"\\Temp\\qnzscan\\";
