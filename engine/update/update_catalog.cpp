// The update catalog: loading, choosing the section, listing the package files.
#include "update/update_catalog.h"

#include <stdio.h>
#include <string.h>

#include "base/base_library.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "base/zd_files.h"
#include "update/update_package.h"

// Turns catalog content into the URLs of the package files to fetch. CatalogLoad parses the stream
// into a store, CatalogSelectSection fills a selection from one section of it, and
// CatalogNextFileUrl is then called repeatedly to build one URL at a time. The selection borrows
// its texts from the store, so the store must stay open until the last URL is built.
IniStore* CatalogLoad(ZdContext* ctx, EngineStream* content) {
  IniStore* store = IniStore::Load(ctx, nullptr);
  BufReader* reader = BufReader::Create(ctx, content, StreamReadCallback, UPD_CATALOG_LINE_MAX);
  if (!store || !reader || StreamSeek(content, 0, ZD_SEEK_SET) != 0 || IniStore::Reload(store, reader) != 0) {
    BufReader::Free(reader);
    IniStore::Close(store, 0);
    return nullptr;
  }
  BufReader::Free(reader);
  return store;
}

int32_t CatalogSelectSection(ZdContext* ctx, IniStore* catalog, const char* ev, const char* xv, const char* sv,
                             CatalogSelection* selection) {
  memset(selection, 0, sizeof *selection);
  char name[UPD_CATALOG_SECTION_MAX + 1];
  int n = snprintf(name, sizeof name, "%s|%s|%s", ev, xv, sv);
  const char* text = nullptr;
  uint64_t total = 0;
  // A joined name too long for a section name cannot match one.
  if (n < 0 || (size_t)n > UPD_CATALOG_SECTION_MAX || IniStore::KeyCount(catalog, name) < 0) strcpy(name, "full");
  // The fallback happens only when the section is absent: a version section that lacks a key fails
  // here and "full" is not tried.
  if (IniStore::GetValue(catalog, name, "FilePath", &selection->filePath) != 0 ||
      IniStore::GetValue(catalog, name, "FileNames", &selection->fileNames) != 0 ||
      IniStore::GetValue(catalog, name, "TotalSize", &text) != 0 ||
      UpdateParseDecimal(text, UPD_TOTAL_SIZE_MAX, &total) != 0) {
    // Earlier lookups may have filled some pointers already; clearing them leaves no half-made
    // selection.
    memset(selection, 0, sizeof *selection);
    ZdSetError(ctx, ZD_E_UPDATE_CATALOG);
    return -1;
  }
  strcpy(selection->section, name);
  selection->totalSize = total;
  return 0;
}

// For "a.zip; b.zip" the first call leaves the cursor at 5, the second skips to 7 and leaves it at
// 12, and the third returns 0.
int32_t CatalogNextFileUrl(ZdContext* ctx, const CatalogSelection* selection, size_t* cursor,
                           char url[UPD_FILE_URL_MAX + 1]) {
  const char* names = selection->fileNames;
  size_t at = *cursor;
  size_t total = strlen(names);
  if (at > total) at = total;
  while (at < total && (names[at] == ' ' || names[at] == ';')) ++at;
  if (at == total) {
    *cursor = at;
    return 0;
  }
  size_t end = at;
  while (end < total && names[end] != ' ' && names[end] != ';') ++end;
  size_t length = end - at;
  size_t prefix = strlen(selection->filePath);
  if (length > UPD_FILE_NAME_MAX || prefix + length > UPD_FILE_URL_MAX) {
    // The cursor has not moved, so calling again meets the same name.
    ZdSetError(ctx, ZD_E_UPDATE_CATALOG);
    return -1;
  }
  // No slash is put between the parts: "pkg/" and "a.zip" give "pkg/a.zip", but "pkg" gives
  // "pkga.zip".
  memcpy(url, selection->filePath, prefix);
  memcpy(url + prefix, names + at, length);
  url[prefix + length] = 0;
  *cursor = end;
  return 1;
}
