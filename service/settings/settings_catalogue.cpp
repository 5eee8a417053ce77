// The settings catalogue: accessors by id over the defaults and user stores, one lock
// across every read and across each change with its save.
#include "settings/settings_catalogue.h"

#include <string.h>

#include "settings/setting_ids.h"
#include "settings/settings_limits.h"
#include "util/held_lock.h"

namespace {

// Reads by id try the user store first and then the defaults, while writes touch the user store
// alone. Open has to succeed first: until both stores exist, the reads and writes answer -1.
// Public methods take the lock and the private helpers rely on it being held. Setters by id change
// memory, then save through SaveOrRevert, which reloads the file if the save fails.
const WCHAR kUserFile[] = u"%work%\\oqnzapp.cfg";

}  // namespace

SettingsCatalogue::SettingsCatalogue(const CmnApi* api) : api_(api) { InitializeCriticalSection(&lock_); }

SettingsCatalogue::~SettingsCatalogue() {
  if (api_) {
    if (user_) api_->CmnSettingsDestroy(user_);
    if (defaults_) api_->CmnSettingsDestroy(defaults_);
  }
  DeleteCriticalSection(&lock_);
}

int SettingsCatalogue::Open(const WCHAR* defaultsPath) {
  HeldLock held(&lock_);
  // A loaded defaults store marks the catalogue as open, so a second Open fails and leaves the
  // stores alone.
  if (!api_ || !defaultsPath || defaults_) return -1;
  if (!api_->CmnExpandPath(kUserFile, userPath_, CMN_PATH_MAX) || !userPath_[0]) return -1;
  defaults_ = api_->CmnSettingsCreate();
  if (!defaults_) return -1;
  if (api_->CmnSettingsLoad(defaults_, defaultsPath) != 0) {
    api_->CmnSettingsDestroy(defaults_);
    // Null keeps the destructor from destroying the store twice and lets Open be tried again.
    defaults_ = nullptr;
    return -1;
  }
  ReloadUser();
  return user_ ? 0 : -1;
}

// Replaces the whole store, so values set by SetUserIntKeyUnsaved and not yet saved are lost too.
// If no new store can be made, user_ stays null and later calls answer -1.
void SettingsCatalogue::ReloadUser() {
  if (user_) api_->CmnSettingsDestroy(user_);
  user_ = api_->CmnSettingsCreate();
  // A missing file, or one whose seal fails, leaves the store empty.
  if (user_) api_->CmnSettingsLoad(user_, userPath_);
}

// With 20 in the file, a SetInt of 30 whose save fails answers -1, and the next read gives 20
// again.
int SettingsCatalogue::SaveOrRevert() {
  if (api_->CmnSettingsSave(user_, userPath_) == 0) return 0;
  // The file still holds the previous settings: memory follows it.
  ReloadUser();
  return -1;
}

int SettingsCatalogue::GetIntKey(const char* key, int* value) {
  if (!key || !value || !user_ || !defaults_) return -1;
  if (api_->CmnSettingsGetInt(user_, key, value) == 0) return 0;
  return api_->CmnSettingsGetInt(defaults_, key, value) == 0 ? 0 : -1;
}

int SettingsCatalogue::GetInt(int id, int* value) {
  const char* key = IntSettingKey(id);
  if (!key || !value) return -1;
  HeldLock held(&lock_);
  if (!user_ || !defaults_) return -1;
  // A negative threshold counts as absent: user -1 with default 30 gives 30, and two negatives
  // give 20. Once the stores exist, this id always gets a value.
  if (id == kIntPowerThreshold) {
    int v;
    if (api_->CmnSettingsGetInt(user_, key, &v) == 0 && v >= 0) {
      *value = v;
    } else if (api_->CmnSettingsGetInt(defaults_, key, &v) == 0 && v >= 0) {
      *value = v;
    } else {
      *value = kDefaultPowerThreshold;
    }
    return 0;
  }
  return GetIntKey(key, value);
}

