// Engine state: krt.cfg defaults and client access, database geometry, engine information,
// loading of krt.xlm and krt.asd, and the paging memory.
#include "server/engine_state.h"

#include <stdio.h>
#include <string.h>

#include "krt_constants.h"
#include "base/engine_limits.h"
#include "base/zd_text.h"
#include "vm/antispam.h"

namespace {

// The update server's catalog address, completed from the device identity by the update.
#define ENGINE_UPDATE_URL_DEFAULT                                                                    \
  "http://update.quendra-mobile.invalid/$(MAK)/$(MOD)?appid=QNZ&pn=$(PNBR)&sn=$(SNBR)&ev=$(EV)&xv=$(XV)" \
  "&sv=$(SV)&pv=104536"

// A key and its text, both borrowed: kDefaults points at literals, while ConfigWriteDeviceIdentity
// points at the fields of an identity that must outlive its table.
struct DefaultKey {
  const char* key;
  const char* value;
};
// VerXLM and VerSDB come as a pair: both are written when either is missing.
const DefaultKey kDefaults[] = {
    {"ScanEnable", "1"},  {"UpdateURL", ENGINE_UPDATE_URL_DEFAULT},
    {"VerKRT", "2"},      {"VerASD", "0"},
    {"IdDomain", "00000001:0FFFFFFF"}, {"LastUpdate", "0"},
};

// Names a client may read without the "$" prefix. StrListFind stops at the closing null, so each
// of these lists has to keep it.
const char* const kReadable[] = {"ScanEnable", "UpdateURL", "LastUpdate", nullptr};
// LastUpdate is left out here, so by its plain name a client can read it but not set it.
const char* const kWritable[] = {"ScanEnable", "UpdateURL", nullptr};
// Keys of kvorn's own state (the update transaction, the reset mark, the file versions and
// the id domain): a client that could write them could make the next start discard the
// signatures, so request 7 refuses them even through "$".
const char* const kEngineOwned[] = {"InTransaction", "NeedReset", "IdDomain", nullptr};
// Matched as a prefix, so a new version key that starts this way is covered without being added to
// kEngineOwned.
#define ENGINE_VERSION_KEY_PREFIX "Ver"

// The length is sizeof minus 1, that is 3, so the literal's NUL is not compared: "VerSDB" matches
// on its first three characters.
bool EngineOwnedKey(const char* key) {
  return StrListFind(kEngineOwned, key) ||
         strncmp(key, ENGINE_VERSION_KEY_PREFIX, sizeof ENGINE_VERSION_KEY_PREFIX - 1) == 0;
}

// A key without a value counts as missing. Looking for an optional key is no failure, so the
// context's earlier error is put back, and value is left untouched when the answer is false.
bool Has(IniStore* store, const char* key, const char** value = nullptr) {
  const char* v = nullptr;
  ZdContext* ctx = store->ctx;
  const uint32_t saved = ZdGetError(ctx);
  if (IniStore::GetValue(store, ENGINE_SECTION, key, &v) != 0 || !v) {
    ZdSetError(ctx, saved);
    return false;
  }
  if (value) *value = v;
  return true;
}

// The key a client name stands for, or null with ZD_E_CONFIG_DENIED.
const char* AccessibleKey(ZdContext* ctx, const char* name, const char* const* list) {
  // The "$" form skips the list and answers a pointer into name itself: "$VerASD" becomes
  // "VerASD". A lone "$" gives an empty key, which ConfigSetValue refuses.
  if (name[0] == '$') return name + 1;
  if (StrListFind(list, name)) return name;
  ZdSetError(ctx, ZD_E_CONFIG_DENIED);
  return nullptr;
}

// Takes the environment first, then krt.cfg, then the fallback. A variable that is set ends the
// search, so krt.cfg is not consulted even if the variable's number turns out unusable.
uint32_t GeometryValue(EngineState* s, const char* envName, const char* cfgKey, uint32_t fallback, uint32_t min,
                       uint32_t max) {
  // Fetched only to learn whether the variable is set; ZdGetEnvNumber reads it again with the
  // limits.
  char* env = ZdGetEnv(s->ctx, envName);
  if (env) {
    ZdFree(env);
    return ZdGetEnvNumber(s->ctx, envName, fallback, min, max);
  }
  const char* v = nullptr;
  if (s->cfg && Has(s->cfg, cfgKey, &v)) {
    const int32_t n = ZdAtoi(v);
    // A configured number out of range is ignored, not clamped: with limits 4 to 8, "12" gives the
    // fallback and not 8. The signed comparison comes first so that a negative number cannot pass
    // as a huge unsigned one.
    if (n >= (int32_t)min && (uint32_t)n <= max) return (uint32_t)n;
  }
  return fallback;
}

}  // namespace

