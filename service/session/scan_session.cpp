// The scan session: configuration, accessors, exclusions, the scan run and the engine's
// per-file, per-folder, error and detection call-backs.
#include "session/scan_session.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "qnzplat/files.h"
#include "qnzplat/sysinfo.h"
#include "session/session_internal.h"

namespace {

// Runs a scan through the engine adapter and turns its call-backs into counts, actions and
// answers. A caller resets the session, sets a path or device scan and calls ScanSessionStart,
// which blocks while the engine calls OnScanFile, OnScanDirectory, OnScanError and OnInfectedFile.
// Other threads read progress and ask for a stop through the session lock; a stop is only a flag
// in cancelState, which the next file, folder or detection call-back answers to the engine. The
// lock is released around the engine run, the file actions and the user's routines.
const char kExclusionKey[] = "szScanExcludeFile";

// The first storage card's prefix "\name\", found once per process; empty without a card.
const WCHAR* CardPrefix() {
  static WCHAR prefix[kSessionPathUnits];
  static std::once_flag once;
  std::call_once(once, [] {
    prefix[0] = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFlashCard(&data);
    if (find == INVALID_HANDLE_VALUE || !find) return;
    for (int guard = 0; guard < kSessionPathUnits; ++guard) {
      const DWORD want = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
      // The limit leaves room for both backslashes and the terminator: n is at most
      // kSessionPathUnits - 3, so the last write, at n + 2, stays inside the array.
      const int n = SessionFittingLength(data.cFileName, kSessionPathUnits - 2);
      if ((data.dwFileAttributes & want) == want && n > 0) {
        prefix[0] = u'\\';
        memcpy(prefix + 1, data.cFileName, (size_t)n * sizeof(WCHAR));
        prefix[n + 1] = u'\\';
        prefix[n + 2] = 0;
        break;
      }
      if (!FindNextFlashCard(find, &data)) break;
    }
    FindClose(find);
  });
  return prefix;
}

// The prefix ends in a backslash, so a card named "Card" does not match "\Card2\a". A path shorter
// than the prefix fails at its terminator, before anything past it is read.
bool IsOnStorageCard(const WCHAR* path) {
  const WCHAR* prefix = CardPrefix();
  if (!prefix[0]) return false;
  for (int i = 0; prefix[i]; ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

// The platform's volume query answers from major version 5 on; older systems have none.
bool HasVolumeInfo() {
  static const bool has = [] {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_CE && info.dwMajorVersion >= 5;
  }();
  return has;
}

// Allocation unit of a file: one value for the card and one for the rest, each found once.
unsigned ClusterBytes(const WCHAR* path) {
  static std::mutex lock;
  static unsigned found[2] = {0, 0};
  const int card = IsOnStorageCard(path) ? 1 : 0;
  std::lock_guard<std::mutex> held(lock);
  // Zero means not yet found. The first path of each kind decides the value for the rest of the
  // process, even when it is the built-in fallback.
  if (found[card]) return found[card];
  unsigned bytes = card ? kCardClusterBytes : kOtherClusterBytes;
  if (HasVolumeInfo()) {
    CE_VOLUME_INFO v;
    memset(&v, 0, sizeof v);
    v.cbSize = sizeof v;
    if (CeGetVolumeInfoW(path, CeVolumeInfoLevelStandard, &v) && v.dwBlockSize > 0) bytes = v.dwBlockSize;
  }
  found[card] = bytes;
  return bytes;
}

// Seconds of the battery-check clock: the year does not take part.
int BatteryClock(const CmnApi* api) {
  CmnTimeRecord t;
  if (api->CmnGetSystemTime(&t) != 0) return 0;
  // Every month counts as 31 days (2678400 seconds), which keeps later times larger within a year.
  // At new year the value drops, and OnScanFile handles that.
  return t.second + 60 * t.minute + 3600 * t.hour + 86400 * t.day + 2678400 * t.month;
}

// Compares whole paths, so an excluded folder does not exclude the files in it. The caller holds
// the session lock, which guards exclusionCount.
bool IsExcluded(ScanSession* s, const WCHAR* path) {
  for (int i = 0; i < s->exclusionCount; ++i)
    if (s->api->CmnWcsICmp(s->exclusions[i], path) == 0) return true;
  return false;
}

int OnScanFile(void* user, PathRecord* record) {
  ScanSession* s = static_cast<ScanSession*>(user);
  if (!record) return KRT_RESULT_CLEAN;
  const WCHAR* path = record->path;
  SessionHeld held(s);
  // Repeated calls for the path just seen count its file and bytes once; the exclusion, battery
  // and stop tests below still run on every call.
  if (s->api->CmnWcsCmp(path, s->currentFile) != 0) {
    CmnFileInfo info;
    if (s->api->CmnFileGetInfo(path, &info) == 0 && !(info.attributes & (kAttributeInRom | kAttributeRomModule))) {
      s->fileCount++;
      const uint64_t unit = ClusterBytes(path);
      // Rounds the size up to whole allocation units: 5000 bytes with a unit of 4096 add 8192. The
      // 64-bit cast keeps the sum from overflowing.
      s->bytes += ((uint64_t)info.size + unit - 1) / unit * unit;
    }
    SessionCopyText(s->currentFile, kSessionPathUnits, path);
  }
  int answer = KRT_RESULT_CLEAN;
  if (IsExcluded(s, path)) answer = KRT_RESULT_SKIP;
  if (s->modeFlag) {
    const int now = BatteryClock(s->api);
    // A clock that went back, as at new year, would leave the difference negative and put off the
    // next check for a long time; zero makes it due again. ScanSessionReset also stores zero, so
    // the first file of a scan is checked early.
    if (now < s->lastBatteryCheck) s->lastBatteryCheck = 0;
    if (now - s->lastBatteryCheck > s->batteryInterval) {
      s->lastBatteryCheck = now;
      int low = 0;
      // A low battery outweighs an exclusion and ends the scan as kScanStopped, the same status as
      // a requested stop. A battery that cannot be read changes nothing.
      if (s->api->CmnIsBatteryLow(s->powerThreshold, &low) == 0 && low) answer = KRT_RESULT_ABORT;
    }
  }
  // A stop asked for outweighs a skip; it is delivered by this answer.
  if (s->cancelState == KRT_RESULT_ABORT) {
    answer = KRT_RESULT_ABORT;
    s->cancelState = KRT_RESULT_CLEAN;
  }
  return answer;
}

int OnScanDirectory(void* user, PathRecord* record) {
  ScanSession* s = static_cast<ScanSession*>(user);
  SessionHeld held(s);
  s->dirCount++;
  if (record) SessionCopyText(s->currentDir, kSessionPathUnits, record->path);
  const int answer = s->cancelState;
  // The request is cleared once it is handed to the engine, so it is delivered a single time.
  if (answer == KRT_RESULT_ABORT) s->cancelState = KRT_RESULT_CLEAN;
  return answer;
}

int OnScanError(void* user, int32_t* code) {
  ScanSession* s = static_cast<ScanSession*>(user);
  const int value = code ? *code : 0;
  s->api->CmnReportError(s->report, 0, value, "Error in recursive file scan");
  // Called without the session lock, so the routine may use the accessors.
  if (s->onError) s->onError(s->errorUser, value);
  return KRT_RESULT_SKIP;
}

int OnInfectedFile(void* user, QnvSession* adapter, const WCHAR* path, const WCHAR* text) {
  ScanSession* s = static_cast<ScanSession*>(user);
  // A file whose only result is a spam rating of its text holds no threat (the rating is
  // meant for message parts, which the message scanner sends as buffers).
  if (path && adapter && QnvListHoldsOnlySpamVerdicts(adapter->currentList)) {
    // Nothing is counted, reported or acted on here, but a waiting stop still reaches the engine.
    SessionHeld held(s);
    return s->cancelState;
  }
  // The adapter passes no text when it could not make one.
  const WCHAR* name = text ? text : u"";
  int caps = 0;
  {
    SessionHeld held(s);
    // With a stop waiting, the detection is not counted and the file is left untouched.
    if (s->cancelState == KRT_RESULT_ABORT) return KRT_RESULT_ABORT;
    s->detectionCount++;
    caps = s->qnv.QnvGetActionCaps(adapter);
    s->actionCaps = caps;
    SessionCopyText(s->detectionName, kSessionNameUnits, name);
  }
  // The detection is already counted at this point, but without a path there is no action and no
  // record for the user's routine.
  if (!path) {
    s->api->CmnReportError(s->report, 0, (int)s->api->CmnGetLastError(), "Path to infected file is NULL");
    return KRT_RESULT_ERROR;
  }
  // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four for two units), so
  // a path or name that fits its field also fits here.
  char path8[kSessionPathUnits * 3], name8[kSessionNameUnits * 3];
  s->api->CmnWideToUtf8(path8, path, (int)sizeof path8);
  s->api->CmnWideToUtf8(name8, name, (int)sizeof name8);
  s->api->CmnReportDetection(s->report, path8, name8, "");

  EngineDetectionRecord record;
  memset(&record, 0, sizeof record);
  const int verdict = s->qnv.QnvGetVerdict(adapter);
  // Values outside 1 to 4 are stored as 0, so the receiver sees only known types.
  record.infectionType = verdict >= 1 && verdict <= 4 ? verdict : 0;
  record.detectionKind = caps == 1 || caps == 2 ? caps : 0;
  {
    SessionHeld held(s);
    SessionCopyText(record.name, kSessionNameUnits, s->detectionName);
  }
  // Every action and the record use the path the engine named; one that does not fit is
  // never cut (a cut path could name another file), and is not acted on.
  const bool fits = SessionFittingLength(path, kSessionPathUnits) >= 0;
  if (fits) SessionCopyText(record.path, kSessionPathUnits, path);
  // The action runs before the routine is called, so the record already carries its result. The
  // record lives on this stack, and the routine must copy what it wants to keep.
  record.actionResult = ApplyInfectedFileAction(s, adapter, fits ? path : nullptr, name);
  if (s->onDetection) s->onDetection(s->detectionUser, &record);
  // Read again because a stop may have been asked for during the action or the routine.
  SessionHeld held(s);
  return s->cancelState;
}

}  // namespace

// The terminator must lie within the first units characters: with units 4, "abc" gives 3 and
// "abcd" gives -1. Null also gives -1, while an empty text gives 0.
int SessionFittingLength(const WCHAR* text, int units) {
  if (!text) return -1;
  for (int n = 0; n < units; ++n)
    if (!text[n]) return n;
  return -1;
}

// Cuts a text that is too long, unlike the fitting test above, and always terminates the field, so
// units must be at least 1. Null gives an empty text.
void SessionCopyText(WCHAR* field, int units, const WCHAR* text) {
  int n = 0;
  if (text)
    for (; n < units - 1 && text[n]; ++n) field[n] = text[n];
  field[n] = 0;
}

int MapAutoAction(int autoAction) { return autoAction >= 1 && autoAction <= 5 ? autoAction : kActionNone; }

int ScanSessionInit(ScanSession* session, const CmnApi* api) {
  if (!session || !api) return -1;
  // Drops any pointers already held without freeing them, so a session in use must be closed and
  // freed first. The zeros also let ScanSessionClose tell what was really opened.
  memset(session, 0, sizeof *session);
  session->api = api;
  session->lock = api->CmnLockCreate();
  if (!session->lock) return -1;
  session->cancelState = KRT_RESULT_CLEAN;
  session->batteryInterval = kDefaultBatteryCheckInterval;
  session->quarantineLimitKB = kDefaultQuarantineSizeLimitKB;
  if (QnvApiBind(&session->qnv) == 0) session->adapter = session->qnv.QnvOpen();
  return 0;
}

void ScanSessionClose(ScanSession* session) {
  if (!session || !session->api) return;
  // The adapter is closed before the unbind, because QnvClose is itself called through the bound
  // interface.
  if (session->adapter) session->qnv.QnvClose(session->adapter);
  session->adapter = nullptr;
  if (session->qnv.module) QnvApiUnbind(&session->qnv);
  if (session->exclusions) session->api->CmnFree(session->exclusions);
  session->exclusions = nullptr;
  if (session->lock) {
    SessionHeld held(session);
    session->exclusionCount = 0;
  }
}

void ScanSessionFree(ScanSession* session) {
  if (!session || !session->api || !session->lock) return;
  session->api->CmnLockDestroy(session->lock);
  session->lock = nullptr;
}

// Neither this setter nor the call-backs take the lock for the routine and its user pointer, so
// both must be set before a scan starts.
void ScanSessionSetDetectionCallback(ScanSession* s, SessionDetectionRoutine routine, void* user) {
  s->onDetection = routine;
  s->detectionUser = user;
}
void ScanSessionSetErrorCallback(ScanSession* s, SessionErrorRoutine routine, void* user) {
  s->onError = routine;
  s->errorUser = user;
}
void ScanSessionSetPowerThreshold(ScanSession* s, int percent) {
  SessionHeld held(s);
  s->powerThreshold = percent;
}
void ScanSessionSetBatteryInterval(ScanSession* s, int seconds) {
  SessionHeld held(s);
  s->batteryInterval = seconds;
}
void ScanSessionSetQuarantineLimit(ScanSession* s, int kilobytes) {
  SessionHeld held(s);
  // Zero is kept as a limit; only negative values select the default.
  s->quarantineLimitKB = kilobytes < 0 ? kDefaultQuarantineSizeLimitKB : kilobytes;
}

// Clears the store, report and action, so it must come before the scan is configured. The path,
// scan kind, routines, exclusions and thresholds stay. It also drops a stop that was never
// delivered.
void ScanSessionReset(ScanSession* s) {
  SessionHeld held(s);
  s->cancelState = KRT_RESULT_CLEAN;
  s->unattended = 1;
  s->store = nullptr;
  s->report = nullptr;
  s->modeFlag = 0;
  s->action = 0;
  s->status = 0;
  s->fileCount = s->dirCount = 0;
  s->bytes = 0;
  s->currentFile[0] = s->currentDir[0] = 0;
  s->detectionCount = 0;
  s->lastBatteryCheck = 0;
}

int ScanSessionSetPathScan(ScanSession* s, const ScanParams* p) {
  const int n = SessionFittingLength(p->path, kSessionPathUnits);
  SessionHeld held(s);
  s->store = p->store;
  s->report = p->report;
  s->action = p->action;
  s->unattended = p->unattended;
  s->modeFlag = p->modeFlag;
  s->scanKind = 0;
  // The other parameters are already stored; the empty path makes a later start end with
  // kScanWalkFailed instead of scanning the previous path.
  if (n < 0) {
    s->path[0] = 0;
    return -1;
  }
  memcpy(s->path, p->path, (size_t)n * sizeof(WCHAR));
  s->path[n] = 0;
  return 0;
}

void ScanSessionSetDeviceScan(ScanSession* s, const ScanParams* p) {
  SessionHeld held(s);
  s->store = p->store;
  s->report = p->report;
  s->action = p->action;
  s->unattended = p->unattended;
  s->modeFlag = p->modeFlag;
  s->scanKind = 1;
}

void ScanSessionGetParams(ScanSession* s, ScanParams* out) {
  SessionHeld held(s);
  out->store = s->store;
  out->report = s->report;
  out->action = s->action;
  out->unattended = s->unattended;
  out->modeFlag = s->modeFlag;
  // The path is not handed out, since a pointer into the session could be read after the lock is
  // released.
  out->path = nullptr;
}

void ScanSessionCancel(ScanSession* s) {
  SessionHeld held(s);
  // ScanSessionStart does not clear this, so a stop asked for between the reset and the start
  // still ends the scan at its first file or folder.
  s->cancelState = KRT_RESULT_ABORT;
}

int ScanSessionGetStatus(ScanSession* s) {
  SessionHeld held(s);
  return s->status;
}
int ScanSessionGetFileCount(ScanSession* s) {
  SessionHeld held(s);
  return s->fileCount;
}
int ScanSessionGetDirCount(ScanSession* s) {
  SessionHeld held(s);
  return s->dirCount;
}
int ScanSessionGetDetectionCount(ScanSession* s) {
  SessionHeld held(s);
  return s->detectionCount;
}
uint64_t ScanSessionGetBytes(ScanSession* s) {
  // The lock also keeps a 64-bit count from being read half updated on a 32-bit processor.
  SessionHeld held(s);
  return s->bytes;
}
void ScanSessionGetCurrentFile(ScanSession* s, WCHAR* out, int units) {
  SessionHeld held(s);
  if (out && units > 0) SessionCopyText(out, units, s->currentFile);
}
void ScanSessionGetDetectionName(ScanSession* s, WCHAR* out, int units) {
  SessionHeld held(s);
  if (out && units > 0) SessionCopyText(out, units, s->detectionName);
}

int ScanSessionGetDatVersion(ScanSession* s, QnvVersion* out) {
  if (!s->adapter || !out) return -1;
  return s->qnv.QnvGetDataVersion(s->adapter, out) == 0 ? 0 : -1;
}
int ScanSessionGetEngineVersion(ScanSession* s, QnvVersion* out) {
  if (!s->adapter || !out) return -1;
  return s->qnv.QnvGetEngineVersion(s->adapter, out) == 0 ? 0 : -1;
}

void LoadScanExclusions(ScanSession* s, SettingsTextLookup lookup, void* user) {
  // The buffer is allocated once and reused by later loads. If that fails, the count becomes 0 and
  // scans run without exclusions.
  if (!s->exclusions) {
    s->exclusions = static_cast<WCHAR(*)[kSessionPathUnits]>(
        s->api->CmnAlloc(sizeof(WCHAR) * kSessionPathUnits * kSessionMaxExclusions));
    if (!s->exclusions) {
      SessionHeld held(s);
      s->exclusionCount = 0;
      return;
    }
  }
  WCHAR(*list)[kSessionPathUnits] = s->exclusions;
  int count = 0;
  for (int i = 0; i < kSessionMaxExclusions; ++i) {
    char key[48];
    snprintf(key, sizeof key, "%s%d", kExclusionKey, i);
    char value[kExclusionValueBytes];
    // Set anew for each key, because the lookup receives it by pointer and may change it.
    int length = (int)sizeof value;
    bool found = s->api->CmnGetEngineEnv(key, value, (int)sizeof value) != nullptr;
    if (!found && lookup) found = lookup(user, key, value, &length) == 0;
    if (!found) continue;
    value[sizeof value - 1] = 0;
    // Twice the path limit, so that a value that is too long shows up in the length test below.
    WCHAR wide[kSessionPathUnits * 2];
    if (!s->api->CmnUtf8ToWide(wide, value, kSessionPathUnits * 2)) continue;
    // An exclusion that does not fit could only ever match a path no scan reports.
    if (SessionFittingLength(wide, kSessionPathUnits) <= 0) continue;
    // Gaps in the keys are closed: with only keys 0 and 5 set, their paths become entries 0 and 1.
    SessionCopyText(list[count++], kSessionPathUnits, wide);
  }
  SessionHeld held(s);
  s->exclusionCount = count;
}

int ScanSessionStart(ScanSession* s, int depthLimit) {
  if (!s->adapter) {
    s->api->CmnReportError(s->report, 0, (int)s->api->CmnGetLastError(), "Failed to start scan");
    SessionHeld held(s);
    s->status = kScanNoEngine;
    return -1;
  }
  s->qnv.QnvSetFileCallback(s->adapter, OnScanFile, s);
  s->qnv.QnvSetDirCallback(s->adapter, OnScanDirectory, s);
  s->qnv.QnvSetErrorCallback(s->adapter, OnScanError, s);
  s->qnv.QnvSetDetectionCallback(s->adapter, OnInfectedFile, s);
  int kind;
  {
    SessionHeld held(s);
    s->status = 0;
    s->fileCount = s->dirCount = 0;
    s->bytes = 0;
    s->currentFile[0] = s->currentDir[0] = 0;
    s->detectionCount = 0;
    // Copied under the lock, because the engine run below must not hold it: the call-backs take it
    // themselves.
    kind = s->scanKind;
  }
  const int r = kind == 1 ? s->qnv.QnvRunScanAll(s->adapter, depthLimit)
                : s->path[0] ? s->qnv.QnvRunScanPath(s->adapter, s->path, depthLimit)
                             : KRT_RESULT_ERROR;
  int status, rc;
  if (r == KRT_RESULT_ABORT) {
    status = kScanStopped;
    // The engine gives the same abort for a requested stop and a low battery, so the status does
    // not tell them apart.
    rc = -1;
  } else if (r == KRT_RESULT_CLEAN || (r == KRT_RESULT_SKIP && kind == 1)) {
    // A skip counts as completed for a device scan only; a path scan that ends in a skip is
    // reported as failed.
    status = kScanCompleted;
    rc = 0;
  } else {
    s->api->CmnReportError(s->report, 0, (int)s->api->CmnGetLastError(), "ODScanDevice() failed");
    status = kScanWalkFailed;
    rc = -1;
  }
  SessionHeld held(s);
  // Stays 0 while the engine runs, so a reader polling the status sees a final value only after
  // the last call-back.
  s->status = status;
  return rc;
}
