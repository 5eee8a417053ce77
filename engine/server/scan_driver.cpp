// The scan driver: the scanner and its machine call-backs, the per-object engine run, the
// walk over decoders and containers, and the merge of per-object results.
#include "server/scan_driver.h"

#include <string.h>

#include "base/zd_text.h"
#include "krt_constants.h"
#include "store/sig_index.h"
#include "store/sig_record.h"
#include "update/vm_host_fetch.h"
#include "vm/antispam.h"

namespace {

// The error a failed machine call leaves: the machine's own number on top of the class.
void SetVmError(ZdContext* ctx, int n) { ZdSetError(ctx, ZD_E_VM_BASE + (uint32_t)(n < 0 ? -n : n)); }

ZdContext* Ctx(Scanner* s) { return s->state->ctx; }

// The step budget's error as the context holds it.
constexpr uint32_t kStepBudgetError = ZD_E_VM_BASE + (uint32_t)(-KRT_VM_ERR_STEP_BUDGET);

// A program's heap that cannot grow leaves the object not scanned whole.
void* HostAlloc(void* user, size_t size) {
  auto* s = static_cast<Scanner*>(user);
  void* p = ZdAlloc(Ctx(s), size);
  if (!p) s->incomplete = ZD_E_NO_MEMORY;
  return p;
}
void HostFree(void*, void* memory) { ZdFree(memory); }

bool ObjectOpen(Scanner* s) { return s->stream && (s->flags & SCAN_OBJECT_OPEN); }

int64_t ScanObjTell(void* user) {
  auto* s = static_cast<Scanner*>(user);
  if (!ObjectOpen(s)) return -1;
  return StreamSeek(s->stream, 0, ZD_SEEK_CUR);
}

int64_t ScanObjSeek(void* user, int64_t offset, int whence) {
  auto* s = static_cast<Scanner*>(user);
  if (!ObjectOpen(s)) return -1;
  return StreamSeek(s->stream, offset, whence);
}

int64_t ScanObjRead(void* user, void* buffer, uint32_t count) {
  auto* s = static_cast<Scanner*>(user);
  if (!ObjectOpen(s)) return -1;
  const int32_t n = StreamRead(s->stream, buffer, count > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)count);
  return n < 0 ? -1 : n;
}

// Reopens the object with write access, at the same position. Failure leaves it closed.
int32_t ScanReopenWritable(Scanner* s) {
  if (s->flags & SCAN_OBJECT_WRITABLE) return 0;
  const int64_t position = StreamSeek(s->stream, 0, ZD_SEEK_CUR);
  StreamClose(s->stream);
  if (position < 0 || StreamOpen(s->stream, ZD_MODE_READWRITE) != 0) {
    s->flags = 0;
    return -1;
  }
  s->flags |= SCAN_OBJECT_WRITABLE;
  return StreamSeek(s->stream, position, ZD_SEEK_SET) == position ? 0 : -1;
}

// A report-only scan never changes the user's object.
int64_t ScanObjWrite(void* user, const void* buffer, uint32_t count) {
  auto* s = static_cast<Scanner*>(user);
  if (!ObjectOpen(s) || s->options.scanType == SCAN_TYPE_DETECT) return -1;
  if (ScanReopenWritable(s) != 0) return -1;
  const int32_t n = StreamWrite(s->stream, buffer, count > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)count);
  return n < 0 ? -1 : n;
}

void ScanCloseObject(Scanner* s) {
  if (!(s->flags & SCAN_OBJECT_OPEN)) return;
  StreamClose(s->stream);
  s->flags = 0;
}

int ScanHostCallback(ScanVm* vm, uint32_t service, void* user) {
  auto* s = static_cast<Scanner*>(user);
  switch (service) {
    case SCAN_SERVICE_NOTHING:
    case SCAN_SERVICE_TRACE_NUMBER:  // the trace output discards everything
      return 0;
    case SCAN_SERVICE_TRACE_TEXT: {
      uint8_t* p = nullptr;
      uint32_t limit = 0;
      return ScanVmMapAddress(vm, ScanVmGetRegister(vm, 0), 0, &p, &limit);
    }
    case SCAN_SERVICE_OBJECT_NAME: {
      const uint32_t room = ScanVmGetRegister(vm, 1);
      uint8_t* p = nullptr;
      const int rc = ScanVmMapAddress(vm, ScanVmGetRegister(vm, 0), room, &p, nullptr);
      if (rc < 0) {
        ScanVmSetRegister(vm, 0, 0);
        return rc;
      }
      const char* name = s->stream ? StreamName(s->stream) : nullptr;
      if (!name) name = "";
      const size_t length = strlen(name);
      if (length < room) {
        memcpy(p, name, length + 1);
        ScanVmSetRegister(vm, 0, (uint32_t)length + 1u);
      } else {
        ScanVmSetRegister(vm, 0, 0);
      }
      return 0;
    }
    case SCAN_SERVICE_CLOSE_OBJECT:
      ScanCloseObject(s);
      return 0;
    default:
      return VmHostServices::Dispatch(vm, service, &s->hostServices);
  }
}

