// The fake engine libraries: OQNZCommon's initialisation pair, QNVSeng's session, call-back
// and object scan, and the disk-name stub, each doing what the control record says.
#include "fake_engine.h"

#include <stdexcept>

#include "qnzplat/fsd.h"
#include "qnzplat/platform.h"

namespace {

// The one record shared by all the functions here. Control hands out its address, so a test's
// changes take effect at the next call.
FakeEngineControl gControl = {};

struct FakeSession {
  QnvSession base;
};
FakeSession gSession = {};

int CmnInit() { return gControl.initResult; }
int CmnTerm() {
  ++gControl.terms;
  return 0;
}

QnvSession* QnvOpen() {
  if (gControl.openFails) return nullptr;
  ++gControl.opens;
  // Every open returns the same static session, wiped so that no earlier call-back survives. A
  // second open therefore resets a session still in use.
  gSession = FakeSession{};
  return &gSession.base;
}

int QnvClose(QnvSession* s) {
  // Counted apart from closes, so a test can tell that a session which never opened was closed.
  if (!s) {
    ++gControl.nullCloses;
    return -1;
  }
  ++gControl.closes;
  return 0;
}

KrtSession* QnvSetDetectionCallback(QnvSession* s, QnvDetectionCallback cb, void* user) {
  if (s) {
    s->onDetection = cb;
    s->detectionUser = user;
  }
  return nullptr;
}

// The name is recorded first, then the test's hook runs, then the exception, the detection and the
// plain result are tried in that order. A throwing scan therefore still has its count, name and
// hook behind it.
int QnvRunScanObject(QnvSession* s, ScanObjectOps* object, int, int) {
  ++gControl.scans;
  gControl.lastName[0] = 0;
  if (object && object->GetName) {
    const WCHAR* name = object->GetName(object, 0);
    if (name) WStrCopyN(gControl.lastName, name, sizeof gControl.lastName / sizeof(WCHAR));
  }
  if (gControl.onScan) gControl.onScan(gControl.onScanUser, object);
  if (gControl.throwInScan) throw std::runtime_error("engine fault");
  // The call-back's answer becomes the scan's result, and scanResult is ignored. Without a
  // registered call-back a detection falls through to scanResult.
  if (gControl.detect && s && s->onDetection)
    return s->onDetection(s->detectionUser, s, gControl.lastName, gControl.detectionText);
  return gControl.scanResult;
}

BOOL DiskIoControl(HDSK, DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned, LPOVERLAPPED) {
  if (!gControl.diskNameFill || !out) return FALSE;
  auto* units = static_cast<WCHAR*>(out);
  // Fills every whole unit and leaves no terminator, so the caller must end the name itself.
  for (DWORD i = 0; i < outSize / sizeof(WCHAR); ++i) units[i] = gControl.diskNameFill;
  if (returned) *returned = outSize;
  return TRUE;
}

FakeEngineControl* Control() { return &gControl; }

const PLAT_EXPORT kExports[] = {
    {100, "QnvOpen", reinterpret_cast<FARPROC>(&QnvOpen)},
    {101, "QnvClose", reinterpret_cast<FARPROC>(&QnvClose)},
    {104, "QnvSetDetectionCallback", reinterpret_cast<FARPROC>(&QnvSetDetectionCallback)},
    {116, "QnvRunScanObject", reinterpret_cast<FARPROC>(&QnvRunScanObject)},
    {204, "CmnInit", reinterpret_cast<FARPROC>(&CmnInit)},
    {205, "CmnTerm", reinterpret_cast<FARPROC>(&CmnTerm)},
    {0, "FSDMGR_DiskIoControl", reinterpret_cast<FARPROC>(&DiskIoControl)},
    {0, "FakeEngineControl", reinterpret_cast<FARPROC>(&Control)},
};

}  // namespace

PLAT_DEFINE_EXPORT_TABLE(kExports);
