// The settings store: an ordered list of integer and text items with a validation table.
#include "cmn_internal.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

// Keeps named settings in a singly linked list in the order they were added, each item holding
// either an int or a text. The first cell is allocated together with the store and lives as long
// as it does; a null key there means the list is empty, so code follows store->first without a
// null test. The setters check the key, the length of the written line and, for ints, a range
// table before they touch the list. Callers walk the items with CmnSettingsFirst and then
// CmnSettingsNext, and must not hold items or iterators across a clear or destroy.
struct CmnSettingsItem {
  char* key;  // null in the empty first cell
  // Fixed when the key is added: neither setter turns an int item into a text item or back.
  int isInt;
  int32_t number;
  char* text;
  CmnSettingsItem* next;
};

struct CmnSettings {
  CmnSettingsItem* first;
  // Kept exactly as given to CmnSettingsSetSeal; changing or clearing items does not update it.
  uint32_t seal;
};

namespace {

struct CmnIntRange {
  const char* key;
  int64_t min, max;
};
const CmnIntRange kCmnIntRanges[] = {
    {"PowerThreshold", 0, 100},
    {"LogHistorySize", 1, 1000},
    {"nUpdateTimeout", 1, INT32_MAX},
    {"ASCI", 1, INT32_MAX},
    {"BatteryCheckInterval", 1, INT32_MAX},
    {"SchedScanDelta", 0, INT32_MAX},
    {"SchedUpdateDelta", 0, INT32_MAX},
    {"WakeupDelay", 0, INT32_MAX},
    {"IpUpDelay", 0, INT32_MAX},
    {"ScanAfterUpdate", 0, 1},
    {"PeriodicScanEnabled", 0, 1},
    {"PeriodicUpdateEnabled", 0, 1},
    {"MediaInsertionScanEnabled", 0, 1},
    {"PostSyncScanEnabled", 0, 1},
    {"NetProbeEnabled", 0, 1},
};

// Fixed parts of an item line: `    <data type="` + `" value="` + `"/>`.
const size_t kItemLineFixed = 16 + 9 + 3;

bool Accepted(const char* key, int value) {
  // Both ends of a range are included: PowerThreshold takes 100 and refuses 101.
  for (const CmnIntRange& r : kCmnIntRanges)
    if (strcmp(r.key, key) == 0) return value >= r.min && value <= r.max;
  return true;
}

// Quotes and line ends would break the line on the next load.
bool Writable(const char* text, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (text[i] == '"' || text[i] == '\r' || text[i] == '\n' || text[i] == 0) return false;
  return true;
}

// Ignores letter case, so "wakeupdelay" reaches an item stored as "WakeupDelay", and that item
// keeps its first spelling.
CmnSettingsItem* Find(CmnSettings* store, const char* key) {
  for (CmnSettingsItem* it = store->first; it; it = it->next)
    if (it->key && strcasecmp(it->key, key) == 0) return it;
  return nullptr;
}

// The cell a new key goes into: the empty first cell, or a new one at the end.
CmnSettingsItem* NewCell(CmnSettings* store, const char* key) {
  // Copied before the list is touched, so a failed allocation here or below leaves the list as it
  // was.
  char* copy = CmnStrDup(key);
  if (!copy) return nullptr;
  CmnSettingsItem* cell = store->first;
  if (cell->key) {
    // Only the key is filled in here, so the null next and text of a fresh cell depend on CmnAlloc
    // returning zeroed memory.
    CmnSettingsItem* fresh = static_cast<CmnSettingsItem*>(CmnAlloc(sizeof(CmnSettingsItem)));
    if (!fresh) {
      CmnFree(copy);
      return nullptr;
    }
    while (cell->next) cell = cell->next;
    cell->next = fresh;
    cell = fresh;
  }
  cell->key = copy;
  return cell;
}

void FreeItems(CmnSettingsItem* it) {
  while (it) {
    CmnSettingsItem* next = it->next;
    CmnFree(it->key);
    CmnFree(it->text);
    CmnFree(it);
    it = next;
  }
}

}  // namespace

// Removes every item, leaving the empty first cell.
void CmnSettingsClear(CmnSettings* store) {
  CmnSettingsItem* first = store->first;
  FreeItems(first->next);
  CmnFree(first->key);
  CmnFree(first->text);
  // Zeroing the cell in place keeps store->first valid and marks the list empty through its null
  // key.
  memset(first, 0, sizeof(*first));
}

