// The update driver: per krt.cfg section the catalog and package downloads with progress,
// their signed trailers, the items applied through a transaction, then the prune of records
// outside every id domain.
#include "server/update_driver.h"

#include <string.h>
#include <strings.h>

#include "base/base_library.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "base/zd_text.h"
#include "server/engine_state.h"
#include "store/sdb.h"
#include "update/net_session.h"
#include "update/sdb_delta.h"
#include "update/update_catalog.h"
#include "update/update_limits.h"
#include "update/update_package.h"
#include "server/update_transaction.h"
#include "update/update_verifier.h"
#include "update/vhttp.h"

namespace {

// Updates the engine section by section while holding the engine lock. For each section it expands
// the URL template, downloads and verifies a catalog, and, if that names data to fetch, downloads
// the files into one package whose parts are applied through a transaction. Run carries the state,
// the network session and the client's progress call-back through all steps; the call-back can
// stop a transfer from inside the download functions. The first failing section ends the walk,
// earlier sections stay committed, and the prune runs in either case.
struct Run {
  EngineState* state;
  ZdContext* ctx;
  NetSession* net;
  UpdateProgressFn progress;
  void* user;
};

// ---- downloads ----

struct Download {
  Run* run;
  ChunkBuffer* buffer;
  // Runs on across the files of one package, so the limit bounds their sum and not each file.
  uint64_t received;
  uint64_t total;   // TotalSize of the catalog section (progress only)
  uint64_t limit;   // bytes accepted at most
  int32_t report;   // kind 2 progress after each piece
};

// Only a negative answer stops the update; without a call-back it goes on.
int32_t MayGoOn(Run* r) {
  if (r->progress && r->progress(r->user, 1, 0, 0) < 0) {
    ZdSetError(r->ctx, ZD_E_UPDATE_STOPPED);
    return -1;
  }
  return 0;
}

// Progress travels as int32_t, so 3000000000 bytes are reported as 2147483647 instead of turning
// negative.
int32_t ClampProgress(uint64_t v) { return v > 0x7FFFFFFFull ? 0x7FFFFFFF : (int32_t)v; }

int32_t DownloadSink(void* user, const void* bytes, int32_t n) {
  auto* d = static_cast<Download*>(user);
  if (MayGoOn(d->run) != 0) return -1;
  // The received count never passes the limit, so the subtraction cannot wrap. With a limit of 100
  // and 90 received, a piece of 10 is taken and one of 11 refused.
  if (n < 0 || (uint64_t)n > d->limit - d->received) {
    ZdSetError(d->run->ctx, ZD_E_MODULE_REJECTED);  // larger than any package may be
    return -1;
  }
  if (ChunkBuffer::WriteSliced(d->buffer, bytes, n, UPD_DOWNLOAD_SLICE) != n) return -1;
  d->received += (uint64_t)n;
  if (d->report && d->run->progress) {
    // Keeps the expected figure from falling below the bytes done: a catalog total of 100 with 120
    // received reports 120 of 120.
    const uint64_t expected = d->total > d->received ? d->total : d->received;
    if (d->run->progress(d->run->user, 2, ClampProgress(d->received), ClampProgress(expected)) < 0) {
      ZdSetError(d->run->ctx, ZD_E_UPDATE_STOPPED);
      return -1;
    }
  }
  return n;
}

// A GET has no body; the client is still asked whether to go on before it is sent.
int64_t NoBodyLength(void* user) { return MayGoOn(static_cast<Download*>(user)->run) == 0 ? 0 : -1; }
// NoBodyLength answers 0 or -1, so there is never a body to hand over.
int32_t NoBodyRead(void*, void*, int32_t) { return -1; }

const HttpOps kDownloadOps = {DownloadSink, NoBodyRead, NoBodyLength};

int32_t Get(Download* d, const char* url) {
  return NetSession::Request(d->run->net, "GET", url, &kDownloadOps, d);
}

// ---- URL template ----

struct UrlVars {
  IniStore* cfg;
  const char* section;
  DeviceIdentity id;
  int32_t needReset;
};

// A pending reset presents the installed version as 0, whatever the configuration holds.
const char* VersionOrZero(UrlVars* v, const char* key) {
  return v->needReset ? "0" : ConfigGetWithDefault(v->cfg, v->section, key);
}

// The placeholder's name matches the first variable that begins with it (without regard to
// case).
const char* UrlVariable(void* user, const char* name, size_t length) {
  auto* v = static_cast<UrlVars*>(user);
  static const char* const kNames[] = {"EV", "XV", "SV", "MAK", "MOD", "SMOD", "SVER", "SNBR", "PNBR"};
  // An empty name would count as a beginning of every variable and match EV.
  if (length == 0) return nullptr;
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    // The length test refuses names longer than the variable. "M" gives MAK, "MO" gives MOD, "S"
    // gives SV, and "MODX" matches nothing, so the order of kNames decides short names.
    if (strlen(kNames[i]) < length || strncasecmp(kNames[i], name, length) != 0) continue;
    // The case numbers are positions in kNames, so the two must change together; the default is
    // PNBR.
    switch (i) {
      case 0: return ConfigGetWithDefault(v->cfg, v->section, "VerENG");
      case 1: return VersionOrZero(v, "VerXLM");
      case 2: return VersionOrZero(v, "VerSDB");
      case 3: return v->id.maker;
      case 4: return v->id.model;
      case 5: return v->id.subModel;
      case 6: return v->id.softVer;
      case 7: return v->id.serialNumber;
      default: return v->id.phoneNumber;
    }
  }
  return nullptr;
}