// The pre-filter's reader: seeks only when the asked offset is not where it left off.
int32_t ScanStreamReadAt(void* user, uint64_t offset, void* buffer, uint32_t length) {
  auto* s = static_cast<Scanner*>(user);
  if (offset > (uint64_t)INT64_MAX) return -1;
  if ((int64_t)offset != s->readPosition) {
    if (StreamSeek(s->stream, (int64_t)offset, ZD_SEEK_SET) != (int64_t)offset) return -1;
    s->readPosition = (int64_t)offset;
  }
  uint32_t done = 0;
  while (done < length) {
    const int32_t n = StreamRead(s->stream, static_cast<uint8_t*>(buffer) + done, (int32_t)(length - done));
    if (n < 0) return -1;
    if (n == 0) break;
    done += (uint32_t)n;
  }
  s->readPosition += done;
  return (int32_t)done;
}

// The record's program, copied so the run may write to it. 0, 1 (no program) or -1.
int32_t CopyProgram(Scanner* s, const uint8_t* body, uint32_t length, uint32_t* programLength) {
  SigTlvItem item;
  if (!SigTlv::Find(body, length, SIG_ITEM_PROGRAM, &item) || item.length == 0) return 1;
  if (SigIndex::CopyRecordData(Ctx(s), &s->program, &s->programCapacity, item.data, item.length) != 0) return -1;
  *programLength = item.length;
  return 0;
}

const ScanVmRegisterInit kCleanRegisters[] = {{(int32_t)VM_REG_FLAGS, VM_FLAG_CLEAN}, {-1, 0}};

// A run that used up its step budget leaves the object not scanned whole.
void NoteRunFailure(Scanner* s, int rc) {
  SetVmError(Ctx(s), rc);
  if (rc == KRT_VM_ERR_STEP_BUDGET) s->incomplete = kStepBudgetError;
}

// Runs every candidate of the matcher. Results found stay with the object even when a
// later step fails; the failure is left in the context. Running out of heap ends the loop
// with the object marked not scanned whole.
void RunCandidates(Scanner* s) {
  const uint8_t* body = nullptr;
  uint32_t length = 0, key = 0;
  const ScanVmRegisterInit* init = s->options.scanType == SCAN_TYPE_CLEAN ? kCleanRegisters : nullptr;
  for (int32_t more = SigMatcher::FirstCandidate(s->matcher, &body, &length, &key); more > 0;
       more = SigMatcher::NextCandidate(s->matcher, &body, &length, &key)) {
    uint32_t programLength = 0;
    const int32_t copied = CopyProgram(s, body, length, &programLength);
    if (copied < 0) {
      s->incomplete = ZD_E_NO_MEMORY;
      break;
    }
    if (copied > 0) continue;
    const int rc = ScanVmRun(s->vm, init, &s->hostCall, s->program, programLength);
    if (rc < 0) NoteRunFailure(s, rc);
    if (rc >= 0 && ScanVmIsDetected(s->vm)) {
      char detection[VM_NAME_MAX];
      if (ScanVmGetDetectionName(s->vm, detection, sizeof detection - 1) < 0) detection[0] = 0;
      SigRecordInfo info;
      SigRecord::GetInfo(body, length, &info);
      const uint32_t item5 = info.valueSecond, item6 = info.valueFirst;
      ScanResultNode* node = ResultNodeNew(Ctx(s), info.name, detection, item5, item6);
      if (!node) {
        s->incomplete = ZD_E_NO_MEMORY;
        break;
      }
      if (s->options.result && s->options.result(s->options.user, 1, node) < 0) {
        ResultNodeFree(node);
        ZdSetError(Ctx(s), ZD_E_SCAN_ABANDONED);
        break;
      }
      node->next = s->results->head;
      s->results->head = node;
      s->results->count++;
    }
    if (!(s->flags & SCAN_OBJECT_OPEN)) break;
    // A size change is applied only in a cleaning scan, and only as a shrink (the machine
    // never reports a larger size).
    const int64_t wanted = ScanVmGetRegister(s->vm, VM_REG_SIZE);
    if (s->options.scanType == SCAN_TYPE_CLEAN && wanted != s->size) {
      if (ScanReopenWritable(s) != 0 || StreamSetSize(s->stream, wanted) != 0) {
        ZdSetError(Ctx(s), ZD_E_SCAN_ABANDONED);
        break;
      }
      s->size = wanted;
    }
  }
}

}  // namespace

