// A walk-and-scan of device paths through QNVSeng, as the scan tool runs it: detections,
// failed files, totals, and a progress line for a terminal.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "qnzplat/platform.h"

typedef struct QnvWalkSinks {
  void* user;
  // One per detection: the file's device path, the record name and the detection name.
  void (*onDetection)(void* user, const WCHAR* devicePath, const char* recordName, const char* detectionName);
  // A file kvorn could not scan (code: the scan-error code), or a path that cannot be used.
  void (*onError)(void* user, const WCHAR* devicePath, int32_t code);
  // Progress line ("files, current folder, MB/s") written here, redrawn in place; null: none.
  FILE* progress;
} QnvWalkSinks;

typedef struct QnvWalkStats {
  uint64_t files;
  uint64_t bytes;
  uint64_t detections;
  uint64_t errors;
} QnvWalkStats;

// Binds QNVSeng, opens a session and walks every path (a file or a folder, whole depth);
// the process must be attached to a device with kvorn running. 0, or -1 when QNVSeng or
// kvorn cannot be reached (nothing scanned).
int QnvWalkScan(const WCHAR* const* devicePaths, size_t count, const QnvWalkSinks* sinks, QnvWalkStats* stats);