// ---- package items ----

bool Accepted(const char* name, bool isDefault) {
  // Any section may bring a database part; parts that replace engine files or the configuration
  // count only in the default section.
  if (ZdStrCmp(name, "dru") == 0) return true;
  return isDefault && (ZdStrCmp(name, "xlm") == 0 || ZdStrCmp(name, "cfg") == 0 || ZdStrCmp(name, "asd") == 0);
}

int32_t ReadBody(void* user, void* buffer, int32_t n) {
  return UpdatePackage::ReadBody(static_cast<UpdatePackage*>(user), buffer, n);
}

// Loads the whole part as a new configuration, carries over what must survive from the
// transaction's working copy, then puts the new one in its place. The working copy is not replaced
// until every earlier step has succeeded.
int32_t ApplyConfig(UpdateTxn* t, UpdatePackage* p, const char* section, const UpdatePartHeaders* h) {
  ZdContext* ctx = t->ctx;
  ChunkBuffer* body = ChunkBuffer::Create(ctx, nullptr);
  EngineStream* stream = body ? MemStream::Create(ctx, body, "cfg-item", 0, 1) : nullptr;
  if (!stream) {
    // Without a stream the buffer must be freed by hand; afterwards only the stream is released.
    ChunkBuffer::Free(body);
    return -1;
  }
  uint8_t piece[UPD_COPY_PIECE];
  const uint64_t length = UpdatePackage::BodyLength(p);
  int32_t rc = 0;
  for (uint64_t done = 0; rc == 0 && done < length;) {
    const uint64_t left = length - done;
    const int32_t want = left < sizeof piece ? (int32_t)left : (int32_t)sizeof piece;
    const int32_t n = UpdatePackage::ReadBody(p, piece, want);
    // Zero is a failure too: the body ended before its declared length.
    if (n <= 0) {
      ZdSetError(ctx, ZD_E_MODULE_REJECTED);
      rc = -1;
    } else if (ChunkBuffer::Write(body, piece, n) != n) {
      rc = -1;
    } else {
      done += (uint64_t)n;
    }
  }
  IniStore* fresh = rc == 0 ? IniStore::Load(ctx, stream) : nullptr;
  StreamRelease(stream);
  if (!fresh) return -1;
  // "@@" keeps the installed value; the reset request survives a new configuration.
  const char* needReset = nullptr;
  // The version is set last, so the part header wins over a VerCFG inside the new file. A missing
  // NeedReset is no error and is simply not carried over.
  if (IniStore::MergePlaceholders(fresh, t->work) != 0 ||
      (IniStore::GetValue(t->work, ENGINE_SECTION, "NeedReset", &needReset) == 0 &&
       IniStore::SetValue(fresh, ENGINE_SECTION, "NeedReset", needReset) != 0) ||
      IniStore::SetValue(fresh, section, "VerCFG", h->version) != 0) {
    IniStore::Close(fresh, 0);
    return -1;
  }
  UpdateTxnReplaceConfig(t, fresh);
  return ConfigApplyDefaults(ctx, t->work);
}

