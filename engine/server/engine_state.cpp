// Engine state life cycle: shared objects, locks, stamps and the reload of the engine files.
#include "server/engine_state.h"

#include <string.h>

#include "decoders/decoder.h"
#include "qnzplat/files.h"
#include "base/engine_limits.h"
#include "base/zd_text.h"
#include "store/sdb.h"
#include "store/sig_index.h"
#include "support/byte_order.h"
#include "server/update_driver.h"
#include "vm/antispam.h"

namespace {

const char* const kFileNames[ENGINE_STAMP_COUNT] = {"krt.sdb", "krt.xlm", "krt.cfg", "krt.asd"};
const int32_t kFileFlags[ENGINE_STAMP_COUNT] = {ENGINE_FILE_SDB, ENGINE_FILE_XLM, ENGINE_FILE_CFG,
                                                ENGINE_FILE_ASD};
// Attempts at the open-or-create of the shared objects when another process races us.
const int kSharedInitAttempts = 8;

ZdFileStamp BlockStamp(const EngineState* s, uint32_t slot) {
  const uint8_t* p = s->block + 4 + 12 * slot;
  return ZdFileStamp{LoadLe32(p), LoadLe32(p + 4), LoadLe32(p + 8)};
}
void SetBlockStamp(EngineState* s, uint32_t slot, const ZdFileStamp& st) {
  uint8_t* p = s->block + 4 + 12 * slot;
  StoreLe32(p, st.size);
  StoreLe32(p + 4, st.time);
  StoreLe32(p + 8, st.kind);
}
// Changes are told by size and time only.
bool SameStamp(const ZdFileStamp& a, const ZdFileStamp& b) { return a.size == b.size && a.time == b.time; }

// A missing file has the empty stamp, which is also what a fresh block holds.
ZdFileStamp FileStamp(ZdContext* ctx, const char* name) {
  ZdFileStamp st{0, 0, 0};
  const uint32_t saved = ZdGetError(ctx);
  if (ZdFileStat(ctx, name, &st) != 0) {
    st = ZdFileStamp{0, 0, 0};
    ZdSetError(ctx, saved);
  }
  return st;
}

bool FileExists(ZdContext* ctx, const char* name) {
  ZdFileStamp st;
  const uint32_t saved = ZdGetError(ctx);
  const bool ok = ZdFileStat(ctx, name, &st) == 0;
  if (!ok) ZdSetError(ctx, saved);
  return ok;
}

// Opens the shared objects, or creates them when none exist. On success both semaphores
// are held. A process that loses the race to create retries the open path.
int32_t EngineSharedInit(EngineState* s) {
  for (int attempt = 0; attempt < kSharedInitAttempts; ++attempt) {
    s->bigLock = ZdSemOpen(s->ctx, ENGINE_BIG_LOCK_NAME);
    if (s->bigLock) {
      if (ZdSemWait(s->bigLock) != 0) return -1;
      s->stampLock = ZdSemOpen(s->ctx, ENGINE_STAMP_LOCK_NAME);
      s->shm = s->stampLock ? ZdShmOpen(s->ctx, ENGINE_SHM_NAME, ENGINE_SHM_SIZE) : nullptr;
      if (!s->shm || ZdSemWait(s->stampLock) != 0) {
        ZdSemRelease(s->bigLock);
        return -1;
      }
      s->block = static_cast<uint8_t*>(ZdShmAddress(s->shm));
      return 0;
    }
    s->bigLock = ZdSemCreate(s->ctx, ENGINE_BIG_LOCK_NAME);
    if (!s->bigLock) continue;  // another process created it first: open it instead
    s->stampLock = ZdSemCreate(s->ctx, ENGINE_STAMP_LOCK_NAME);
    s->shm = s->stampLock ? ZdShmCreate(s->ctx, ENGINE_SHM_NAME, ENGINE_SHM_SIZE) : nullptr;
    if (!s->shm) {
      if (s->stampLock) ZdSemRelease(s->stampLock);
      ZdSemRelease(s->bigLock);
      return -1;
    }
    s->block = static_cast<uint8_t*>(ZdShmAddress(s->shm));
    memset(s->block, 0, ENGINE_SHM_SIZE);
    return 0;
  }
  ZdSetError(s->ctx, ZD_E_SEM_CREATE);
  return -1;
}

void SaveAndPublishCfg(EngineState* s, int32_t moreFlags) {
  IniStore::Flush(s->cfg);
  EnginePublishStamps(s, ENGINE_FILE_CFG | moreFlags);
}

void MarkNeedReset(EngineState* s) { IniStore::SetValue(s->cfg, ENGINE_SECTION, "NeedReset", "2"); }

int32_t ReloadCfg(EngineState* s) {
  IniStore* fresh = IniStore::Load(s->ctx, s->cfgStream);
  IniStore::Close(s->cfg, 0);
  s->cfg = fresh;
  ++s->cfgGeneration;
  if (!s->cfg) {
    s->cfg = IniStore::Load(s->ctx, nullptr);
    if (!s->cfg) return -1;
    IniStore::AttachStream(s->cfg, s->cfgStream);
    if (ConfigApplyDefaults(s->ctx, s->cfg) != 0) return -1;
    EnginePublishStamps(s, ENGINE_FILE_CFG);
  }
  s->seen[ENGINE_STAMP_CFG] = BlockStamp(s, ENGINE_STAMP_CFG);
  return 0;
}

// Opens the database and builds a new index. Only a damaged (or missing) database or an
// interrupted update replaces the file; any other failure keeps files and index as they are.
int32_t ReloadSdb(EngineState* s, bool inTransaction) {
  SdbHandle* db = nullptr;
  if (!inTransaction) {
    db = SdbOpen(s->ctx, s->sdbStream);
    if (!db && ZdGetError(s->ctx) != ZD_E_SDB_DAMAGED && FileExists(s->ctx, "krt.sdb")) return -1;
  }
  if (!db) {
    SdbGeometry g;
    SdbGetGeometry(s, &g);
    if (SdbFormat(s->ctx, s->sdbStream, "0", g.size, g.blockSize, g.inodes) != 0) return -1;
    ZdTruncateFile(s->ctx, "krt.xlm");
    MarkNeedReset(s);
    IniStore::SetValue(s->cfg, ENGINE_SECTION, "InTransaction", "0");
    SaveAndPublishCfg(s, ENGINE_FILE_SDB | ENGINE_FILE_XLM);
    db = SdbOpen(s->ctx, s->sdbStream);
    if (!db) return -1;
  }
  SigIndex* index = nullptr;
  if (SdbSetMode(db, SDB_MODE_READ) == 0) index = SigIndex::Build(s->ctx, db);
  SdbFree(db);
  SigIndex::Destroy(s->index);
  s->index = index;
  if (!index) {
    MarkNeedReset(s);
    SaveAndPublishCfg(s, 0);
  }
  s->seen[ENGINE_STAMP_SDB] = BlockStamp(s, ENGINE_STAMP_SDB);
  return 0;
}

void FreeModule(EngineState* s) {
  ZdFree(s->moduleImage);
  s->moduleImage = nullptr;
  memset(&s->module, 0, sizeof s->module);
}

// A rejected module is cut to 0 bytes (the next update fetches it whole); a read that failed
// for any other reason leaves the file alone and fails the reload.
int32_t ReloadXlm(EngineState* s) {
  FreeModule(s);
  if (FileExists(s->ctx, "krt.xlm") && XlmLoad(s->ctx, "krt.xlm", &s->moduleImage, &s->module) != 0) {
    if (ZdGetError(s->ctx) != ZD_E_MODULE_REJECTED) return -1;
    MarkNeedReset(s);
    IniStore::Flush(s->cfg);
    int32_t flags = ENGINE_FILE_CFG;
    if (FileStamp(s->ctx, "krt.xlm").size > 0 && ZdTruncateFile(s->ctx, "krt.xlm") == 0) flags |= ENGINE_FILE_XLM;
    EnginePublishStamps(s, flags);
  } else if (!s->moduleImage && ZdAtoi(ConfigGetWithDefault(s->cfg, ENGINE_SECTION, "VerXLM")) != 0 &&
             ZdAtoi(ConfigGetWithDefault(s->cfg, ENGINE_SECTION, "NeedReset")) < 2) {
    // A module krt.cfg says is installed is missing or empty: the next update fetches
    // everything. With none installed (VerXLM "0") there is nothing to reset, so a device
    // shipped without a module is not sent for a full update at every start.
    MarkNeedReset(s);
    SaveAndPublishCfg(s, 0);
  }
  s->seen[ENGINE_STAMP_XLM] = BlockStamp(s, ENGINE_STAMP_XLM);
  return 0;
}

void ReloadAsd(EngineState* s) {
  SpamDb::Free(s->spam);
  s->spam = AsdLoad(s->ctx, "krt.asd");
  s->seen[ENGINE_STAMP_ASD] = BlockStamp(s, ENGINE_STAMP_ASD);
}

bool Changed(const EngineState* s, uint32_t slot) { return !SameStamp(s->seen[slot], BlockStamp(s, slot)); }

bool AnyChanged(const EngineState* s) {
  for (uint32_t i = 0; i < ENGINE_STAMP_COUNT; ++i)
    if (Changed(s, i)) return true;
  return false;
}

// Files whose own stamps differ from the block are published, so that this and every other
// engine state reloads them. The caller holds "krtshsem".
void PublishChangedFiles(EngineState* s) {
  for (uint32_t i = 0; i < ENGINE_STAMP_COUNT; ++i) {
    const ZdFileStamp st = FileStamp(s->ctx, s->stampNames[i]);
    if (!SameStamp(st, BlockStamp(s, i))) SetBlockStamp(s, i, st);
  }
}

// Watches the four files in the home folder (made before their first stamps are taken, so
// no change falls between the two).
PlatFolderWatch* WatchHome(const WCHAR* home) {
  WCHAR names[ENGINE_STAMP_COUNT][16];
  LPCWSTR list[ENGINE_STAMP_COUNT];
  for (uint32_t i = 0; i < ENGINE_STAMP_COUNT; ++i) {
    size_t n = 0;
    for (; kFileNames[i][n] && n + 1 < 16; ++n) names[i][n] = static_cast<WCHAR>(kFileNames[i][n]);
    names[i][n] = 0;
    list[i] = names[i];
  }
  return PlatFolderWatchOpen(home, list, ENGINE_STAMP_COUNT);
}

// The engine home folder, made when missing so that a first start can create the files.
// The stamps are taken often (every request), so the four files are also named once as
// absolute names, which skips the home lookup in the environment; a home that UTF-7 would
// read differently ('+') keeps the relative names.
int32_t PrepareHome(EngineState* s) {
  char* home = ZdGetEnv(s->ctx, "ZD_HOME");
  const char* text = home ? home : KRT_HOME_DEFAULT;
  WCHAR* path = ZdToWide(s->ctx, text);
  if (path) CreateDirectoryW(path, nullptr);  // an existing folder is fine
  const bool absolute = text[0] == '\\' && !ZdStrChr(text, '+');
  if (absolute && path) s->homeWatch = WatchHome(path);
  ZdFree(path);
  int32_t rc = 0;
  for (uint32_t i = 0; i < ENGINE_STAMP_COUNT && rc == 0; ++i) {
    if (!absolute) {
      s->stampNames[i] = ZdStrDup(s->ctx, kFileNames[i]);
    } else {
      const size_t n = strlen(text) + 1 + strlen(kFileNames[i]) + 1;
      s->stampNames[i] = static_cast<char*>(ZdAlloc(s->ctx, n));
      if (s->stampNames[i]) ZdSnprintf(s->stampNames[i], n, "%s\\%s", text, kFileNames[i]);
    }
    if (!s->stampNames[i]) rc = -1;
  }
  ZdFree(home);
  return rc;
}

}  // namespace

