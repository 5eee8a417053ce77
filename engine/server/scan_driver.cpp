// The scan driver: the scanner and its machine call-backs, the per-object engine run, the
// walk over decoders and containers, and the merge of per-object results.
#include "server/scan_driver.h"

#include <string.h>

#include "base/zd_text.h"
#include "store/sig_index.h"
#include "store/sig_record.h"
#include "update/vm_host_fetch.h"
#include "vm/antispam.h"

namespace {

// The error a failed machine call leaves: the machine's own number on top of the class.
void SetVmError(ZdContext* ctx, int n) { ZdSetError(ctx, ZD_E_VM_BASE + (uint32_t)(n < 0 ? -n : n)); }

ZdContext* Ctx(Scanner* s) { return s->state->ctx; }

void* HostAlloc(void* user, size_t size) { return ZdAlloc(Ctx(static_cast<Scanner*>(user)), size); }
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

// Runs every candidate of the matcher. Results found stay with the object even when a
// later step fails; the failure is left in the context.
void RunCandidates(Scanner* s) {
  const uint8_t* body = nullptr;
  uint32_t length = 0, key = 0;
  const ScanVmRegisterInit* init = s->options.scanType == SCAN_TYPE_CLEAN ? kCleanRegisters : nullptr;
  for (int32_t more = SigMatcher::FirstCandidate(s->matcher, &body, &length, &key); more > 0;
       more = SigMatcher::NextCandidate(s->matcher, &body, &length, &key)) {
    uint32_t programLength = 0;
    const int32_t copied = CopyProgram(s, body, length, &programLength);
    if (copied < 0) break;
    if (copied > 0) continue;
    const int rc = ScanVmRun(s->vm, init, &s->hostCall, s->program, programLength);
    if (rc < 0) SetVmError(Ctx(s), rc);
    if (rc >= 0 && ScanVmIsDetected(s->vm)) {
      char detection[VM_NAME_MAX];
      if (ScanVmGetDetectionName(s->vm, detection, sizeof detection - 1) < 0) detection[0] = 0;
      SigRecordInfo info;
      SigRecord::GetInfo(body, length, &info);
      ScanResultNode* node = ResultNodeNew(Ctx(s), info.name, detection, info.valueSecond, info.valueFirst);
      if (!node) break;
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

ScanResultNode* ResultNodeNew(ZdContext* ctx, const char* recordName, const char* detectionName, uint32_t value5,
                              uint32_t value6) {
  auto* n = static_cast<ScanResultNode*>(ZdAllocZero(ctx, sizeof(ScanResultNode)));
  if (!n) return nullptr;
  n->value5 = value5;
  n->value6 = value6;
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
  VmHostServices::Install(state->ctx, &s->hostServices, VmHostDirectDownload());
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
      SetVmError(Ctx(s), run);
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
  s->matcher = SigMatcher::Create(st->index, (uint32_t)category);
  if (!s->matcher) goto detach;
  if (StreamSeek(s->stream, 0, ZD_SEEK_SET) != 0) goto destroy;
  s->readPosition = 0;
  if (SigMatcher::Scan(s->matcher, (uint64_t)s->size, ScanStreamReadAt, s) != 0) goto destroy;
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
  if (SpamDb::Classify(s->state->spam, stream, &v) != 0) return -1;
  if (v.verdict != SPAM_VERDICT_SPAM) return 0;
  char text[16];
  ZdSnprintf(text, sizeof text, "%d", v.scale ? (int)((int64_t)v.score * 100 / v.scale) : 0);
  ScanResultNode* node = ResultNodeNew(Ctx(s), "SPAM", text, 2, 1);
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
  int32_t rc = -1;
  s->size = StreamSeek(stream, 0, ZD_SEEK_END);
  if (s->size >= 0 && StreamSeek(stream, 0, ZD_SEEK_SET) == 0 && EngineLock(s->state, 0, 0) == 0) {
    rc = 0;
    if (ScanIsEnabled(s->state)) {
      if (ScanRunEngine(s) != 0) {
        rc = -1;
      } else if (s->state->spam && (options->contentType == 1 || options->contentType == KRT_CONTENT_CLIENT) &&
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

int32_t PushObject(ScanContext* c, ScanResultList* results, const char* name) {
  if (results->count == 0) {
    ResultListFree(results);
    return 0;
  }
  auto* node = static_cast<ScanObjectNode*>(ZdAllocZero(c->state->ctx, sizeof(ScanObjectNode)));
  char* copy = node ? ZdStrDup(c->state->ctx, name ? name : "") : nullptr;
  if (!copy) {
    ZdFree(node);
    ResultListFree(results);
    return -1;
  }
  node->results = *results;
  node->name = copy;
  node->next = c->objects;
  c->objects = node;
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
}

int32_t ScanQueryCallback(void* user, int32_t id, void* buffer, int32_t length) {
  auto* c = static_cast<ScanContext*>(user);
  if (id == DECODER_QUERY_PAGING && length >= (int32_t)sizeof(Pgm*)) {
    Pgm* pgm = EnginePagingHandle(c->state);
    memcpy(buffer, &pgm, sizeof pgm);
    return (int32_t)sizeof pgm;
  }
  if (id == DECODER_QUERY_BUDGET && length >= (int32_t)sizeof(DecoderBudget*)) {
    DecoderBudget* b = &c->budget;
    memcpy(buffer, &b, sizeof b);
    return (int32_t)sizeof b;
  }
  return -1;
}

// A decoded stream is scanned as one object and not offered to the decoders again.
void ScanDecodedStream(ScanContext* c, EngineStream* stream) {
  if (StreamOpen(stream, ZD_MODE_READ) != 0) return;
  if (StreamSeek(stream, 0, ZD_SEEK_SET) == 0) {
    ScanOptions o{c->scanType, StreamAttribute(stream, -1), nullptr, ScanIgnoreResult};
    ScanResultList list{0, nullptr, ResultListFree};
    ScanOneStream(c->scanner, stream, &o, &list);
    PushObject(c, &list, StreamName(stream));
  }
  if (c->scanner->flags & SCAN_OBJECT_OPEN) StreamClose(stream);
}

}  // namespace

void ScanContextInit(ScanContext* c, Scanner* s, int32_t scanType) {
  memset(c, 0, sizeof *c);
  c->state = s->state;
  c->scanner = s;
  c->scanType = scanType;
  c->freeObjects = FreeObjects;
  DecoderBudgetInit(&c->budget, s->state->ctx);
  c->host = DecoderHost{c, ScanQueryCallback};
}

void ScanContextFree(ScanContext* c) {
  if (c->freeObjects) c->freeObjects(c);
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
  if (DecoderRegistry::OpenAll(c->state->registry, stream, name, &c->host, &results) != 0) {
    StreamClose(stream);
    return -1;
  }
  for (DecoderResult* r = results; r; r = r->next) {
    if (r->container) {
      ScanContainer(c, r->container);
    } else if (r->stream) {
      ScanDecodedStream(c, r->stream);
    }
  }
  DecoderRegistry::FreeResults(c->state->registry, &results);
  StreamClose(stream);
  return 0;
}

int32_t ScanContainer(ScanContext* c, DecoderContainer* container) {
  // Nesting past the bound is a failed entry, recorded in the context.
  if (DecoderBudgetEnter(&c->budget) != 0) return -1;
  bool failed = false;
  int32_t step = ContainerFirst(container);
  for (; step > 0; step = ContainerNext(container)) {
    const int32_t kind = ContainerEntryKind(container);
    if (kind == DECODER_ENTRY_CONTAINER) {
      DecoderContainer* inner = ContainerOpenContainer(container);
      if (!inner) {
        failed = true;
        continue;
      }
      if (ScanContainer(c, inner) != 0) failed = true;
      ContainerRelease(inner);
    } else if (kind == DECODER_ENTRY_STREAM) {
      // The name is copied: the container may reuse it at the next step.
      char* name = ZdStrDup(c->state->ctx, ContainerEntryName(container));
      EngineStream* entry = name ? ContainerOpenStream(container) : nullptr;
      if (!entry) {
        failed = true;
      } else {
        if (ScanRecursive(c, entry, name) != 0) failed = true;
        StreamRelease(entry);
      }
      ZdFree(name);
    } else {
      failed = true;
    }
  }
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

int32_t ScanFile(Scanner* s, const char* name, int32_t contentType, int32_t scanType, ScanResultList* out) {
  out->count = 0;
  out->head = nullptr;
  out->free = ResultListFree;
  EngineStream* stream = FileStream::Create(s->state->ctx, name, contentType);
  if (!stream) return -1;
  ScanContext c;
  ScanContextInit(&c, s, scanType);
  const int32_t rc = ScanRecursive(&c, stream, name);
  StreamRelease(stream);
  if (rc == 0) ScanMergeResults(&c, out);
  ScanContextFree(&c);
  return rc;
}

int32_t ScanStreamObject(Scanner* s, EngineStream* stream, int32_t scanType, ScanResultList* out) {
  out->count = 0;
  out->head = nullptr;
  out->free = ResultListFree;
  ScanContext c;
  ScanContextInit(&c, s, scanType);
  const int32_t rc = ScanRecursive(&c, stream, StreamName(stream));
  if (rc == 0) ScanMergeResults(&c, out);
  ScanContextFree(&c);
  return rc;
}

int32_t ScanRemoteStream(Scanner* s, const RemoteSource* source, ScanResultList* out) {
  out->count = 0;
  out->head = nullptr;
  out->free = ResultListFree;
  EngineStream* stream = RemoteStream::Create(s->state->ctx, source, "");
  if (!stream) return -1;
  const int32_t rc = ScanStreamObject(s, stream, source->scanType, out);
  StreamRelease(stream);
  return rc;
}