int32_t ApplyDelta(UpdateTxn* t, UpdatePackage* p, const char* section, bool isDefault, const UpdatePartHeaders* h) {
  SdbRange range{UPD_DELTA_FALLBACK_LOW, UPD_DELTA_FALLBACK_HIGH};
  const char* domain = nullptr;
  // The fallback range also serves an IdDomain that does not parse. UpdateCollectDomains must make
  // the same choice, or the prune would work with other ranges than the delta did.
  if (IniStore::GetValue(t->work, section, "IdDomain", &domain) != 0 || IdDomainParse(domain, &range) != 0)
    range = SdbRange{UPD_DELTA_FALLBACK_LOW, UPD_DELTA_FALLBACK_HIGH};
  SdbHandle* db = UpdateTxnDatabase(t);
  if (!db) return -1;
  DeltaSource source{ReadBody, p};
  if (SdbApplyDelta(t->ctx, db, &range, DescrambleReadCallback, &source) != 0) return -1;
  // Only the default section stamps the database itself; every section records its version in its
  // own VerSDB below.
  if (isDefault && SdbSetVersion(db, h->version) != 0) return -1;
  if (SdbCommit(db) != 0) {
    // Makes Transaction request reset level 2 instead of 1.
    t->writeFailed = 1;
    return -1;
  }
  if (IniStore::SetValue(t->work, section, "VerSDB", h->version) != 0 ||
      IniStore::SetValue(t->work, section, "NeedXLM", h->needXlm) != 0)
    return -1;
  return 0;
}

int32_t ApplyPart(UpdateTxn* t, UpdatePackage* p, const char* section, bool isDefault, const UpdatePartHeaders* h) {
  if (ZdStrCmp(h->name, "xlm") == 0 || ZdStrCmp(h->name, "asd") == 0) {
    // Only "xlm" and "asd" get this far, so the first letter tells them apart.
    const bool xlm = h->name[0] == 'x';
    if (UpdateTxnWriteFile(t, xlm ? "krt.xlm" : "krt.asd", xlm ? ENGINE_FILE_XLM : ENGINE_FILE_ASD, ReadBody, p,
                           UpdatePackage::BodyLength(p)) != 0)
      return -1;
    return IniStore::SetValue(t->work, section, xlm ? "VerXLM" : "VerASD", h->version);
  }
  if (ZdStrCmp(h->name, "cfg") == 0) return ApplyConfig(t, p, section, h);
  // Accepted has already dropped unknown names, which leaves "dru" here.
  return ApplyDelta(t, p, section, isDefault, h);
}

// The package's trailer, then every accepted part staged and the whole committed.
int32_t Transaction(Run* r, const char* section, EngineStream* package) {
  // The trailer is checked before the transaction begins, so no part of an unverified package is
  // read or applied.
  if (PackageVerifyTrailer(r->ctx, package) != 0) return -1;
  UpdateTestHold(r->ctx, "verified");
  const bool isDefault = ZdStrCmp(section, ENGINE_SECTION) == 0;
  UpdateTxn t;
  if (UpdateTxnBegin(&t, r->state) != 0) return -1;
  UpdatePackage* p = UpdatePackage::Open(r->ctx, package);
  int32_t rc = p ? 0 : -1;
  // A positive answer means a part is ready, 0 the end of the package, and a negative one an
  // error.
  for (int32_t more = rc == 0 ? UpdatePackage::FirstPart(p) : 0; rc == 0 && more != 0;
       more = UpdatePackage::NextPart(p)) {
    if (more < 0) {
      rc = -1;
      break;
    }
    UpdatePartHeaders h;
    UpdatePartReadHeaders(p, &h);
    // Parts without a name or version, and those this section may not bring, are skipped without
    // failing the package.
    if (!h.name[0] || !h.version[0] || !Accepted(h.name, isDefault)) continue;
    if (ApplyPart(&t, p, section, isDefault, &h) != 0) rc = -1;
    if (rc == 0 && ZdStrCmp(h.name, "dru") == 0) UpdateTestHold(r->ctx, "database");
  }
  UpdatePackage::Close(p);
  if (rc == 0) return UpdateTxnCommit(&t) == 0 ? 0 : -1;
  // Nothing reached the live files; the next update asks for the full data.
  const uint32_t kept = ZdGetError(r->ctx);
  const bool writeFailed = t.writeFailed != 0;
  UpdateTxnAbort(&t);
  const char* now = nullptr;
  const int32_t level = IniStore::GetValue(r->state->cfg, ENGINE_SECTION, "NeedReset", &now) == 0 ? ZdAtoi(now) : 0;
  const int32_t wanted = writeFailed ? 2 : 1;
  // The level is only ever raised: a stored 2 stays when this failure asks for 1.
  if (level < wanted) {
    IniStore::SetValue(r->state->cfg, ENGINE_SECTION, "NeedReset", writeFailed ? "2" : "1");
    IniStore::Flush(r->state->cfg);
  }
  ZdSetError(r->ctx, kept);
  return -1;
}

ChunkBuffer* NewBuffer(Run* r) { return ChunkBuffer::Create(r->ctx, EnginePagingHandle(r->state)); }

