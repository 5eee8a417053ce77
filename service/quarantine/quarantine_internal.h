// Records of the quarantine store and the helpers its files share: the common library
// table, the process-wide item lock, and item-file reading and trailer writing.
#pragma once
#include <atomic>

#include "quarantine/quarantine_item.h"
#include "quarantine/quarantine_store.h"

struct QuarantineItem {
  int result;
  int status;
  int extraValue;
  uint32_t dataSize;
  CmnTimeRecord time;
  QuarantineItem* next;
  QuarantineStore* owner;  // null once the item left its store's list
  uint32_t attributes;
  WCHAR* originalPath;
  WCHAR* engineVersion;
  WCHAR* datVersion;
  WCHAR* detectionName;
  WCHAR* extraText1;
  WCHAR* extraText2;
  WCHAR* itemFilePath;
  char hostName[kQuarantineReadTextMax + 1];  // kept so a rewrite writes it again
  int pathCut;  // the stored original path is shorter than the real one
  std::atomic<int> refs;
};

struct QuarantineStore {
  char tag[8];
  CRITICAL_SECTION lock;
  WCHAR folder[CMN_PATH_MAX];
  int loaded;
  QuarantineItem* head;
  QuarantineCallback callback;
  void* user;
  std::atomic<int> refs;  // the creator's, plus one per setter in flight
};

// The common library the store uses: the table set with QuarantineSetCommonApi, else one
// bound on first use. Null when neither is available.
const CmnApi* QuarantineCommon();

// Guards the fields of every item and every read-modify-write of an item file.
CRITICAL_SECTION* QuarantineItemLock();

// A new record with empty texts and one reference, or null.
QuarantineItem* QuarantineItemNew(const CmnApi* api);
// Replaces a text; a null text leaves it. false when memory runs out.
bool QuarantineItemSetText(const CmnApi* api, WCHAR** field, const WCHAR* text);
void QuarantineStoreRelease(QuarantineStore* store);

// Writes the item's trailer at the current position of file (which must be dataSize),
// truncates after it and flushes. Item lock held. 0 or -1.
int QuarantineWriteTrailer(const CmnApi* api, QuarantineItem* item, CmnFileHandle file);
// Whether the open item file has the trailer magic at dataSize; the position is kept.
bool QuarantineFileHasTrailer(const CmnApi* api, CmnFileHandle file, uint32_t dataSize);
// Flushes a file opened through the common library.
bool QuarantineFlush(CmnFileHandle file);
