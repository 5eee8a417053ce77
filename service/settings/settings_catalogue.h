// The service's settings catalogue: the shipped defaults file and the user file, read and
// written by option id under one lock. Every change is saved at once; a save that fails is
// reported and the user settings go back to what the file holds.
#pragma once
#include "oqnz_common.h"

class SettingsCatalogue {
 public:
  // api stays bound for the catalogue's life.
  explicit SettingsCatalogue(const CmnApi* api);
  ~SettingsCatalogue();
  SettingsCatalogue(const SettingsCatalogue&) = delete;
  SettingsCatalogue& operator=(const SettingsCatalogue&) = delete;

  // Loads the defaults (must load, seal checked) and the user file "%work%\oqnzapp.cfg"
  // (missing or damaged: starts empty). 0 or -1.
  int Open(const WCHAR* defaultsPath);

  // 0 on success, -1 otherwise (unknown id, missing key, refused value, failed save).
  int GetInt(int id, int* value);
  int SetInt(int id, int value);
  int GetBool(int id, int* value);
  int SetBool(int id, int value);
  int GetTime(int id, CmnTimeRecord* value);
  int SetTime(int id, const CmnTimeRecord* value);

  // Keys outside the catalogue's ids, for the engine controller. The user file only; a set
  // stays in memory until the next save. 0 or -1.
  int GetUserIntKey(const char* key, int* value);
  int SetUserIntKeyUnsaved(const char* key, int value);
  // A text value, from the user file, else the defaults; *length in: buffer bytes, out: the
  // value's length. 0 or -1.
  int GetTextKey(const char* key, char* buffer, int* length);

 private:
  int GetIntKey(const char* key, int* value);  // user first, then defaults; lock held
  int SaveOrRevert();                          // lock held
  void ReloadUser();                           // lock held

  const CmnApi* api_;
  CmnSettings* defaults_ = nullptr;
  CmnSettings* user_ = nullptr;
  WCHAR userPath_[CMN_PATH_MAX] = {0};
  CRITICAL_SECTION lock_;
};