ScanResultNode* ResultNodeNew(ZdContext* ctx, const char* recordName, const char* detectionName, uint32_t item5,
                              uint32_t item6) {
  auto* n = static_cast<ScanResultNode*>(ZdAllocZero(ctx, sizeof(ScanResultNode)));
  if (!n) return nullptr;
  n->value5 = item5;
  n->value6 = item6;
  if ((recordName && !(n->recordName = ZdStrDup(ctx, recordName))) ||
      (detectionName && !(n->detectionName = ZdStrDup(ctx, detectionName)))) {
    ResultNodeFree(n);
    return nullptr;
  }
  return n;
}

void ResultNodeFree(ScanResultNode* n) {
  if (!n) return;
  ZdFree(n->recordName);
  ZdFree(n->detectionName);
  ZdFree(n->innerName);
  ZdFree(n);
}

void ResultListFree(ScanResultList* list) {
  while (list->head) {
    ScanResultNode* next = list->head->next;
    ResultNodeFree(list->head);
    list->head = next;
  }
  list->count = 0;
}

int32_t ScanIgnoreResult(void*, int32_t, ScanResultNode*) { return 0; }

Scanner* ScannerCreate(EngineState* state) {
  auto* s = static_cast<Scanner*>(ZdAllocZero(state->ctx, sizeof(Scanner)));
  if (!s) return nullptr;
  s->state = state;
  s->allocator = ScanVmAllocator{s, HostAlloc, HostFree};
  s->objectOps = ScanVmObjectOps{s, ScanObjTell, ScanObjSeek, ScanObjRead, ScanObjWrite};
  s->hostCall = ScanVmHostCall{ScanHostCallback, s};
  VmHostServices::Install(state->ctx, &s->hostServices, VmHostSessionDownload());
  s->vm = ScanVmCreate(&s->allocator);
  if (!s->vm) {
    ZdFree(s);
    return nullptr;
  }
  return s;
}

void ScannerDestroy(Scanner* s) {
  if (!s) return;
  VmHostServices::Uninstall(&s->hostServices);
  ScanVmDestroy(s->vm);
  ZdFree(s->program);
  ZdFree(s);
}

int32_t ScannerGetEngineInfo(Scanner* s, EngineInfo* info) {
  if (EngineLock(s->state, 0, 0) != 0) return -1;
  EngineFillInfo(s->state, ENGINE_SECTION, info);
  return EngineUnlock(s->state);
}

int32_t ScanDetectContentType(Scanner* s, int32_t* type) {
  *type = 0;
  SigIndex* index = s->state->index;
  if (!index) {
    ZdSetError(Ctx(s), ZD_E_NO_INDEX);
    return -1;
  }
  SigCategoryEnum walk;
  if (SigIndex::CategoryEnumBegin(index, SIG_CATEGORY_CONTENT_TYPE, &walk) != 0) return -1;
  int64_t best = -1;
  const uint8_t* body = nullptr;
  uint32_t length = 0, key = 0;
  int32_t rc = 0;
  for (int32_t more; (more = SigIndex::CategoryEnumNext(&walk, &body, &length, &key)) != 0;) {
    if (more < 0) {
      rc = -1;
      break;
    }
    uint32_t programLength = 0;
    const int32_t copied = CopyProgram(s, body, length, &programLength);
    if (copied < 0) {
      rc = -1;
      break;
    }
    if (copied > 0) continue;
    const int run = ScanVmRun(s->vm, nullptr, &s->hostCall, s->program, programLength);
    if (run < 0) {
      NoteRunFailure(s, run);
      continue;
    }
    const uint32_t answer = ScanVmGetRegister(s->vm, 0);
    const int64_t confidence = (int32_t)ScanVmGetRegister(s->vm, 1);
    // Only answers that name a category count.
    if (answer != 0 && answer < SIG_CATEGORY_COUNT && confidence > best) {
      *type = (int32_t)answer;
      best = confidence;
    }
  }
  SigIndex::CategoryEnumEnd(&walk);
  return rc;
}