CmnSettings* CmnSettingsCreate(void) {
  CmnSettings* store = static_cast<CmnSettings*>(CmnAlloc(sizeof(CmnSettings)));
  if (!store) return nullptr;
  store->first = static_cast<CmnSettingsItem*>(CmnAlloc(sizeof(CmnSettingsItem)));
  if (!store->first) {
    CmnFree(store);
    return nullptr;
  }
  return store;
}

int CmnSettingsDestroy(CmnSettings* store) {
  if (!store) return 0;
  FreeItems(store->first);
  CmnFree(store);
  return 0;
}

uint32_t CmnSettingsGetChecksum(CmnSettings* store) { return store ? store->seal : 0; }

void CmnSettingsSetSeal(CmnSettings* store, uint32_t seal) { store->seal = seal; }

int CmnSettingsGetInt(CmnSettings* store, const char* key, int* value) {
  if (!store || !key || !value) return -1;
  CmnSettingsItem* it = Find(store, key);
  if (!it || !it->isInt) return -1;
  *value = it->number;
  return 0;
}

int CmnSettingsGetString(CmnSettings* store, const char* key, char* buffer, int* length) {
  if (!store || !key || !buffer || !length) return -1;
  CmnSettingsItem* it = Find(store, key);
  if (!it || it->isInt || !it->text) return -1;
  size_t len = strlen(it->text);
  // On entry *length is the size of the buffer, on success the length of the text: "abc" needs at
  // least 4 and sets 3. A refused call changes neither.
  if (*length < 0 || len >= (size_t)*length) return -1;
  memcpy(buffer, it->text, len + 1);
  *length = (int)len;
  return 0;
}

int CmnSettingsSetInt(CmnSettings* store, const char* key, int value) {
  if (!store || !key) return -1;
  size_t keyLen = strlen(key);
  char digits[16];
  int n = snprintf(digits, sizeof(digits), "%d", value);
  // Key WakeupDelay with value 300 makes a line of 28 + 11 + 3 = 42 characters, which is held
  // against the line limit.
  if (!Writable(key, keyLen) || kItemLineFixed + keyLen + (size_t)n > CMN_SETTINGS_ITEM_LINE_MAX) return -1;
  if (!Accepted(key, value)) return -1;
  CmnSettingsItem* it = Find(store, key);
  if (it) {
    if (!it->isInt) return -1;
    it->number = value;
    return 0;
  }
  it = NewCell(store, key);
  if (!it) return -1;
  it->isInt = 1;
  it->number = value;
  return 0;
}

int CmnSettingsSetString(CmnSettings* store, const char* key, const char* text, int length) {
  if (!store || !key || !text || length <= 0) return -1;
  // Never read past the text's own end.
  size_t len = strnlen(text, (size_t)length);
  size_t keyLen = strlen(key);
  if (!Writable(key, keyLen) || !Writable(text, len) || kItemLineFixed + keyLen + len > CMN_SETTINGS_ITEM_LINE_MAX)
    return -1;
  CmnSettingsItem* it = Find(store, key);
  if (it && it->isInt) return -1;
  // Made before NewCell, so a failed allocation never leaves a key without its text, and before
  // the old text is freed, so the caller may pass a pointer into that old text.
  char* copy = CmnAllocChars(len);
  if (!copy) return -1;
  memcpy(copy, text, len);
  if (!it) {
    it = NewCell(store, key);
    if (!it) {
      CmnFree(copy);
      return -1;
    }
  }
  CmnFree(it->text);
  it->text = copy;
  it->isInt = 0;
  return 0;
}

CmnSettingsItem* CmnSettingsFirst(CmnSettings* store, CmnSettingsItem** iterator) {
  if (!store || !store->first->key) {
    if (iterator) *iterator = nullptr;
    return nullptr;
  }
  // The iterator already points to the cell after the one handed out; null means the walk is over.
  if (iterator) *iterator = store->first->next;
  return store->first;
}

CmnSettingsItem* CmnSettingsNext(CmnSettings*, CmnSettingsItem** iterator) {
  if (!iterator || !*iterator) return nullptr;
  CmnSettingsItem* it = *iterator;
  *iterator = it->next;
  return it;
}

const char* CmnSettingsItemKey(CmnSettingsItem* item) { return item ? item->key : nullptr; }

int CmnSettingsItemIsInt(CmnSettingsItem* item) { return item && item->isInt; }

// Hands out a new allocation for ints and texts alike, which the caller must free.
char* CmnSettingsItemValueText(CmnSettingsItem* item) {
  if (!item || !item->key) return nullptr;
  if (item->isInt) {
    char digits[16];
    snprintf(digits, sizeof(digits), "%d", (int)item->number);
    return CmnStrDup(digits);
  }
  return item->text ? CmnStrDup(item->text) : nullptr;
}
