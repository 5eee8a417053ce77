// Minimal engine state for the request handlers: krt.cfg held in an INI store, the
// client access rules for its keys, the engine information and an update that cannot run.
#include "server/server_engine.h"

#include <string.h>

#include "server/engine_stream.h"
#include "server/ini_store.h"
#include "server/zd_text.h"

struct ServerEngine {
  ZdContext* ctx;
  EngineStream* cfgStream;
  IniStore* cfg;
};

namespace {

const char kSection[] = "default";
const char kCfgName[] = "krt.cfg";

// Keys clients may reach without the "$" escape.
const char* const kReadable[] = {"ScanEnable", "UpdateURL", "LastUpdate"};
const char* const kWritable[] = {"ScanEnable", "UpdateURL"};

template <size_t N>
bool Listed(const char* const (&list)[N], const char* name) {
  for (const char* k : list)
    if (ZdStrCmp(k, name) == 0) return true;
  return false;
}

// The key a client name stands for, or null with ZD_E_CONFIG_DENIED.
template <size_t N>
const char* AccessibleKey(ZdContext* ctx, const char* name, const char* const (&list)[N]) {
  if (name[0] == '$') return name + 1;
  if (Listed(list, name)) return name;
  ZdSetError(ctx, ZD_E_CONFIG_DENIED);
  return nullptr;
}

// "default"/key, else "0" (versions), or "" for the identity texts.
const char* ValueOr(ServerEngine* e, const char* key, const char* fallback) {
  const char* v = nullptr;
  if (IniStore::GetValue(e->cfg, kSection, key, &v) == 0 && v) return v;
  return fallback;
}

}  // namespace

ServerEngine* ServerEngineCreate(ZdContext* ctx) {
  auto* e = static_cast<ServerEngine*>(ZdAllocZero(ctx, sizeof(ServerEngine)));
  if (!e) return nullptr;
  e->ctx = ctx;
  e->cfgStream = FileStream::Create(ctx, kCfgName, KRT_CONTENT_UNKNOWN);
  if (!e->cfgStream) goto fail;
  e->cfg = IniStore::Load(ctx, e->cfgStream);
  if (!e->cfg) {
    // A missing or unreadable krt.cfg starts empty and is written at the first change.
    e->cfg = IniStore::Load(ctx, nullptr);
    if (!e->cfg) goto fail;
    IniStore::AttachStream(e->cfg, e->cfgStream);
  }
  return e;
fail:
  if (e->cfgStream) StreamRelease(e->cfgStream);
  ZdFree(e);
  return nullptr;
}

void ServerEngineDestroy(ServerEngine* e) {
  if (!e) return;
  IniStore::Close(e->cfg, 1);
  StreamRelease(e->cfgStream);
  ZdFree(e);
}

int32_t ServerConfigGet(ServerEngine* e, const char* name, char* out, size_t size) {
  if (size > 0) out[0] = 0;
  const char* key = AccessibleKey(e->ctx, name, kReadable);
  if (!key) return -1;
  const char* v = nullptr;
  if (IniStore::GetValue(e->cfg, kSection, key, &v) != 0 || !v) {
    ZdSetError(e->ctx, ZD_E_CONFIG_NOT_DEFAULT);
    return -1;
  }
  ZdStrNCopy(out, v, size);
  return 0;
}

int32_t ServerConfigSet(ServerEngine* e, const char* name, const char* value) {
  const char* key = AccessibleKey(e->ctx, name, kWritable);
  if (!key) return -1;
  // A key or value that would change the shape of krt.cfg (line breaks, a section start,
  // an over-long line) is refused before anything is stored.
  if (!*key || IniStore::CanStore(kSection, key, value) != 0) {
    ZdSetError(e->ctx, ZD_E_CONFIG_UNSTORABLE);
    return -1;
  }
  if (IniStore::SetValue(e->cfg, kSection, key, value) != 0) return -1;
  return IniStore::FlushIfDirty(e->cfg);
}

int32_t ServerEngineInfo(ServerEngine* e, char slots[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE]) {
  struct Slot {
    const char* key;
    const char* fallback;
    size_t field;  // bytes of the text's field in the engine information record
  };
  static const Slot kSlots[KRT_INFO_SLOT_COUNT] = {
      {"Maker", "", 8},   {"Model", "", 16},  {"SubModel", "", 16}, {"SoftVer", "", 16},
      {"VerKRT", "0", 16}, {"VerENG", "0", 16}, {"VerXLM", "0", 16},  {"VerSDB", "0", 16},
  };
  memset(slots, 0, KRT_INFO_SLOT_COUNT * KRT_INFO_SLOT_SIZE);
  for (uint32_t i = 0; i < KRT_INFO_SLOT_COUNT; ++i)
    ZdStrNCopy(slots[i], ValueOr(e, kSlots[i].key, kSlots[i].fallback), kSlots[i].field);
  return 0;
}

int32_t ServerEngineUpdate(ServerEngine* e, ServerUpdateProgress progress, void* user) {
  // No update driver in this build: ask the client once, as a run would before its first
  // download, then fail without touching the network.
  if (progress && progress(user, 1, 0, 0) < 0) {
    ZdSetError(e->ctx, ZD_E_UPDATE_STOPPED);
    return -1;
  }
  ZdSetError(e->ctx, ZD_E_UPDATE_CATALOG);
  return -1;
}