int32_t ScanRunEngine(Scanner* s) {
  EngineState* st = s->state;
  const bool module = st->moduleImage != nullptr;
  int rc;
  if (module && (rc = ScanVmLoadModule(s->vm, &st->module)) < 0) {
    SetVmError(Ctx(s), rc);
    return -1;
  }
  ScanVmSetObjectReadOnly(s->vm, s->options.scanType == SCAN_TYPE_DETECT);
  int32_t result = -1;
  int32_t category = s->options.contentType;
  if ((rc = ScanVmAttachObject(s->vm, &s->objectOps)) < 0) {
    SetVmError(Ctx(s), rc);
    goto unload;
  }
  if (category == KRT_CONTENT_UNKNOWN && ScanDetectContentType(s, &category) != 0) goto detach;
  if (!st->index) {
    ZdSetError(Ctx(s), ZD_E_NO_INDEX);
    goto detach;
  }
  // Nothing to look for is not a clean object.
  if (st->index->byKey.count == 0) {
    ZdSetError(Ctx(s), ZD_E_NO_SIGNATURES);
    goto detach;
  }
  // An entry scanned alongside its extraction has its candidates already; the stream is
  // left where the pre-filter's reads would have left it.
  s->matcher = s->ahead ? ScanAheadTakeMatcher(s->ahead, s->stream, (uint32_t)category, (uint64_t)s->size) : nullptr;
  if (s->matcher) {
    if (StreamSeek(s->stream, (int64_t)s->matcher->at, ZD_SEEK_SET) != (int64_t)s->matcher->at) goto destroy;
  } else {
    s->matcher = SigMatcher::Create(st->index, (uint32_t)category);
    if (!s->matcher) goto detach;
    if (StreamSeek(s->stream, 0, ZD_SEEK_SET) != 0) goto destroy;
    s->readPosition = 0;
    if (SigMatcher::Scan(s->matcher, (uint64_t)s->size, ScanStreamReadAt, s) != 0) goto destroy;
  }
  RunCandidates(s);
  result = 0;
destroy:
  SigMatcher::Destroy(s->matcher);
  s->matcher = nullptr;
detach:
  ScanVmDetachObject(s->vm);
unload:
  if (module && (rc = ScanVmUnloadModule(s->vm, &st->module)) < 0 && result == 0) {
    SetVmError(Ctx(s), rc);
    result = -1;
  }
  return result;
}

int32_t ScanAntiSpam(Scanner* s, EngineStream* stream, ScanResultList* list) {
  SpamVerdict v{};
  // Classified alongside the extraction, or now; the stream is left at its end either way.
  if (s->ahead && ScanAheadTakeVerdict(s->ahead, stream, s->options.contentType, &v)) {
    if (StreamSeek(stream, 0, ZD_SEEK_END) < 0) return -1;
  } else if (SpamDb::Classify(s->state->spam, stream, &v) != 0) {
    return -1;
  }
  if (v.verdict != SPAM_VERDICT_SPAM) return 0;
  char text[16];
  ZdSnprintf(text, sizeof text, "%d", v.scale ? (int)((int64_t)v.score * 100 / v.scale) : 0);
  ScanResultNode* node = ResultNodeNew(Ctx(s), SCAN_SPAM_RECORD_NAME, text, SCAN_SPAM_ITEM5, SCAN_SPAM_ITEM6);
  if (!node) return -1;
  node->next = list->head;
  list->head = node;
  list->count++;
  return 0;
}

int32_t ScanOneStream(Scanner* s, EngineStream* stream, const ScanOptions* options, ScanResultList* list) {
  ResultListFree(list);
  list->free = ResultListFree;
  s->stream = stream;
  s->flags = SCAN_OBJECT_OPEN;
  s->options = *options;
  s->results = list;
  s->incomplete = 0;
  int32_t rc = -1;
  s->size = StreamSeek(stream, 0, ZD_SEEK_END);
  if (s->size >= 0 && StreamSeek(stream, 0, ZD_SEEK_SET) == 0 && EngineLock(s->state, 0, 0) == 0) {
    rc = 0;
    if (ScanIsEnabled(s->state)) {
      if (ScanRunEngine(s) != 0) {
        rc = -1;
      } else if (s->state->spam &&
                 (options->contentType == KRT_CONTENT_TEXT || options->contentType == KRT_CONTENT_CLIENT) &&
                 (s->flags & SCAN_OBJECT_OPEN) && ScanAntiSpam(s, stream, list) != 0) {
        rc = -1;
      }
    }
    if (EngineUnlock(s->state) != 0) rc = -1;
  }
  s->results = nullptr;
  return rc;
}

