// The update transaction: staged copies of the engine files, the commit mark in krt.cfg,
// the renames into place, and the roll-forward of a commit cut short.
#include "server/update_transaction.h"

#include <string.h>

#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "base/zd_text.h"
#include "qnzplat/kernel.h"
#include "server/engine_state.h"
#include "store/sdb.h"
#include "server/update_driver.h"
#include "update/update_limits.h"

namespace {

// Staged before krt.cfg, which is renamed last: while the staged krt.cfg exists, the
// commit is not complete.
const char* const kFiles[] = {"krt.sdb", "krt.xlm", "krt.asd"};
// Tested by UpdateRollForward to tell whether a commit is still open, so it stays out of kFiles
// and gets its own step wherever the staged files are renamed or deleted.
const char kStagedCfg[] = "krt.cfg" UPDATE_STAGED_SUFFIX;

// "krt.sdb" becomes "krt.sdb.new", 12 bytes with the terminator, which fits the 32-byte buffers
// the callers pass.
void StagedName(const char* name, char* out, size_t size) { ZdSnprintf(out, size, "%s%s", name, UPDATE_STAGED_SUFFIX); }

// A missing file is an ordinary answer here, so the context's error is put back after the stat and
// an earlier error survives the question.
bool Exists(ZdContext* ctx, const char* name) {
  ZdFileStamp st;
  const uint32_t saved = ZdGetError(ctx);
  const bool ok = ZdFileStat(ctx, name, &st) == 0;
  ZdSetError(ctx, saved);
  return ok;
}

// Results are ignored because usually some of these files were never staged. UpdateTxnAbort saves
// the error around this call.
void DeleteStaged(ZdContext* ctx) {
  char staged[32];
  for (const char* f : kFiles) {
    StagedName(f, staged, sizeof staged);
    ZdFileDelete(ctx, staged);
  }
  ZdFileDelete(ctx, kStagedCfg);
}

// Copies piece by piece until a read returns 0. If either file fails to open, rc starts at -1 and
// the loop is skipped.
int32_t CopyFile(ZdContext* ctx, const char* from, const char* to) {
  ZdFile* in = ZdFileOpen(ctx, from, ZD_MODE_READ);
  ZdFile* out = in ? ZdFileOpen(ctx, to, ZD_MODE_WRITE | ZD_MODE_CREATE) : nullptr;
  int32_t rc = out ? 0 : -1;
  uint8_t piece[UPD_COPY_PIECE];
  int64_t total = 0;
  while (rc == 0) {
    const int32_t n = ZdFileRead(in, piece, sizeof piece);
    if (n < 0) rc = -1;
    if (n <= 0) break;
    if (ZdFileWrite(out, piece, n) != n) rc = -1;
    total += n;
  }
  // Cuts the target to the bytes copied, so a longer file already under that name leaves no tail
  // behind the new content.
  if (rc == 0 && ZdFileSetSize(out, total) != 0) rc = -1;
  ZdFileClose(out);
  ZdFileClose(in);
  return rc;
}

// A copy of the store, through its text form.
IniStore* CloneStore(ZdContext* ctx, IniStore* store) {
  EngineStream* text = MemStream::CreateFromBytes(ctx, "", 0, "cfg-copy", 0);
  if (!text) return nullptr;
  IniStore* copy = nullptr;
  // The first step that fails skips the rest, so Load runs only on text that was written in full
  // and closed; otherwise copy stays null.
  if (StreamOpen(text, ZD_MODE_WRITE) == 0 && IniStore::WriteTo(store, text) == 0 && StreamClose(text) == 0)
    copy = IniStore::Load(ctx, text);
  StreamRelease(text);
  return copy;
}

}  // namespace