int SettingsCatalogue::SetInt(int id, int value) {
  const char* key = IntSettingKey(id);
  if (!key) return -1;
  HeldLock held(&lock_);
  if (!user_) return -1;
  if (api_->CmnSettingsSetInt(user_, key, value) != 0) return -1;
  return SaveOrRevert();
}

int SettingsCatalogue::GetBool(int id, int* value) {
  const char* key = BoolSettingKey(id);
  if (!key || !value) return -1;
  HeldLock held(&lock_);
  return GetIntKey(key, value);
}

int SettingsCatalogue::SetBool(int id, int value) {
  const char* key = BoolSettingKey(id);
  // Flags are stored as integers, so anything but 0 and 1 is refused before the store is touched.
  if (!key || (value != 0 && value != 1)) return -1;
  HeldLock held(&lock_);
  if (!user_) return -1;
  if (api_->CmnSettingsSetInt(user_, key, value) != 0) return -1;
  return SaveOrRevert();
}

int SettingsCatalogue::GetTime(int id, CmnTimeRecord* value) {
  const char* key = TimeSettingKey(id);
  if (!key || !value) return -1;
  HeldLock held(&lock_);
  if (!user_ || !defaults_) return -1;
  char text[kSettingsTimeTextUnits];
  int length = (int)sizeof text;
  if (api_->CmnSettingsGetString(user_, key, text, &length) != 0) {
    // The first lookup may have changed length, so the buffer size is set again.
    length = (int)sizeof text;
    if (api_->CmnSettingsGetString(defaults_, key, text, &length) != 0) return -1;
  }
  // Parsing into a local leaves the caller's record untouched on failure. A user text that is
  // found but does not parse answers -1 without trying the defaults.
  CmnTimeRecord parsed;
  if (api_->CmnParseDateTime(&parsed, text) != 0) return -1;
  *value = parsed;
  return 0;
}

int SettingsCatalogue::SetTime(int id, const CmnTimeRecord* value) {
  const char* key = TimeSettingKey(id);
  if (!key || !value) return -1;  // other ids store nothing, and say so
  // The spare bytes let a text too long for GetTime's buffer show its length, so it is refused
  // below: 19 characters pass, 20 do not.
  char text[kSettingsTimeTextUnits + 8];
  if (api_->CmnFormatDateTime(text, (int)sizeof text, value) != 0) return -1;
  int length = (int)strnlen(text, sizeof text);
  if (length == 0 || length >= kSettingsTimeTextUnits) return -1;
  HeldLock held(&lock_);
  if (!user_) return -1;
  if (api_->CmnSettingsSetString(user_, key, text, length) != 0) return -1;
  return SaveOrRevert();
}

// Does not fall back on the defaults, unlike GetInt.
int SettingsCatalogue::GetUserIntKey(const char* key, int* value) {
  if (!key || !value) return -1;
  HeldLock held(&lock_);
  if (!user_) return -1;
  return api_->CmnSettingsGetInt(user_, key, value) == 0 ? 0 : -1;
}

// The value reaches the file with the next successful save by any setter.
int SettingsCatalogue::SetUserIntKeyUnsaved(const char* key, int value) {
  if (!key) return -1;
  HeldLock held(&lock_);
  if (!user_) return -1;
  return api_->CmnSettingsSetInt(user_, key, value) == 0 ? 0 : -1;
}

int SettingsCatalogue::GetTextKey(const char* key, char* buffer, int* length) {
  if (!key || !buffer || !length || *length <= 0) return -1;
  // Kept because the user lookup may overwrite *length before the defaults are tried.
  const int size = *length;
  HeldLock held(&lock_);
  if (!user_ || !defaults_) return -1;
  if (api_->CmnSettingsGetString(user_, key, buffer, length) == 0) return 0;
  *length = size;
  return api_->CmnSettingsGetString(defaults_, key, buffer, length) == 0 ? 0 : -1;
}