namespace {

ZdContext* Ctx(ScanContext* c) { return c->state->ctx; }

// The object's results join the request's, as many as the reply may carry; the rest are
// dropped and the object is marked not fully scanned.
int32_t PushObject(ScanContext* c, ScanResultList* results, const char* name) {
  if (results->count > 0 && c->resultCount + results->count > KRT_SCAN_RESULTS_MAX) {
    uint32_t keep = KRT_SCAN_RESULTS_MAX - c->resultCount;
    ScanResultNode** link = &results->head;
    for (uint32_t i = 0; i < keep && *link; ++i) link = &(*link)->next;
    while (*link) {
      ScanResultNode* next = (*link)->next;
      ResultNodeFree(*link);
      *link = next;
    }
    results->count = keep;
    if (!c->resultsCut) {
      c->resultsCut = 1;
      if (ScanAddIncomplete(c, ZD_E_RESULTS_BOUND, nullptr) != 0) {
        ResultListFree(results);
        return -1;
      }
    }
  }
  if (results->count == 0) {
    ResultListFree(results);
    return 0;
  }
  // Each result keeps the entry it was found in, for the reply.
  for (ScanResultNode* n = results->head; n; n = n->next) {
    if (n->innerName) continue;
    if (!(n->innerName = ZdStrDup(Ctx(c), c->innerName))) {
      ResultListFree(results);
      return -1;
    }
  }
  auto* node = static_cast<ScanObjectNode*>(ZdAllocZero(Ctx(c), sizeof(ScanObjectNode)));
  char* copy = node ? ZdStrDup(Ctx(c), name ? name : "") : nullptr;
  if (!copy) {
    ZdFree(node);
    ResultListFree(results);
    return -1;
  }
  node->results = *results;
  node->name = copy;
  node->next = c->objects;
  c->objects = node;
  c->resultCount += results->count;
  return 0;
}

void FreeObjects(ScanContext* c) {
  while (c->objects) {
    ScanObjectNode* next = c->objects->next;
    ResultListFree(&c->objects->results);
    ZdFree(c->objects->name);
    ZdFree(c->objects);
    c->objects = next;
  }
  ScanIncompleteListFree(&c->incomplete);
}

int32_t ScanQueryCallback(void* user, int32_t id, void* buffer, int32_t length) {
  auto* c = static_cast<ScanContext*>(user);
  if (id == DECODER_QUERY_PAGING && length >= (int32_t)sizeof(Pgm*)) {
    Pgm* pgm = EnginePagingHandle(c->state);
    memcpy(buffer, &pgm, sizeof pgm);
    return (int32_t)sizeof pgm;
  }
  // Only a report-only scan: a cleaning one may change an entry before its pre-filter runs.
  if (id == DECODER_QUERY_OBSERVER && length >= (int32_t)sizeof(DecoderObserver*) && c->scanType == SCAN_TYPE_DETECT) {
    const DecoderObserver* o = &c->ahead.observer;
    memcpy(buffer, &o, sizeof o);
    return (int32_t)sizeof o;
  }
  if (id == DECODER_QUERY_BUDGET && length >= (int32_t)sizeof(DecoderBudget*)) {
    DecoderBudget* b = &c->budget;
    memcpy(buffer, &b, sizeof b);
    return (int32_t)sizeof b;
  }
  return -1;
}

// Steps whose failure may be damaged data or a bound start from a clean error cell, so the
// code left behind tells which it was.
void ClearError(ScanContext* c) { ZdSetError(Ctx(c), 0); }

// After a step failed: an incomplete item when its code says the data was not read whole.
// -1 only when the item cannot be recorded.
int32_t NoteStepFailure(ScanContext* c, const char* entryName) {
  const uint32_t error = ZdGetError(Ctx(c));
  if (!ScanIsIncompleteError(error)) return 0;
  return ScanAddIncomplete(c, error, entryName);
}

// The object's own scan is over: what its programs could not finish is one item.
int32_t NoteObjectScan(ScanContext* c, const char* entryName) {
  const uint32_t why = c->scanner->incomplete;
  c->scanner->incomplete = 0;
  return why ? ScanAddIncomplete(c, why, entryName) : 0;
}

// A decoded stream is scanned as one object and not offered to the decoders again. It
// inherits the current entry's name.
void ScanDecodedStream(ScanContext* c, EngineStream* stream) {
  ClearError(c);
  if (StreamOpen(stream, ZD_MODE_READ) != 0) {
    NoteStepFailure(c, nullptr);
    return;
  }
  if (StreamSeek(stream, 0, ZD_SEEK_SET) == 0) {
    ScanOptions o{c->scanType, StreamAttribute(stream, -1), nullptr, ScanIgnoreResult};
    ScanResultList list{0, nullptr, ResultListFree};
    // A scan that fails or whose results cannot be kept leaves the stream not scanned whole.
    if (ScanOneStream(c->scanner, stream, &o, &list) != 0) {
      ResultListFree(&list);
      ScanAddIncomplete(c, ZdGetError(Ctx(c)) ? ZdGetError(Ctx(c)) : ZD_E_SCAN_ABANDONED, nullptr);
    } else {
      NoteObjectScan(c, nullptr);
      if (PushObject(c, &list, StreamName(stream)) != 0) ScanAddIncomplete(c, ZD_E_NO_MEMORY, nullptr);
    }
  }
  if (c->scanner->flags & SCAN_OBJECT_OPEN) StreamClose(stream);
}

// Appends "/" and name to the current inner name, cut at the field size; answers the old
// length to restore.
uint32_t EnterEntry(ScanContext* c, const char* name) {
  const uint32_t old = c->innerLength;
  uint32_t n = old;
  if (n > 0 && n < KRT_SCAN_INNER_NAME_MAX) c->innerName[n++] = '/';
  const char* p = name ? name : "";
  for (; *p && n < KRT_SCAN_INNER_NAME_MAX; ++p) c->innerName[n++] = *p;
  // A cut inside a UTF-8 sequence drops the sequence's first bytes too.
  if ((static_cast<uint8_t>(*p) & 0xC0) == 0x80) {
    while (n > old && (static_cast<uint8_t>(c->innerName[n - 1]) & 0xC0) == 0x80) --n;
    if (n > old && (static_cast<uint8_t>(c->innerName[n - 1]) & 0xC0) == 0xC0) --n;
  }
  c->innerName[n] = '\0';
  c->innerLength = n;
  return old;
}

void LeaveEntry(ScanContext* c, uint32_t old) {
  c->innerLength = old;
  c->innerName[old] = '\0';
}

}  // namespace