__attribute__((weak)) const DecoderFactory* EngineDecoderFactories(void) { return DecoderFactoryTable; }

int32_t EnginePublishStamps(EngineState* s, int32_t flags) {
  int32_t published = 0;
  for (uint32_t i = 0; i < ENGINE_STAMP_COUNT; ++i) {
    if (!(flags & kFileFlags[i])) continue;
    ZdFileStamp st;
    const uint32_t saved = ZdGetError(s->ctx);
    if (ZdFileStat(s->ctx, s->stampNames[i], &st) != 0) {
      ZdSetError(s->ctx, saved);
      continue;
    }
    SetBlockStamp(s, i, st);
    s->seen[i] = st;
    published |= kFileFlags[i];
  }
  return published;
}

int32_t EngineReload(EngineState* s, int32_t flags) {
  s->reloads++;
  if ((flags & ENGINE_FILE_CFG) || Changed(s, ENGINE_STAMP_CFG) || !s->cfg) {
    if (ReloadCfg(s) != 0) return -1;
  }
  const char* tx = nullptr;
  bool inTransaction =
      IniStore::GetValue(s->cfg, ENGINE_SECTION, "InTransaction", &tx) == 0 && tx && ZdAtoi(tx) != 0;
  // An update stopped after its commit point: its staged files complete it.
  if (inTransaction) {
    const int32_t rolled = UpdateRollForward(s->ctx);
    if (rolled < 0) return -1;
    if (rolled > 0) {
      EnginePublishStamps(s, ENGINE_FILE_ALL);
      if (ReloadCfg(s) != 0) return -1;
      flags |= ENGINE_FILE_ALL;
      inTransaction = IniStore::GetValue(s->cfg, ENGINE_SECTION, "InTransaction", &tx) == 0 && tx && ZdAtoi(tx) != 0;
    }
  }
  int32_t rc = 0;
  if ((flags & ENGINE_FILE_SDB) || inTransaction || Changed(s, ENGINE_STAMP_SDB)) {
    if (ReloadSdb(s, inTransaction) != 0) rc = -1;
  }
  if ((flags & ENGINE_FILE_XLM) || Changed(s, ENGINE_STAMP_XLM)) {
    if (ReloadXlm(s) != 0) rc = -1;
  }
  if ((flags & ENGINE_FILE_ASD) || Changed(s, ENGINE_STAMP_ASD)) ReloadAsd(s);
  return rc;
}

