// The service's opening and reset of the shared clean-name cache.
#include "onaccess/name_cache_service.h"

#include "include/oqnzfsd.h"
#include "onaccess/onaccess_limits.h"
#include "qnzplat/module.h"

int NameCacheOpenDefault(NameCacheClient* client) {
  if (!client) return -1;
  if (client->Open(kServiceNameCacheBytes, kServiceNameCacheBuckets) != 0) {
    client->Close();
    return -1;
  }
  return 0;
}

int NameCacheReset(NameCacheClient* client) {
  if (!client || !client->attached) return 0;
  return client->attached->Format() == NAMESET_OK ? 1 : 0;
}

int ResetCleanNameCache() {
  NameCacheClient client;
  int emptied = NameCacheOpenDefault(&client) == 0 ? NameCacheReset(&client) : 0;
  client.Close();
  // The filter keeps its own per-volume verdicts of clean files; they go with the cache.
  if (HMODULE filter = LoadLibraryW(OQNZFSD_LIBRARY_NAME)) {
    auto bump = reinterpret_cast<PFN_FSHBumpVerdictEpoch>(GetProcAddressW(filter, u"FSHBumpVerdictEpoch"));
    if (bump) bump();
    FreeLibrary(filter);
  }
  return emptied;
}