int32_t ScanIsIncompleteError(uint32_t e) {
  switch (e) {
    case ZD_E_DECODER_BOUND:
    case ZD_E_RESULTS_BOUND:
    case ZD_E_PAGING:
    case ZD_E_NO_MEMORY:
    case ZD_E_FILE_READ:
    case ZD_E_REMOTE_IO:
    case ZD_E_OBJECT_GREW:
    case kStepBudgetError:
      return 1;
    default:
      return 0;
  }
}

void ScanIncompleteListFree(ScanIncompleteList* list) {
  for (uint32_t i = 0; i < list->count; ++i) ZdFree(list->items[i].innerName);
  ZdFree(list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}

int32_t ScanAddIncomplete(ScanContext* c, uint32_t error, const char* entryName) {
  ScanIncompleteList* l = &c->incomplete;
  if (l->count >= KRT_SCAN_INCOMPLETE_MAX) return 0;
  if (l->count == l->capacity) {
    const uint32_t grown = l->capacity ? l->capacity * 2 : 8;
    const uint32_t capacity = grown < KRT_SCAN_INCOMPLETE_MAX ? grown : KRT_SCAN_INCOMPLETE_MAX;
    auto* items = static_cast<ScanIncompleteItem*>(ZdAlloc(Ctx(c), (size_t)capacity * sizeof(ScanIncompleteItem)));
    if (!items) return -1;
    if (l->count) memcpy(items, l->items, (size_t)l->count * sizeof(ScanIncompleteItem));
    ZdFree(l->items);
    l->items = items;
    l->capacity = capacity;
  }
  const uint32_t old = entryName ? EnterEntry(c, entryName) : c->innerLength;
  char* name = ZdStrDup(Ctx(c), c->innerName);
  if (entryName) LeaveEntry(c, old);
  if (!name) return -1;
  l->items[l->count++] = ScanIncompleteItem{error, name};
  return 0;
}

void ScanContextInit(ScanContext* c, Scanner* s, int32_t scanType) {
  memset(c, 0, sizeof *c);
  c->state = s->state;
  c->scanner = s;
  c->scanType = scanType;
  c->freeObjects = FreeObjects;
  DecoderBudgetInit(&c->budget, s->state->ctx);
  if (s->state->decoderBytesMax > 0 && s->state->decoderBytesMax < c->budget.bytesMax)
    c->budget.bytesMax = s->state->decoderBytesMax;
  c->host = DecoderHost{c, ScanQueryCallback};
  ScanAheadInit(&c->ahead, s->state);
  s->ahead = &c->ahead;
}

void ScanContextFree(ScanContext* c) {
  if (c->freeObjects) c->freeObjects(c);
  if (c->ahead.state) ScanAheadReset(&c->ahead);
  if (c->scanner && c->scanner->ahead == &c->ahead) c->scanner->ahead = nullptr;
}

int32_t ScanObject(ScanContext* c, EngineStream* stream, const char* name, int32_t alreadyOpen) {
  if (!alreadyOpen && StreamOpen(stream, ZD_MODE_READ) != 0) return -1;
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0) {
    if (!alreadyOpen) StreamClose(stream);
    return -1;
  }
  if (!name) name = StreamName(stream);
  ScanOptions o{c->scanType, StreamAttribute(stream, -1), nullptr, ScanIgnoreResult};
  ScanResultList list{0, nullptr, ResultListFree};
  const int32_t rc = ScanOneStream(c->scanner, stream, &o, &list);
  if (!alreadyOpen && (c->scanner->flags & SCAN_OBJECT_OPEN)) StreamClose(stream);
  if (rc != 0) {
    ResultListFree(&list);
    return -1;
  }
  if (NoteObjectScan(c, nullptr) != 0) {
    ResultListFree(&list);
    return -1;
  }
  return PushObject(c, &list, name);
}