EngineState* EngineStateCreate(ZdContext* ctx) {
  auto* s = static_cast<EngineState*>(ZdAllocZero(ctx, sizeof(EngineState)));
  if (!s) return nullptr;
  s->ctx = ctx;
  s->sdbStream = FileStream::Create(ctx, "krt.sdb", KRT_CONTENT_UNKNOWN);
  s->cfgStream = FileStream::Create(ctx, "krt.cfg", KRT_CONTENT_UNKNOWN);
  if (PrepareHome(s) != 0 || !s->sdbStream || !s->cfgStream || EngineSharedInit(s) != 0) {
    EngineClose(s);
    return nullptr;
  }
  PublishChangedFiles(s);
  const int32_t rc = EngineReload(s, ENGINE_FILE_ALL);
  if (rc == 0) {
    const uint32_t n = LoadLe32(s->block) + 1u;
    StoreLe32(s->block, n);
    s->instance = n;
  }
  ZdSemRelease(s->stampLock);
  ZdSemRelease(s->bigLock);
  if (rc != 0) {
    EngineClose(s);
    return nullptr;
  }
  s->decoderBytesMax = ZdGetEnvNumber(ctx, KRT_DECODER_BYTES_ENV, (uint32_t)KRT_DECODER_BYTES_MAX, 1,
                                      (uint32_t)KRT_DECODER_BYTES_MAX);
  s->registry = DecoderRegistry::Create(ctx, EngineDecoderFactories());
  if (!s->registry || EngineInitPagingMemory(s) != 0 || ScanVmLibraryInit() != 0) {
    EngineClose(s);
    return nullptr;
  }
  return s;
}

