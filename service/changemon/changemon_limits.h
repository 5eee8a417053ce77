// Fixed values of the change monitor, its recent-path list and the network tracker.
#pragma once
#include <stdint.h>

#include "qnzplat/platform.h"

// Paths of the recent list: up to 260 units and the terminator.
constexpr int kRecentPathUnits = 261;
constexpr int kRecentListStartCapacity = 4;
constexpr int kRecentListGrowth = 4;
// The list never grows past this many entries (the service adds a few at a time).
constexpr int kRecentListMaxEntries = 4096;
// An ignored path is dropped this long after it was added (or when stamped in the future).
constexpr int64_t kRecentPathLifetimeMs = 30000;

// The quarantine store writes a restore into "<prefix>XXXX.TMP" beside the destination and
// renames it into place; the monitor ignores every such name in that folder.
constexpr const WCHAR* kRestoreTempPrefix = u"QR";
constexpr const WCHAR* kRestoreTempSuffix = u".TMP";

// Notification masks of the monitor's registration.
constexpr uint32_t kMaskRemovals = 0x40 | 0x80;          // media removed, drive removed
constexpr uint32_t kMaskInsertions = 0x20 | 0x100;       // media inserted, drive added
constexpr uint32_t kMaskFileChanges = 0x2000 | 0x2 | 0x1;  // update, create, rename

// The registry mark an update leaves for the after-update scan: "IA" + "szUpdateCompleted".
constexpr const WCHAR* kUpdateCompletedPrefix = u"IA";
constexpr const WCHAR* kUpdateCompletedName = u"szUpdateCompleted";
constexpr int kUpdateCompletedBytes = 8;

// The value fOnAccessEnable takes while file-change scanning is on.
constexpr int kOnAccessEnabledValue = 2;

// History entry of an inserted card: category scan, routine severity.
constexpr int kCardHistoryCategory = 1;
constexpr int kCardHistorySeverity = 2;
constexpr int kCardHistoryCode = 29;

// The radio check: the telephony version asked for and a bound on the line devices tried.
constexpr uint32_t kRadioApiVersion = 0x20000;
constexpr uint32_t kRadioMaxLines = 64;

// Answers of the monitor's operations (those of the scheduler).
enum ChangeMonitorAnswer { kMonOk = 0, kMonInvalid = 3, kMonNoMemory = 5, kMonNoRegistration = 6, kMonSaveFailed = 10 };
