// Sizes of the scan objects, detections and the scan manager.
#pragma once
#include <stdint.h>

constexpr int kScanListenerSlots = 5;
constexpr int kScanPathUnits = 260;        // a path with its terminator
constexpr int kDetectionNameUnits = 128;   // a detection name with its terminator
constexpr int kDetectionTextUnits = 260;   // the message texts with their terminator
// A message reference: three 32-bit numbers and the entry id it keeps.
constexpr int kMessageIdentityBytes = 112;
// Bytes of a message's entry id a reference keeps; a longer id is not kept (length 0).
constexpr uint32_t kMessageEntryIdBytes = 100;