// Walks the list up to its closing null pointer; an empty list finds nothing.
int32_t StrListFind(const char* const* list, const char* text) {
  for (; *list; ++list)
    if (ZdStrCmp(*list, text) == 0) return 1;
  return 0;
}

// With a null identity the device is asked for its own. With save 0 the values stay in the store
// and writing the file is left to the caller, as ConfigApplyDefaults does with its flush at the
// end.
int32_t ConfigWriteDeviceIdentity(ZdContext* ctx, IniStore* store, const DeviceIdentity* identity, int32_t save) {
  DeviceIdentity own;
  if (!identity) {
    GetDeviceIdentity(ctx, &own);
    identity = &own;
  }
  const DefaultKey fields[] = {{"Maker", identity->maker},
                               {"Model", identity->model},
                               {"SubModel", identity->subModel},
                               {"SoftVer", identity->softVer}};
  for (const DefaultKey& f : fields) {
    const char* v = nullptr;
    // A field that already holds the right text is not set again.
    if (Has(store, f.key, &v) && ZdStrCmp(v, f.value) == 0) continue;
    if (IniStore::SetValue(store, ENGINE_SECTION, f.key, f.value) != 0) return -1;
  }
  return save ? IniStore::FlushIfDirty(store) : 0;
}

// Fills in what is missing and keeps values already there, except for the XLM and SDB version
// pair. The file is written once, at the end, so an earlier failure returns before any flush here.
int32_t ConfigApplyDefaults(ZdContext* ctx, IniStore* store) {
  DeviceIdentity id;
  if (GetDeviceIdentity(ctx, &id) != 0) return -1;
  const char* soft = nullptr;
  bool softChanged = false;
  if (Has(store, "SoftVer", &soft)) {
    // Decided now and kept as a flag, so soft is not read again after the store has been changed.
    softChanged = ZdStrCmp(soft, id.softVer) != 0;
  } else if (ConfigWriteDeviceIdentity(ctx, store, &id, 0) != 0) {
    return -1;
  }
  for (const DefaultKey& d : kDefaults)
    if (!Has(store, d.key) && IniStore::SetValue(store, ENGINE_SECTION, d.key, d.value) != 0) return -1;
  // Kept out of kDefaults because its value comes from the scan VM at run time.
  if (!Has(store, "VerENG") && IniStore::SetValue(store, ENGINE_SECTION, "VerENG", ScanVmGetEngineVersion()) != 0)
    return -1;
  // With VerXLM at "5" and VerSDB missing, both become "0": the "5" is not kept.
  if (!Has(store, "VerXLM") || !Has(store, "VerSDB")) {
    if (IniStore::SetValue(store, ENGINE_SECTION, "VerXLM", "0") != 0 ||
        IniStore::SetValue(store, ENGINE_SECTION, "VerSDB", "0") != 0)
      return -1;
  }
  // Only the mark is set. SoftVer keeps its old text here, so the difference is seen again at the
  // next call until ConfigWriteDeviceIdentity stores the new version.
  if (softChanged && IniStore::SetValue(store, ENGINE_SECTION, "NeedReset", "1") != 0) return -1;
  return IniStore::FlushIfDirty(store);
}

// Looks in the given section, then in the engine's own, and settles for "0", so the result is
// never null and can be copied or converted directly.
const char* ConfigGetWithDefault(IniStore* store, const char* section, const char* key) {
  const char* v = nullptr;
  const uint32_t saved = ZdGetError(store->ctx);
  if (IniStore::GetValue(store, section, key, &v) == 0 && v) return v;
  if (ZdStrCmp(section, ENGINE_SECTION) != 0 && IniStore::GetValue(store, ENGINE_SECTION, key, &v) == 0 && v)
    return v;
  ZdSetError(store->ctx, saved);
  return "0";
}

// The three values are resolved independently, each against its own limits; how they fit together
// is not checked here.
void SdbGetGeometry(EngineState* s, SdbGeometry* out) {
  out->size = GeometryValue(s, "KRT_SDB_SIZE", "SdbSize", KRT_SDB_SIZE_DEFAULT, KRT_SDB_SIZE_MIN, KRT_SDB_SIZE_MAX);
  out->blockSize = GeometryValue(s, "KRT_SDB_BLKSIZE", "SdbBlkSize", KRT_SDB_BLKSIZE_DEFAULT, KRT_SDB_BLKSIZE_MIN,
                                 KRT_SDB_BLKSIZE_MAX);
  out->inodes = GeometryValue(s, "KRT_SDB_INODES", "SdbINodes", KRT_SDB_INODES_DEFAULT, KRT_SDB_INODES_MIN,
                              KRT_SDB_INODES_MAX);
}

