// A stand-in for the engine libraries and the disk-name stub, loaded by the filter in the
// entry-point tests under the names of the real ones; the test steers it through the
// control record it exports by name.
#pragma once
#include <stdint.h>

#include "qnvseng.h"

struct FakeEngineControl {
  int initResult;         // CmnInit's answer (0 works)
  int openFails;          // QnvOpen answers null
  int throwInScan;        // QnvRunScanObject throws a C++ exception
  int scanResult;         // QnvRunScanObject's answer when nothing is reported
  int detect;             // report a detection
  const WCHAR* detectionText;  // handed to the call-back (may be null)
  // Runs inside QnvRunScanObject with the filter's object, before anything else.
  void (*onScan)(void* user, ScanObjectOps* object);
  void* onScanUser;
  // Disk-name control: fill every unit of the output with this (0: the call fails).
  WCHAR diskNameFill;
  // What the fake saw.
  int scans;
  int opens;
  int closes;
  int nullCloses;         // QnvClose(null)
  int terms;
  WCHAR lastName[400];    // GetName(object, 0) of the last scan
};

typedef FakeEngineControl* (*PFN_FakeEngineControl)(void);
#define FAKE_ENGINE_CONTROL_EXPORT u"FakeEngineControl"
