// Fuzzes what the update reads from a configuration item: the INI text, the id domains of
// its sections (with their fallback) and the prune's range list.
#include <stddef.h>
#include <stdint.h>

#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "store/sdb.h"
#include "server/update_driver.h"
#include "update/update_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, data, size, "cfg-item", 0);
  if (!s) return 0;
  IniStore* store = IniStore::Load(&ctx, s);
  if (store) {
    SdbRange ranges[UPD_DOMAINS_MAX];
    const uint32_t n = UpdateCollectDomains(store, ranges, UPD_DOMAINS_MAX);
    for (uint32_t i = 0; i < n; ++i)
      if (ranges[i].low > ranges[i].high) __builtin_trap();  // a range the prune would misread
    IniStore::Close(store, 0);
  }
  SdbRange one;
  const char* text = reinterpret_cast<const char*>(data);
  if (size > 0 && data[size - 1] == 0 && IdDomainParse(text, &one) == 0 && one.low > one.high) __builtin_trap();
  StreamRelease(s);
  return 0;
}