// Needs s->cfg to be loaded and takes no lock itself. Clearing the whole structure first leaves no
// old bytes behind the copied texts.
void EngineFillInfo(EngineState* s, const char* section, EngineInfo* info) {
  memset(info, 0, sizeof *info);
  DeviceIdentity id;
  GetDeviceIdentity(s->ctx, &id);
  ZdStrNCopy(info->maker, id.maker, sizeof info->maker);
  ZdStrNCopy(info->model, id.model, sizeof info->model);
  ZdStrNCopy(info->subModel, id.subModel, sizeof info->subModel);
  ZdStrNCopy(info->softVer, id.softVer, sizeof info->softVer);
  ZdStrNCopy(info->verKrt, ConfigGetWithDefault(s->cfg, section, "VerKRT"), sizeof info->verKrt);
  ZdStrNCopy(info->verEng, ConfigGetWithDefault(s->cfg, section, "VerENG"), sizeof info->verEng);
  // Data that had to be rebuilt is reported as none, so the next update fetches it whole.
  const char* reset = nullptr;
  const uint32_t saved = ZdGetError(s->ctx);
  // A mark of "1" still reports the stored versions; from "2" on, verXlm and verSdb are given as
  // "0".
  const bool rebuilt = IniStore::GetValue(s->cfg, section, "NeedReset", &reset) == 0 && reset && ZdAtoi(reset) >= 2;
  if (!reset) ZdSetError(s->ctx, saved);
  ZdStrNCopy(info->verXlm, rebuilt ? "0" : ConfigGetWithDefault(s->cfg, section, "VerXLM"), sizeof info->verXlm);
  ZdStrNCopy(info->verSdb, rebuilt ? "0" : ConfigGetWithDefault(s->cfg, section, "VerSDB"), sizeof info->verSdb);
}

// Scanning is on unless krt.cfg says otherwise: no store or no key gives 1, and only a value that
// converts to 0 turns it off.
int32_t ScanIsEnabled(EngineState* s) {
  const char* v = nullptr;
  if (!s->cfg || !Has(s->cfg, "ScanEnable", &v)) return 1;
  return ZdAtoi(v) != 0;
}

// The caller owns the handle and gives it back through ConfigHandleClose, which also writes what
// was set.
ConfigHandle* ConfigHandleOpen(EngineState* s) {
  auto* h = static_cast<ConfigHandle*>(ZdAllocZero(s->ctx, sizeof(ConfigHandle)));
  if (!h) return nullptr;
  h->state = s;
  h->generation = s->cfgGeneration;
  return h;
}

int32_t ConfigGetValue(ConfigHandle* h, const char* name, char* buffer, size_t size) {
  EngineState* s = h->state;
  // Leaves an empty string for each failure below; a buffer of size 0 is not touched.
  if (size > 0) buffer[0] = 0;
  const char* key = AccessibleKey(s->ctx, name, kReadable);
  if (!key) return -1;
  if (EngineLock(s, 0, 0) != 0) return -1;
  const char* v = nullptr;
  int32_t rc = 0;
  if (IniStore::GetValue(s->cfg, ENGINE_SECTION, key, &v) != 0 || !v) {
    ZdSetError(s->ctx, ZD_E_CONFIG_NOT_DEFAULT);
    rc = -1;
  } else {
    // Copied while the lock is held, since a reload under a later lock can replace the store.
    ZdStrNCopy(buffer, v, size);
  }
  EngineUnlock(s);
  return rc;
}

// Changes only the store in memory; the file is written when ConfigHandleClose flushes it.
int32_t ConfigSetValue(ConfigHandle* h, const char* name, const char* value) {
  EngineState* s = h->state;
  const char* key = AccessibleKey(s->ctx, name, kWritable);
  if (!key) return -1;
  // Tested on the key after AccessibleKey has taken off the "$", so "$NeedReset" is refused like
  // the bare name.
  if (EngineOwnedKey(key)) {
    ZdSetError(s->ctx, ZD_E_CONFIG_DENIED);
    return -1;
  }
  // Text that would change the shape of krt.cfg (line breaks, a section start, an
  // over-long line) is refused before anything is stored.
  if (!*key || IniStore::CanStore(ENGINE_SECTION, key, value) != 0) {
    ZdSetError(s->ctx, ZD_E_CONFIG_UNSTORABLE);
    return -1;
  }
  if (EngineLock(s, 0, 0) != 0) return -1;
  // Only the first value set fixes the generation, so a reload between two sets is noticed at
  // close. Opened at 3 and first set at 4, the handle keeps 4; if the store is at 5 by then, the
  // close fails.
  if (h->setValues == 0) h->generation = s->cfgGeneration;
  const int32_t rc = IniStore::SetValue(s->cfg, ENGINE_SECTION, key, value);
  if (rc == 0) ++h->setValues;
  EngineUnlock(s);
  return rc;
}