int32_t ScanRecursive(ScanContext* c, EngineStream* stream, const char* name) {
  if (StreamOpen(stream, ZD_MODE_READ) != 0) return -1;
  if (ScanObject(c, stream, name, 1) != 0) {
    if (c->scanner->flags & SCAN_OBJECT_OPEN) StreamClose(stream);
    return -1;
  }
  // A program that closed the object leaves nothing to offer to the decoders.
  if (!(c->scanner->flags & SCAN_OBJECT_OPEN)) return 0;
  DecoderResult* results = nullptr;
  ClearError(c);
  if (DecoderRegistry::OpenAll(c->state->registry, stream, name, &c->host, &results) != 0) {
    StreamClose(stream);
    return -1;
  }
  // A decoder that refused the object for want of memory or on a read error leaves it not
  // offered whole.
  if (NoteStepFailure(c, nullptr) != 0) {
    DecoderRegistry::FreeResults(c->state->registry, &results);
    StreamClose(stream);
    return -1;
  }
  for (DecoderResult* r = results; r; r = r->next) {
    if (r->container) {
      // Failed entries are incomplete items or damaged data by now: the walk goes on.
      (void)ScanContainer(c, r->container);
    } else if (r->stream) {
      ScanDecodedStream(c, r->stream);
    }
  }
  DecoderRegistry::FreeResults(c->state->registry, &results);
  StreamClose(stream);
  return 0;
}

namespace {

// One stream entry of a container: extracted, then scanned and offered to the decoders.
// Inside containers nothing fails the request; what was not scanned whole is an item.
bool ScanStreamEntry(ScanContext* c, DecoderContainer* container) {
  // The name is copied: the container may reuse it at the next step.
  char* name = ZdStrDup(Ctx(c), ContainerEntryName(container));
  if (!name) {
    ScanAddIncomplete(c, ZD_E_NO_MEMORY, nullptr);
    return false;
  }
  ClearError(c);
  EngineStream* entry = ContainerOpenStream(container);
  bool ok = entry != nullptr;
  if (!entry) {
    ScanAheadReset(&c->ahead);
    NoteStepFailure(c, name);
  } else {
    ScanAheadBind(&c->ahead, entry);
    const uint32_t old = EnterEntry(c, name);
    ClearError(c);
    if (ScanRecursive(c, entry, name) != 0) {
      ok = false;
      // The entry itself could not be scanned: whatever the cause, it was not scanned.
      const uint32_t error = ZdGetError(Ctx(c));
      ScanAddIncomplete(c, error ? error : ZD_E_SCAN_ABANDONED, nullptr);
    }
    LeaveEntry(c, old);
    ScanAheadReset(&c->ahead);
    StreamRelease(entry);
  }
  ZdFree(name);
  return ok;
}

}  // namespace