void EngineClose(EngineState* s) {
  if (!s) return;
  DecoderRegistry::Destroy(s->registry);
  SpamDb::Free(s->spam);
  FreeModule(s);
  SigIndex::Destroy(s->index);
  IniStore::Close(s->cfg, 0);
  if (s->db) SdbFree(s->db);
  PagingMemory::Close(s->paging);
  if (s->sdbStream) StreamRelease(s->sdbStream);
  if (s->cfgStream) StreamRelease(s->cfgStream);
  ZdSemClose(s->stampLock);
  ZdSemClose(s->bigLock);
  ZdShmClose(s->shm);
  ScanVmLibraryTerm();
  for (char* name : s->stampNames) ZdFree(name);
  PlatFolderWatchClose(s->homeWatch);
  ZdFree(s);
}

void EngineBeginRequest(EngineState* s) { s->checkFiles = 1; }

int32_t EngineLock(EngineState* s, int32_t exclusive, int32_t databaseMode) {
  // A holder of the exclusive lock only counts a nested exclusive lock.
  if (exclusive && s->lockDepth > 0) {
    ++s->lockDepth;
  } else {
    if (ZdSemWait(s->stampLock) != 0) return -1;
    if (s->checkFiles) {
      s->checkFiles = 0;
      if (PlatFolderWatchChanged(s->homeWatch)) PublishChangedFiles(s);
    }
    bool holdingBig = false;
    if (AnyChanged(s)) {
      ZdSemRelease(s->stampLock);
      if (ZdSemWait(s->bigLock) != 0) return -1;
      if (ZdSemWait(s->stampLock) != 0) {
        ZdSemRelease(s->bigLock);
        return -1;
      }
      if (EngineReload(s, 0) != 0) {
        ZdSemRelease(s->stampLock);
        ZdSemRelease(s->bigLock);
        return -1;
      }
      holdingBig = true;
      if (!exclusive) {
        ZdSemRelease(s->bigLock);
        holdingBig = false;
      }
    }
    ZdSemRelease(s->stampLock);
    if (exclusive) {
      if (!holdingBig && ZdSemWait(s->bigLock) != 0) return -1;
      s->lockDepth = 1;
    }
  }
  if (databaseMode == 1 || databaseMode == 2) {
    s->db = SdbOpen(s->ctx, s->sdbStream);
    if (!s->db || SdbSetMode(s->db, databaseMode == 2 ? SDB_MODE_WRITE : SDB_MODE_READ) != 0) {
      EngineUnlock(s);
      return -1;
    }
  }
  return 0;
}

int32_t EngineUnlock(EngineState* s) {
  int32_t rc = 0;
  if (s->db) {
    if (SdbClose(s->db) != 0) rc = -1;
    SdbFree(s->db);
    s->db = nullptr;
  }
  if (s->lockDepth == 0) return rc;
  if (--s->lockDepth > 0) return rc;
  if (ZdSemWait(s->stampLock) == 0) {
    EnginePublishStamps(s, ENGINE_FILE_ALL);
    ZdSemRelease(s->stampLock);
  } else {
    rc = -1;
  }
  ZdSemRelease(s->bigLock);
  return rc;
}
