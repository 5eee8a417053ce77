// Sizes of the scan objects, detections and the scan manager.
#pragma once

constexpr int kScanListenerSlots = 5;
constexpr int kScanPathUnits = 260;        // a path with its terminator
constexpr int kDetectionNameUnits = 128;   // a detection name with its terminator
constexpr int kDetectionTextUnits = 260;   // the message texts with their terminator
constexpr int kMessageIdentityBytes = 112;
// Largest message reference a detection copies.
constexpr int kMessageRefMaxBytes = 4096;