void UpdateTestHold(ZdContext* ctx, const char* stage) {
  char* wanted = ZdGetEnv(ctx, "KRT_UPD_TEST_HOLD");
  const bool hold = wanted && ZdStrCmp(wanted, stage) == 0;
  ZdFree(wanted);
  if (!hold) return;
  ZdFile* mark = ZdFileOpen(ctx, "krt.hold", ZD_MODE_WRITE | ZD_MODE_CREATE);
  if (mark) {
    ZdFileWrite(mark, stage, (int32_t)strlen(stage));
    ZdFileClose(mark);
  }
  // Ends when krt.hold is deleted or after about UPD_HOLD_MS, whichever comes first.
  for (uint32_t waited = 0; waited < UPD_HOLD_MS && Exists(ctx, "krt.hold"); waited += UPD_HOLD_STEP_MS)
    Sleep(UPD_HOLD_STEP_MS);
}

int32_t UpdateTxnBegin(UpdateTxn* t, EngineState* s) {
  // Zeroed first, because a failure below calls UpdateTxnAbort, which looks at every pointer to
  // decide what to release.
  memset(t, 0, sizeof *t);
  t->state = s;
  t->ctx = s->ctx;
  DeleteStaged(t->ctx);
  t->cfgNew = FileStream::Create(t->ctx, kStagedCfg, KRT_CONTENT_UNKNOWN);
  t->work = t->cfgNew ? CloneStore(t->ctx, s->cfg) : nullptr;
  if (!t->work) {
    UpdateTxnAbort(t);
    return -1;
  }
  // From here IniStore::Flush on work writes the staged file, while s->cfg stays bound to the live
  // one.
  IniStore::AttachStream(t->work, t->cfgNew);
  return 0;
}

SdbHandle* UpdateTxnDatabase(UpdateTxn* t) {
  if (t->db) return t->db;
  char staged[32];
  StagedName("krt.sdb", staged, sizeof staged);
  // All changes go to this copy; krt.sdb itself is untouched until the rename in
  // UpdateRollForward.
  if (CopyFile(t->ctx, "krt.sdb", staged) != 0) {
    t->writeFailed = 1;
    return nullptr;
  }
  t->staged |= ENGINE_FILE_SDB;
  t->sdbNew = FileStream::Create(t->ctx, staged, KRT_CONTENT_UNKNOWN);
  t->db = t->sdbNew ? SdbOpen(t->ctx, t->sdbNew) : nullptr;
  // SdbOpen checks the copy but leaves the handle closed, so write mode has to be entered
  // separately before records can change.
  if (!t->db || SdbSetMode(t->db, SDB_MODE_WRITE) != 0) {
    if (t->db) SdbFree(t->db);
    t->db = nullptr;
    return nullptr;
  }
  return t->db;
}

int32_t UpdateTxnWriteFile(UpdateTxn* t, const char* name, int32_t flag,
                           int32_t (*read)(void* user, void* buffer, int32_t n), void* user, uint64_t length) {
  char staged[32];
  StagedName(name, staged, sizeof staged);
  ZdFile* out = ZdFileOpen(t->ctx, staged, ZD_MODE_WRITE | ZD_MODE_CREATE);
  if (!out) {
    t->writeFailed = 1;
    return -1;
  }
  // Set as soon as the file is open, so the flag also covers a file whose writing fails later on.
  t->staged |= flag;
  uint8_t piece[UPD_COPY_PIECE];
  uint64_t done = 0;
  int32_t rc = 0;
  while (rc == 0 && done < length) {
    const uint64_t left = length - done;
    const int32_t want = left < sizeof piece ? (int32_t)left : (int32_t)sizeof piece;
    // read may deliver less than asked; the loop continues from what arrived. Only 0 or a negative
    // result before length is reached counts as a short body, and that leaves writeFailed unset.
    const int32_t n = read(user, piece, want);
    if (n <= 0) {
      ZdSetError(t->ctx, ZD_E_MODULE_REJECTED);  // the body ends before its ContentLength
      rc = -1;
    } else if (ZdFileWrite(out, piece, n) != n) {
      t->writeFailed = 1;
      rc = -1;
    } else {
      done += (uint64_t)n;
    }
  }
  if (rc == 0 && ZdFileSetSize(out, (int64_t)length) != 0) {
    t->writeFailed = 1;
    rc = -1;
  }
  ZdFileClose(out);
  return rc;
}

