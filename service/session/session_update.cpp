// The signature update run by the scan session: the cancel and battery checks while the
// engine asks to go on, progress, and the update's result from the engine's outcome and a
// comparison of the version numbers before and after.
#include <string.h>

#include "session/session_internal.h"

namespace {

struct VersionSnapshot {
  bool valid;
  uint32_t numbers[4];  // VerKRT, VerENG, VerXLM, VerSDB
};

VersionSnapshot TakeSnapshot(ScanSession* s) {
  VersionSnapshot v{};
  if (!s->adapter) return v;
  unsigned char info[kEngineInfoBytes];
  memset(info, 0, sizeof info);
  if (s->qnv.QnvGetEngineInfo(s->adapter, info) == 0) return v;
  for (int f = 0; f < 4; ++f) {
    const unsigned char* text = info + kEngineInfoMakerBytes + (kEngineInfoFirstVersionField + f) * kEngineInfoFieldBytes;
    uint64_t n = 0;
    for (int i = 0; i < kEngineInfoFieldBytes && text[i] >= '0' && text[i] <= '9'; ++i) {
      n = n * 10 + (uint64_t)(text[i] - '0');
      if (n > UINT32_MAX) n = UINT32_MAX;
    }
    v.numbers[f] = (uint32_t)n;
  }
  v.valid = true;
  return v;
}

int OnUpdateProgress(void* user, int kind, void* data) {
  ScanSession* s = static_cast<ScanSession*>(user);
  SessionHeld held(s);
  if (kind == 0) {
    if (s->updateCancel) return -1;
    int low = 0;
    if (s->updateBatteryCheck && s->api->CmnIsBatteryLow(s->updatePowerThreshold, &low) == 0 && low) return -1;
    return 0;
  }
  if (kind == 1 && data) {
    const QnvUpdateProgress* p = static_cast<const QnvUpdateProgress*>(data);
    s->updateInfo[0] = p->hasTotal == 0 ? 1 : p->hasTotal == 1 ? 4 : 0;
    s->updateInfo[1] = 1;
    s->updateInfo[2] = 0;
    s->updateInfo[3] = (int)p->total;
    s->updateInfo[4] = (int)p->done;
  }
  return 0;
}

int MapUpdateError(int code) {
  const int c = code & 0x00FFFFFF;
  if (c == 11012) return 24;
  if (c == 11013) return 29;
  if (c == 11015) return 30;
  if (c == 11016) return 27;
  if (c >= 11017 && c <= 11029) return 28;
  if (c == 11031) return 31;
  if (c == 11032) return 32;
  if (c >= 11100 && c <= 11105) return 25;
  return 21;
}

void OnUpdateStatus(void* user, int32_t* code) {
  ScanSession* s = static_cast<ScanSession*>(user);
  SessionHeld held(s);
  s->updateResult = s->updateCancel ? kUpdateCancelled : MapUpdateError(code ? *code : 0);
}

}  // namespace

int ScanSessionRunUpdate(ScanSession* s) {
  const VersionSnapshot before = TakeSnapshot(s);
  if (!s->adapter) return 2;
  {
    SessionHeld held(s);
    s->updateCancel = 0;
    s->updateInfo[0] = 1;
    s->updateResult = kUpdateNone;
  }
  s->qnv.QnvSetUpdateErrorCallback(s->adapter, OnUpdateStatus, s);
  const int r = s->qnv.QnvRunUpdate(s->adapter, OnUpdateProgress, s);
  const VersionSnapshot after = r == QNV_UPDATE_OK ? TakeSnapshot(s) : VersionSnapshot{};
  SessionHeld held(s);
  if (r == QNV_UPDATE_OK) {
    // Versions that changed are new data whether or not a total was reported; without a
    // first snapshot, readable versions now count as new data too.
    bool changed = after.valid && (!before.valid || memcmp(before.numbers, after.numbers, sizeof before.numbers) != 0);
    s->updateResult = changed ? kUpdateNewData : kUpdateCurrent;
  }
  s->updateInfo[0] = 0;
  return 0;
}

void ScanSessionCancelUpdate(ScanSession* s) {
  SessionHeld held(s);
  s->updateCancel = -1;
}

void ScanSessionSetUpdatePower(ScanSession* s, int batteryCheck, int threshold) {
  SessionHeld held(s);
  s->updateBatteryCheck = batteryCheck;
  s->updatePowerThreshold = threshold;
}

int ScanSessionGetUpdateResult(ScanSession* s) {
  SessionHeld held(s);
  return s->updateResult;
}

void ScanSessionGetUpdateInfo(ScanSession* s, int out[5]) {
  SessionHeld held(s);
  for (int i = 0; i < 5; ++i) out[i] = s->updateInfo[i];
}