int32_t UpdateSection(Run* r, const char* section) {
  ZdContext* ctx = r->ctx;
  IniStore* cfg = r->state->cfg;
  const char* templ = nullptr;
  if (IniStore::GetValue(cfg, section, "UpdateURL", &templ) != 0) return -1;
  UrlVars vars{cfg, section, {}, ZdAtoi(ConfigGetWithDefault(cfg, section, "NeedReset")) != 0};
  GetDeviceIdentity(ctx, &vars.id);
  char* url = VhttpExpandUrl(ctx, templ, UrlVariable, &vars);
  if (!url) {
    ZdSetError(ctx, ZD_E_UPDATE_CATALOG);
    return -1;
  }
  // The selection gets the versions the URL was built from, so with a reset pending both xv and sv
  // are "0" here as well.
  char ev[UPD_PART_VALUE_MAX + 1], xv[UPD_PART_VALUE_MAX + 1], sv[UPD_PART_VALUE_MAX + 1];
  ZdStrNCopy(ev, ConfigGetWithDefault(cfg, section, "VerENG"), sizeof ev);
  ZdStrNCopy(xv, VersionOrZero(&vars, "VerXLM"), sizeof xv);
  ZdStrNCopy(sv, VersionOrZero(&vars, "VerSDB"), sizeof sv);

  // Catalog downloads report no byte counts, but the client is still asked whether to go on.
  Download cat{r, NewBuffer(r), 0, 0, UPD_CATALOG_SIZE_MAX, 0};
  EngineStream* catalog = cat.buffer ? MemStream::Create(ctx, cat.buffer, "catalog", 0, 1) : nullptr;
  if (!catalog) ChunkBuffer::Free(cat.buffer);
  int32_t rc = catalog && Get(&cat, url) == 0 ? 0 : -1;
  ZdFree(url);
  // Verified before it is parsed, so CatalogLoad sees only a catalog whose trailer passed.
  if (rc == 0) rc = PackageVerifyTrailer(ctx, catalog);
  IniStore* store = rc == 0 ? CatalogLoad(ctx, catalog) : nullptr;
  CatalogSelection sel;
  if (rc == 0 && (!store || CatalogSelectSection(ctx, store, ev, xv, sv, &sel) != 0)) rc = -1;
  // A total size of 0 means nothing to fetch; the section still succeeds, and EngineUpdate stamps
  // its LastUpdate.
  if (rc == 0 && sel.totalSize > 0) {
    Download files{r, NewBuffer(r), 0, sel.totalSize, UPD_PACKAGE_SIZE_MAX, 1};
    EngineStream* package = files.buffer ? MemStream::Create(ctx, files.buffer, "package", 0, 1) : nullptr;
    if (!package) ChunkBuffer::Free(files.buffer);
    rc = package ? 0 : -1;
    char fileUrl[UPD_FILE_URL_MAX + 1];
    size_t cursor = 0;
    // Each file is appended to the same buffer, so the package is the files joined in the order
    // the cursor yields them.
    for (int32_t more = rc == 0 ? CatalogNextFileUrl(ctx, &sel, &cursor, fileUrl) : 0; more != 0;
         more = CatalogNextFileUrl(ctx, &sel, &cursor, fileUrl)) {
      if (more < 0 || Get(&files, fileUrl) != 0) {
        rc = -1;
        break;
      }
    }
    if (rc == 0) rc = Transaction(r, section, package);
    if (package) StreamRelease(package);
  }
  IniStore::Close(store, 0);
  if (catalog) StreamRelease(catalog);
  return rc;
}

// Records outside every domain go, through a transaction of their own.
void PruneDomains(Run* r) {
  EngineState* s = r->state;
  SdbRange ranges[UPD_DOMAINS_MAX];
  const uint32_t count = UpdateCollectDomains(s->cfg, ranges, UPD_DOMAINS_MAX);
  // With no ranges every record would lie outside, so nothing may be pruned.
  if (count == 0) return;
  // The prune is not allowed to change the outcome of the update: its own errors are dropped and
  // the earlier one put back.
  const uint32_t kept = ZdGetError(r->ctx);
  UpdateTxn t;
  if (UpdateTxnBegin(&t, s) == 0) {
    SdbHandle* db = UpdateTxnDatabase(&t);
    const int32_t deleted = db ? UpdatePruneOutside(db, ranges, count) : -1;
    // Both a failed prune and one that deleted nothing are aborted, so an unchanged database is
    // not committed.
    if (deleted > 0) {
      UpdateTxnCommit(&t);
    } else {
      UpdateTxnAbort(&t);
    }
  }
  ZdSetError(r->ctx, kept);
}

}  // namespace

