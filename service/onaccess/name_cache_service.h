// The service's two operations on the shared clean-name cache: its own opening with fixed
// parameters, and emptying the cache for every process at once.
#pragma once
#include "name_cache.h"

// 0 attached, -1 otherwise (the client is then closed).
int NameCacheOpenDefault(NameCacheClient* client);
// 1 when the cache was emptied, else 0 (also when the client is not attached).
int NameCacheReset(NameCacheClient* client);
// Opens a client, empties the cache, closes it, and has the filter drop the verdicts it
// keeps per volume. 1 when the cache was emptied.
int ResetCleanNameCache();