void UpdateTxnReplaceConfig(UpdateTxn* t, IniStore* fresh) {
  IniStore::Close(t->work, 0);
  t->work = fresh;
  // The new store must be bound to the same staged stream, since UpdateTxnCommit flushes work and
  // expects krt.cfg.new to be the result.
  IniStore::AttachStream(t->work, t->cfgNew);
}

int32_t UpdateTxnCommit(UpdateTxn* t) {
  ZdContext* ctx = t->ctx;
  EngineState* s = t->state;
  if (t->db) {
    // The database is finished before the staged krt.cfg is written, because the existence of
    // krt.cfg.new tells UpdateRollForward that the other staged files are complete. SdbClose is
    // called apart from SdbFree since only it reports a failed commit.
    const int32_t closed = SdbClose(t->db);
    SdbFree(t->db);
    t->db = nullptr;
    if (closed != 0) {
      t->writeFailed = 1;
      UpdateTxnAbort(t);
      return -1;
    }
  }
  // The staged configuration is what the engine runs with afterwards: no transaction open.
  if (IniStore::SetValue(t->work, ENGINE_SECTION, "InTransaction", "0") != 0 || IniStore::Flush(t->work) != 0) {
    t->writeFailed = 1;
    UpdateTxnAbort(t);
    return -1;
  }
  // The commit point: from here on a restart completes the renames.
  IniStore::SetValue(s->cfg, ENGINE_SECTION, "InTransaction", "1");
  if (IniStore::Flush(s->cfg) != 0) {
    // Takes the mark back in memory as well, so the running engine does not go on with a
    // transaction that is being dropped.
    IniStore::SetValue(s->cfg, ENGINE_SECTION, "InTransaction", "0");
    t->writeFailed = 1;
    UpdateTxnAbort(t);
    return -1;
  }
  UpdateTestHold(ctx, "commit");
  // The same routine a restart uses, so a commit that was interrupted and one that was not end in
  // the same way.
  const int32_t rolled = UpdateRollForward(ctx);
  if (t->sdbNew) StreamRelease(t->sdbNew);
  t->sdbNew = nullptr;
  IniStore::Close(t->work, 0);
  t->work = nullptr;
  StreamRelease(t->cfgNew);
  t->cfgNew = nullptr;
  // Every engine file may have changed: load them all again (the caller holds "krtlbsem").
  int32_t rc = rolled > 0 ? 0 : -1;
  // The reload runs even when the roll-forward failed, but rc then stays -1. Stamps are published
  // and files reloaded under one hold of stampLock.
  if (ZdSemWait(s->stampLock) == 0) {
    EnginePublishStamps(s, ENGINE_FILE_ALL);
    if (EngineReload(s, ENGINE_FILE_ALL) != 0) rc = -1;
    ZdSemRelease(s->stampLock);
  } else {
    rc = -1;
  }
  return rc;
}

void UpdateTxnAbort(UpdateTxn* t) {
  if (!t->ctx) return;
  const uint32_t kept = ZdGetError(t->ctx);
  // Freed before its stream, because SdbFree still closes, and with pending changes writes,
  // through sdbNew. Those writes reach only the staged copy, which is deleted below.
  if (t->db) SdbFree(t->db);
  t->db = nullptr;
  if (t->sdbNew) StreamRelease(t->sdbNew);
  t->sdbNew = nullptr;
  IniStore::Close(t->work, 0);
  t->work = nullptr;
  if (t->cfgNew) StreamRelease(t->cfgNew);
  t->cfgNew = nullptr;
  DeleteStaged(t->ctx);
  ZdSetError(t->ctx, kept);
}

int32_t UpdateRollForward(ZdContext* ctx) {
  if (!Exists(ctx, kStagedCfg)) return 0;
  char staged[32];
  for (const char* f : kFiles) {
    StagedName(f, staged, sizeof staged);
    // A staged file that is absent was either never written or already renamed, so the routine can
    // be repeated. If a run stops after krt.sdb, the next one still finds krt.cfg.new, skips
    // krt.sdb and goes on with krt.xlm.
    if (Exists(ctx, staged) && ZdFileReplace(ctx, staged, f) != 0) return -1;
  }
  return ZdFileReplace(ctx, kStagedCfg, "krt.cfg") == 0 ? 1 : -1;
}