// Reads two hexadecimal numbers joined by a colon: "10:1F" gives low 16 and high 31. The range is
// written only on success, so a caller's preset survives a refusal.
int32_t IdDomainParse(const char* text, SdbRange* range) {
  if (!text) return -1;
  uint64_t v[2] = {0, 0};
  const char* p = text;
  for (int k = 0; k < 2; ++k) {
    uint32_t digits = 0;
    for (;; ++p) {
      const char c = *p;
      uint32_t d;
      if (c >= '0' && c <= '9') d = (uint32_t)(c - '0');
      else if (c >= 'a' && c <= 'f') d = (uint32_t)(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = (uint32_t)(c - 'A' + 10);
      else break;
      // Eight digits fill 32 bits, so the casts below lose nothing. Leading zeros count as digits
      // too.
      if (++digits > 8) return -1;
      v[k] = v[k] * 16 + d;
    }
    if (digits == 0) return -1;
    // The colon is stepped over after the first number only; "0x10:20" fails here because "x"
    // follows the zero.
    if (k == 0 && *p++ != ':') return -1;
  }
  // Trailing text is refused, even a space. Equal ends are allowed, so "5:5" is a single id.
  if (*p != '\0' || v[0] > v[1]) return -1;
  range->low = (uint32_t)v[0];
  range->high = (uint32_t)v[1];
  return 0;
}

uint32_t UpdateCollectDomains(IniStore* cfg, SdbRange* ranges, uint32_t max) {
  char** sections = IniStore::ListSections(cfg);
  uint32_t count = 0;
  for (char** name = sections; name && *name && count < max; ++name) {
    const char* text = nullptr;
    SdbRange r{UPD_DELTA_FALLBACK_LOW, UPD_DELTA_FALLBACK_HIGH};
    if (IniStore::GetValue(cfg, *name, "IdDomain", &text) != 0 || IdDomainParse(text, &r) != 0)
      r = SdbRange{UPD_DELTA_FALLBACK_LOW, UPD_DELTA_FALLBACK_HIGH};  // as the delta used it
    ranges[count++] = r;
  }
  IniStore::FreeList(sections);
  return count;
}

int32_t UpdatePruneOutside(SdbHandle* db, const SdbRange* ranges, uint32_t count) {
  // Answers 0 deleted instead of letting an empty set of ranges put every record outside.
  if (count == 0) return 0;
  return SdbPruneOutside(db, ranges, count);
}

int32_t EngineUpdate(EngineState* s, UpdateProgressFn progress, void* user) {
  ZdContext* ctx = s->ctx;
  Run r{s, ctx, NetSession::Create(ctx), progress, user};
  if (!r.net) return -1;
  // Held across all sections, their downloads and the prune.
  if (EngineLock(s, 1, 0) != 0) {
    NetSession::Destroy(r.net);
    return -1;
  }
  char** sections = nullptr;
  if (ConfigApplyDefaults(ctx, s->cfg) != 0 || !(sections = IniStore::ListSections(s->cfg))) {
    EngineUnlock(s);
    NetSession::Destroy(r.net);
    return -1;
  }
  int32_t failed = 0;
  uint32_t failure = 0;
  // The names are listed once, so a configuration installed along the way does not alter the walk;
  // s->cfg is read anew for each section because a commit may replace it.
  for (char** name = sections; *name; ++name) {
    // A committed section has already reloaded the engine files it replaced.
    if (UpdateSection(&r, *name) != 0) {
      failed = 1;
      // Taken at once, since the prune, the unlock and the session's end may overwrite it.
      failure = ZdGetError(ctx);
      break;
    }
    char now[16];
    ZdSnprintf(now, sizeof now, "%lu", (unsigned long)GetUnixTime());
    // A pending reset is cleared only after its section succeeded, and the flush per section keeps
    // that record if a later one fails.
    IniStore::SetValue(s->cfg, *name, "NeedReset", "0");
    IniStore::SetValue(s->cfg, *name, "LastUpdate", now);
    IniStore::Flush(s->cfg);
  }
  IniStore::FreeList(sections);
  if (!failed) ConfigWriteDeviceIdentity(ctx, s->cfg, nullptr, 1);
  PruneDomains(&r);
  // An unlock failure is reported only when no section failed before it; the first error wins.
  if (EngineUnlock(s) != 0 && !failed) {
    failed = 1;
    failure = ZdGetError(ctx);
  }
  NetSession::Destroy(r.net);
  if (failed) {
    ZdSetError(ctx, failure);
    return -1;
  }
  return 0;
}
