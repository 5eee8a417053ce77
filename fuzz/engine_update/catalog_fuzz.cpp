// Fuzzes the update catalog: its trailer check, the INI reading, the section choice and the
// walk over the package file names.
#include <stddef.h>
#include <stdint.h>

#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "update/update_catalog.h"
#include "update/update_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, data, size, "catalog", 0);
  if (!s) return 0;
  PackageVerifyTrailer(&ctx, s);  // almost always refused; the reading below goes on regardless
  IniStore* store = CatalogLoad(&ctx, s);
  if (store) {
    const char* versions[][3] = {{"1", "5", "7"}, {"0", "0", "0"}};
    for (const auto& v : versions) {
      CatalogSelection sel;
      if (CatalogSelectSection(&ctx, store, v[0], v[1], v[2], &sel) != 0) continue;
      char url[UPD_FILE_URL_MAX + 1];
      size_t cursor = 0;
      for (int i = 0; i < 10000 && CatalogNextFileUrl(&ctx, &sel, &cursor, url) == 1; ++i) {
      }
    }
    IniStore::Close(store, 0);
  }
  StreamRelease(s);
  return 0;
}
