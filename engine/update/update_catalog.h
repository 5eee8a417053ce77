// The update catalog: its INI content, the choice of the section for the installed
// versions (or "full"), and the package file names it lists.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"
#include "update/update_limits.h"

struct EngineStream;
struct IniStore;

// What the chosen section says. The texts point into the store.
struct CatalogSelection {
  char section[UPD_CATALOG_SECTION_MAX + 1];
  const char* filePath;
  const char* fileNames;
  uint64_t totalSize;  // 0: nothing to install
};

// The stream's content (trailer already cut) as an INI store, read with lines of at most
// UPD_CATALOG_LINE_MAX bytes. Null with the store's error.
IniStore* CatalogLoad(ZdContext* ctx, EngineStream* content);

// The section named "ev|xv|sv", else "full"; it must hold FilePath, FileNames and a decimal
// TotalSize. 0, or -1 with ZD_E_UPDATE_CATALOG.
int32_t CatalogSelectSection(ZdContext* ctx, IniStore* catalog, const char* ev, const char* xv, const char* sv,
                             CatalogSelection* selection);

// Walks the names of FileNames (split at blanks and semicolons): 1 with the next name
// joined to FilePath in url, 0 after the last, -1 with ZD_E_UPDATE_CATALOG for a name over
// UPD_FILE_NAME_MAX characters or a URL over UPD_FILE_URL_MAX. *cursor starts at 0.
int32_t CatalogNextFileUrl(ZdContext* ctx, const CatalogSelection* selection, size_t* cursor,
                           char url[UPD_FILE_URL_MAX + 1]);
