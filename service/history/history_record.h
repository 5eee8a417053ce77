// One history entry in memory: the record head as fields and two owned texts.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "oqnz_common.h"

enum HistoryCategory {
  kHistoryCategoryDetection = 0,
  kHistoryCategoryScan = 1,
  kHistoryCategoryUpdate = 2,
  kHistoryCategoryOnAccess = 3,
  kHistoryCategoryMessageScanning = 4,
};

enum HistorySeverity {
  kHistorySeverityFault = 0,     // on-access filter faults, update results naming no cause
  kHistorySeverityWarning = 1,   // detections, cancellations, failures
  kHistorySeverityRoutine = 2,   // scans and updates started or completed, switches changed
};

// Code 0 marks an empty record and ends a newest-first walk. Update results (12 to 28, 38,
// 43, 44, 46 to 49, 52, 53) are named by the update manager.
enum HistoryEventCode {
  kHistoryEventNone = 0,
  kHistoryDetectionNoAction = 1,
  kHistoryDetectionCleaned = 2,
  kHistoryDetectionDeleted = 3,
  kHistoryCleanFailed = 4,
  kHistoryDeleteFailed = 5,
  kHistoryDeviceScanStarted = 6,
  kHistoryDeviceScanCompleted = 7,
  kHistoryDeviceScanCancelled = 8,
  kHistoryDeviceScanFailed = 9,
  kHistoryDeviceScanNoEngine = 10,
  kHistoryUpdateStarted = 11,
  kHistoryCardInserted = 29,
  kHistoryDetectionQuarantined = 30,
  kHistoryQuarantineFailed = 31,
  kHistoryOnAccessDenied = 32,
  kHistoryOnAccessException = 33,
  kHistoryOnAccessStatus0 = 34,
  kHistoryOnAccessLoadFailed = 35,
  kHistoryOnAccessStatusOther = 36,
  kHistoryOnAccessEventsLost = 37,
  kHistoryOnAccessSwitchedOn = 39,
  kHistoryOnAccessSwitchedOff = 40,
  kHistoryMessageScanningOn = 41,
  kHistoryMessageScanningOff = 42,
  kHistoryTooLargeToQuarantine = 50,
  kHistoryQuarantinedDeleteFailed = 51,
};

class HistoryRecord {
 public:
  HistoryRecord();
  ~HistoryRecord();
  HistoryRecord(const HistoryRecord&) = delete;
  HistoryRecord& operator=(const HistoryRecord&) = delete;

  // Copy the text into buffer, cut to size units with the terminator. 0, or 3 when size is 0
  // (nothing written).
  int GetText1(WCHAR* buffer, size_t size) const { return CopyOut(text1_, buffer, size); }
  int GetText2(WCHAR* buffer, size_t size) const { return CopyOut(text2_, buffer, size); }
  // Replace a text with an owned copy of at most maxUnits units (null = empty). 0, or -1
  // without memory (the text is then empty).
  int SetText1(const WCHAR* text, size_t maxUnits = SIZE_MAX) { return Replace(&text1_, &length1_, text, maxUnits); }
  int SetText2(const WCHAR* text, size_t maxUnits = SIZE_MAX) { return Replace(&text2_, &length2_, text, maxUnits); }
  // Head and both texts. 0, or -1 without memory.
  int Copy(const HistoryRecord& from);

  const WCHAR* text1() const { return text1_ ? text1_ : u""; }
  const WCHAR* text2() const { return text2_ ? text2_ : u""; }
  size_t length1() const { return length1_; }
  size_t length2() const { return length2_; }

  CmnTimeRecord time{};
  int32_t category = 0;
  int32_t severity = kHistorySeverityRoutine;
  int32_t code = kHistoryEventNone;

 private:
  static int CopyOut(const WCHAR* text, WCHAR* buffer, size_t size);
  static int Replace(WCHAR** text, size_t* length, const WCHAR* from, size_t maxUnits);
  WCHAR* text1_ = nullptr;
  WCHAR* text2_ = nullptr;
  size_t length1_ = 0;
  size_t length2_ = 0;
};
