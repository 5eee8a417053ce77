// The action on an infected file by the scan's action mode: report, delete, quarantine then
// delete, clean, or clean keeping a quarantine copy. A quarantine copy that was wanted but
// not made stops the action: the file stays and the result says so.
#include "session/session_internal.h"

#include <stdio.h>

#include "quarantine/quarantine_store.h"

namespace {

// The scan's action setting is turned into one action result, which is then reported and returned.
// ApplyInfectedFileAction copies the setting under the session lock and does the file work without
// it. The quarantine paths run in a fixed order: make the copy, change the file, then let
// FinishQuarantineAction settle copy and outcome together. One context passes through these steps,
// and a reference still in it at the end is released by the entry point.
struct QuarantineContext {
  int copyWanted;
  QuarantineItem* item;  // one reference held while the action runs
};

// Hook code of an ActionResult for the report hooks.
int ReportCode(int result) {
  // The position is the result value: 2 gives 2, 3 gives 1, and 0 and 7 both give 6. Renumbering
  // the results means reordering this table.
  static const int kCodes[] = {6, 0, 2, 1, 3, 4, 5, 6, 5, 5};
  return result >= 0 && result < (int)(sizeof kCodes / sizeof kCodes[0]) ? kCodes[result] : 3;
}

// Reads the directory entry without opening the file. A file that is not found counts as 0 bytes,
// so it passes the size limit and the outcome is left to QuarantineAddFile.
int64_t FileSize(const WCHAR* path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path, &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1 and
  // low 0 give 4294967296.
  return ((int64_t)data.nFileSizeHigh << 32) | (int64_t)data.nFileSizeLow;
}

// The data form pads the third number to four digits: 5, 3, 42 becomes "5.3.0042", otherwise
// "5.3.42". units counts the terminator and must be at least 1.
void FormatVersion(WCHAR* out, int units, const QnvVersion& v, bool data) {
  char text[32];
  if (data)
    snprintf(text, sizeof text, "%d.%d.%04d", (int)v.major, (int)v.minor, (int)v.reserved2);
  else
    snprintf(text, sizeof text, "%d.%d.%d", (int)v.major, (int)v.minor, (int)v.reserved2);
  int i = 0;
  for (; text[i] && i < units - 1; ++i) out[i] = (WCHAR)(unsigned char)text[i];
  out[i] = 0;
}

// kResultQuarantined here means the caller may go on to change the file; it is also the answer
// when no copy was wanted.
int QuarantineInfectedFile(ScanSession* s, QuarantineContext* q, const WCHAR* path, const WCHAR* name) {
  int limitKB;
  {
    SessionHeld held(s);
    limitKB = s->quarantineLimitKB;
  }
  if (limitKB < 0) limitKB = kDefaultQuarantineSizeLimitKB;
  // A limit of 2048 KB admits exactly 2097152 bytes and refuses one more. The 64-bit product keeps
  // large limits from overflowing.
  if (q->copyWanted && FileSize(path) > (int64_t)limitKB * 1024) return kResultTooLarge;
  if (!q->copyWanted || q->item) return kResultQuarantined;
  if (!s->store) return kResultQuarantineFailed;
  q->item = QuarantineAddFile(s->store, path, name, kQuarantineStatusInfected);
  if (!q->item) return kResultQuarantineFailed;
  QnvVersion v;
  WCHAR text[20];
  // The version texts are extras: when one cannot be read, the copy stays without it and still
  // counts.
  if (ScanSessionGetDatVersion(s, &v) == 0) {
    FormatVersion(text, 20, v, true);
    QuarantineItemSetDatVersion(q->item, text);
  }
  if (ScanSessionGetEngineVersion(s, &v) == 0) {
    FormatVersion(text, 20, v, false);
    QuarantineItemSetEngineVersion(q->item, text);
  }
  return kResultQuarantined;
}

int FinishQuarantineAction(ScanSession* s, QuarantineContext* q, int value) {
  if (!q->copyWanted) return value;
  if (value == kResultDeleteFailed && q->item) {
    // The original is still there: its copy would only be a second one.
    QuarantineRemoveItem(s->store, q->item);
    QuarantineItemRelease(q->item);
    // Null keeps the entry point from releasing the item again and skips the result update below.
    q->item = nullptr;
    value = kResultCopyRemoved;
  }
  // The item records what really happened, cleaned or deleted, before the caller's answer becomes
  // kResultQuarantined.
  if (q->item) QuarantineItemSetResult(q->item, value);
  // Only a copy that exists makes the outcome "quarantined".
  if (q->item && (value == kResultCleaned || value == kResultDeleted)) return kResultQuarantined;
  return value;
}

int DeleteResult(ScanSession* s, QnvSession* adapter) {
  return s->qnv.QnvDeleteObject(adapter) == KRT_RESULT_ERROR ? kResultDeleteFailed : kResultDeleted;
}

int CleanOrQuarantineFile(ScanSession* s, QnvSession* adapter, QuarantineContext* q, const WCHAR* path,
                          const WCHAR* name, int caps) {
  const int copied = QuarantineInfectedFile(s, q, path, name);
  if (copied != kResultQuarantined) return copied;  // no copy, no change to the file
  int value;
  // A successful clean call counts as cleaned for caps 1 and as deleted for caps 2. Other caps
  // skip it and go straight to the delete.
  if ((caps == 1 || caps == 2) && s->qnv.QnvCleanObject(adapter) != KRT_RESULT_ERROR) {
    value = caps == 1 ? kResultCleaned : kResultDeleted;
  } else {
    value = DeleteResult(s, adapter);
    if (value == kResultDeleteFailed && caps == 1) value = kResultCleanFailed;
  }
  return FinishQuarantineAction(s, q, value);
}

}  // namespace

int ApplyInfectedFileAction(ScanSession* s, QnvSession* adapter, const WCHAR* path, const WCHAR* name) {
  int action, caps;
  {
    // Both values are read under one hold so they belong together. It ends before the file work,
    // where QuarantineInfectedFile takes the lock itself.
    SessionHeld held(s);
    action = s->action;
    caps = s->actionCaps;
  }
  QuarantineContext q = {0, nullptr};
  int result = kResultNoAction;
  switch (action) {
    case kActionNone:
      break;
    case kActionReport:
      result = kResultReported;
      break;
    case kActionDelete:
      result = path ? DeleteResult(s, adapter) : kResultDeleteFailed;
      break;
    case kActionQuarantineDelete:
      q.copyWanted = 1;
      if (!path) {
        result = kResultQuarantineFailed;
        break;
      }
      result = QuarantineInfectedFile(s, &q, path, name);
      // The delete runs only once the copy exists.
      if (result == kResultQuarantined) result = FinishQuarantineAction(s, &q, DeleteResult(s, adapter));
      break;
    case kActionClean:
      result = path && s->qnv.QnvCleanObject(adapter) != KRT_RESULT_ERROR ? kResultCleaned : kResultCleanFailed;
      break;
    case kActionCleanKeepCopy:
      q.copyWanted = 1;
      result = path ? CleanOrQuarantineFile(s, adapter, &q, path, name, caps) : kResultQuarantineFailed;
      break;
    default:
      break;
  }
  if (q.item) QuarantineItemRelease(q.item);
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units.
  char path8[kSessionPathUnits * 3], name8[kSessionNameUnits * 3];
  s->api->CmnWideToUtf8(path8, path ? path : u"", (int)sizeof path8);
  s->api->CmnWideToUtf8(name8, name, (int)sizeof name8);
  s->api->CmnReportAction(s->report, path8, name8, ReportCode(result));
  return result;
}
