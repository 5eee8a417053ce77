// Loads a library and fills a table of its entry points by ordinal, all or nothing.
#pragma once

#include <string.h>

// Fill(module) binds every slot and says whether all were found; on any gap the table is
// left zeroed and the library released.
template <typename Api, typename Name, typename Fill>
int BindOrdinalTable(Api* api, Name library, Fill fill) {
  if (!api) return -1;
  memset(api, 0, sizeof *api);
  HMODULE module = LoadLibraryW(library);
  if (!module) return -1;
  if (!fill(module)) {
    memset(api, 0, sizeof *api);
    FreeLibrary(module);
    return -1;
  }
  api->module = module;
  return 0;
}

template <typename Api>
void UnbindOrdinalTable(Api* api) {
  if (!api) return;
  if (api->module) FreeLibrary(api->module);
  memset(api, 0, sizeof *api);
}
