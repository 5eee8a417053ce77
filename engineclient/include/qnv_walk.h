// A walk-and-scan of device paths through QNVSeng, as the scan tool runs it: which files to
// scan, detections, files that failed or were not scanned whole, totals, and a progress line
// for a terminal.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "qnzplat/platform.h"

typedef struct QnvWalkSinks {
  void* user;
  // Asked for every file the walk meets: non-zero scans it (with its size for the totals),
  // 0 skips it. Null: every file is scanned.
  int (*accept)(void* user, const WCHAR* devicePath, uint64_t* size);
  // After the given paths: the next device path to scan on its own, or null to end.
  const WCHAR* (*next)(void* user);
  // One per result of a scan: the file's device path, where inside it ("a.zip/e.com"
  // style, "" for the file itself), the record name, the detection name and the result's
  // item 5 value.
  void (*onDetection)(void* user, const WCHAR* devicePath, const char* innerName, const char* recordName,
                      const char* detectionName, int32_t value5);
  // A file kvorn could not scan (code: the engine's error code when kvorn answered with one,
  // else the scan-error code; 0 for a path that cannot be used).
  void (*onError)(void* user, const WCHAR* devicePath, int32_t code);
  // Something inside a scanned file kvorn could not scan whole: the engine's error code and
  // the inner name ("" for the file itself).
  void (*onIncomplete)(void* user, const WCHAR* devicePath, int32_t code, const char* innerName);
  // Progress line ("files, current folder, MB/s") written here, redrawn in place; null: none.
  FILE* progress;
  // The folder the progress line shows for a file the walk scans (the caller's own name of
  // it, valid until the next call); null: the device folder.
  const char* (*folderOf)(void* user, const WCHAR* devicePath);
} QnvWalkSinks;

typedef struct QnvWalkStats {
  uint64_t files;       // files scanned (a file that failed is not counted)
  uint64_t bytes;
  uint64_t detections;  // results reported
  uint64_t errors;      // files that failed and paths that could not be used
  uint64_t incomplete;  // items not scanned whole
} QnvWalkStats;

// Binds QNVSeng once for the process (kvorn need not serve yet); 0 or -1.
int QnvWalkBind(void);

// Binds QNVSeng, opens a session and walks every path (a file or a folder, whole depth),
// then scans the paths `next` gives; the process must be attached to a device with kvorn
// running. 0, or -1 when QNVSeng or kvorn cannot be reached (nothing scanned).
int QnvWalkScan(const WCHAR* const* devicePaths, size_t count, const QnvWalkSinks* sinks, QnvWalkStats* stats);