int32_t ScanContainer(ScanContext* c, DecoderContainer* container) {
  // Nesting past the bound leaves the container's entries unscanned.
  if (DecoderBudgetEnter(&c->budget) != 0) {
    ScanAddIncomplete(c, ZD_E_DECODER_BOUND, nullptr);
    return -1;
  }
  bool failed = false;
  ClearError(c);
  int32_t step = ContainerFirst(container);
  for (; step > 0; ClearError(c), step = ContainerNext(container)) {
    const int32_t kind = ContainerEntryKind(container);
    if (kind == DECODER_ENTRY_CONTAINER) {
      DecoderContainer* inner = ContainerOpenContainer(container);
      if (!inner) {
        failed = true;
        NoteStepFailure(c, ContainerEntryName(container));
        continue;
      }
      const uint32_t old = EnterEntry(c, ContainerEntryName(container));
      if (ScanContainer(c, inner) != 0) failed = true;
      LeaveEntry(c, old);
      ContainerRelease(inner);
    } else if (kind == DECODER_ENTRY_STREAM) {
      if (!ScanStreamEntry(c, container)) failed = true;
    } else {
      failed = true;
    }
  }
  // A walk that ended at a bound, for want of memory or on a read error left entries out.
  if (step < 0) NoteStepFailure(c, nullptr);
  DecoderBudgetLeave(&c->budget);
  return step < 0 || failed ? -1 : 0;
}

void ScanMergeResults(ScanContext* c, ScanResultList* out) {
  out->free = ResultListFree;
  for (ScanObjectNode* n = c->objects; n; n = n->next) {
    if (!n->results.head) continue;
    ScanResultNode* last = n->results.head;
    while (last->next) last = last->next;
    last->next = out->head;
    out->head = n->results.head;
    out->count += n->results.count;
    n->results.head = nullptr;
    n->results.count = 0;
  }
}

namespace {

void ResetOut(ScanResultList* out, ScanIncompleteList* incomplete) {
  out->count = 0;
  out->head = nullptr;
  out->free = ResultListFree;
  if (incomplete) *incomplete = ScanIncompleteList{nullptr, 0, 0};
}

// The request's outcome into the caller's lists.
int32_t FinishRequest(ScanContext* c, int32_t rc, ScanResultList* out, ScanIncompleteList* incomplete) {
  if (rc == 0) {
    ScanMergeResults(c, out);
    if (incomplete) {
      *incomplete = c->incomplete;
      c->incomplete = ScanIncompleteList{nullptr, 0, 0};
    }
  }
  ScanContextFree(c);
  return rc;
}

}  // namespace

int32_t ScanFile(Scanner* s, const char* name, int32_t contentType, int32_t scanType, ScanResultList* out,
                 ScanIncompleteList* incomplete) {
  ResetOut(out, incomplete);
  EngineStream* stream = FileStream::Create(s->state->ctx, name, contentType);
  if (!stream) return -1;
  ScanContext c;
  ScanContextInit(&c, s, scanType);
  int32_t rc = ScanRecursive(&c, stream, name);
  // What the file gained while it was read was not scanned.
  if (rc == 0 && FileStream::Grew(stream) && ScanAddIncomplete(&c, ZD_E_OBJECT_GREW, nullptr) != 0) rc = -1;
  StreamRelease(stream);
  return FinishRequest(&c, rc, out, incomplete);
}

int32_t ScanStreamObject(Scanner* s, EngineStream* stream, int32_t scanType, ScanResultList* out,
                         ScanIncompleteList* incomplete) {
  ResetOut(out, incomplete);
  ScanContext c;
  ScanContextInit(&c, s, scanType);
  const int32_t rc = ScanRecursive(&c, stream, StreamName(stream));
  return FinishRequest(&c, rc, out, incomplete);
}