// Frees the handle on every path, even when the lock cannot be had; in that case nothing is
// flushed and the lock's result is returned. A null handle counts as closed.
int32_t ConfigHandleClose(ConfigHandle* h) {
  if (!h) return 0;
  EngineState* s = h->state;
  int32_t rc = EngineLock(s, 1, 0);
  if (rc == 0) {
    // A reload under the lock replaced the store, and with it the values just set.
    if (h->setValues && h->generation != s->cfgGeneration) {
      ZdSetError(s->ctx, ZD_E_FILE_WRITE);
      rc = -1;
    } else if (IniStore::FlushIfDirty(s->cfg) != 0) {
      rc = -1;
    }
    if (EngineUnlock(s) != 0) rc = -1;
  }
  ZdFree(h);
  return rc;
}

// Answers 0 with a null image for an empty file, so callers must look at image as well as the
// result. On success the caller owns the image; on failure image is null and module is zeroed.
int32_t XlmLoad(ZdContext* ctx, const char* name, uint8_t** image, ScanVmModule* module) {
  *image = nullptr;
  memset(module, 0, sizeof *module);
  ZdFile* f = ZdFileOpen(ctx, name, ZD_MODE_READ);
  if (!f) return -1;
  const int64_t size = ZdFileSeek(f, 0, ZD_SEEK_END);
  if (size < 0 || ZdFileSeek(f, 0, ZD_SEEK_SET) != 0) {
    ZdFileClose(f);
    return -1;
  }
  if (size == 0) {
    ZdFileClose(f);
    return 0;
  }
  // Checked before the allocation, and it also bounds the size before the narrowing casts below.
  if ((uint64_t)size > VM_SEGMENT_MAX_SIZE) {
    ZdFileClose(f);
    ZdSetError(ctx, ZD_E_MODULE_REJECTED);
    return -1;
  }
  // One byte more than the file, for the 0 placed after the image.
  auto* buf = static_cast<uint8_t*>(ZdAlloc(ctx, (size_t)size + 1));
  if (!buf) {
    ZdFileClose(f);
    return -1;
  }
  int64_t done = 0;
  // A read may return less than asked for, so it is repeated; a file that ends early is caught by
  // the comparison with size below.
  while (done < size) {
    const int32_t n = ZdFileRead(f, buf + done, (int32_t)(size - done));
    if (n <= 0) break;
    done += n;
  }
  ZdFileClose(f);
  if (done != size) {
    ZdFree(buf);
    ZdSetError(ctx, ZD_E_FILE_READ);
    return -1;
  }
  // XOR with the same byte undoes itself. It has to run before the validation, which expects the
  // plain module.
  for (int64_t i = 0; i < size; ++i) buf[i] ^= (uint8_t)KRT_SCRAMBLE_BYTE;
  buf[size] = 0;
  if (ScanVmValidateModule(buf, (uint32_t)size, module) < 0) {
    ZdFree(buf);
    memset(module, 0, sizeof *module);
    ZdSetError(ctx, ZD_E_MODULE_REJECTED);
    return -1;
  }
  *image = buf;
  return 0;
}

SpamDb* AsdLoad(ZdContext* ctx, const char* name) {
  EngineStream* stream = FileStream::Create(ctx, name, KRT_CONTENT_UNKNOWN);
  if (!stream) return nullptr;
  SpamDb* db = SpamDb::Load(ctx, stream);
  // The stream is given up whether or not the load succeeded; db is then the caller's, null
  // included.
  StreamRelease(stream);
  return db;
}

int32_t EngineInitPagingMemory(EngineState* s) {
  // The instance number is part of the name, so engines with different numbers use different
  // files: instance 3 gets "swpf-3.dat".
  ZdSnprintf(s->swapName, sizeof s->swapName, "swpf-%lu.dat", (unsigned long)s->instance);
  PgmGeometry g;
  PgmGeometryFromEnv(s->ctx, &g);
  s->paging = PagingMemory::Open(s->ctx, s->swapName, &g);
  return s->paging ? 0 : -1;
}

// Null until EngineInitPagingMemory has succeeded, so callers must be ready for that.
Pgm* EnginePagingHandle(EngineState* s) { return s->paging ? s->paging->pgm : nullptr; }
