// Scanning a container's entry alongside its extraction: the observer, the worker thread
// and the hand-over of its results to the entry's scan.
#include "server/scan_ahead.h"

#include <string.h>

#include "base/engine_stream.h"
#include "server/engine_state.h"
#include "store/sig_index.h"

namespace {

ScanAhead* Ahead(void* user) { return static_cast<ScanAhead*>(user); }

// The worker: empties the filled slots in order until the end marker.
DWORD Worker(LPVOID param) {
  ScanAhead* a = Ahead(param);
  for (;;) {
    if (WaitForSingleObject(a->filledSlots, INFINITE) != WAIT_OBJECT_0) break;
    const uint32_t i = a->taken % KRT_SCAN_AHEAD_SLOTS;
    const uint32_t n = a->counts[i];
    if (n == 0) break;
    if (a->matcher && a->matcherOk && SigMatcher::Feed(a->matcher, a->slots[i], n) != 0) a->matcherOk = 0;
    if (a->spamOn) SpamDb::Feed(a->spamDb, &a->feed, a->slots[i], n);
    a->taken++;
    ReleaseSemaphore(a->freeSlots, 1, nullptr);
  }
  return 0;
}

// A slot for the extraction to fill. 0 or -1.
int32_t Hold(ScanAhead* a) {
  if (a->holding) return 0;
  if (WaitForSingleObject(a->freeSlots, INFINITE) != WAIT_OBJECT_0) return -1;
  a->holding = 1;
  a->filling = 0;
  return 0;
}

void Publish(ScanAhead* a) {
  a->counts[a->fill % KRT_SCAN_AHEAD_SLOTS] = a->filling;
  a->fill++;
  a->holding = 0;
  ReleaseSemaphore(a->filledSlots, 1, nullptr);
}

// Sends what is left and the end marker, and waits for the worker to finish. With the
// slots unusable the worker cannot be told to end: its results are then never used.
void StopWorker(ScanAhead* a) {
  if (!a->thread) return;
  bool told = true;
  if (a->holding && a->filling > 0) Publish(a);
  if (Hold(a) == 0) {
    a->filling = 0;
    Publish(a);
  } else {
    told = false;
  }
  if (told) WaitForSingleObject(a->thread, INFINITE);
  CloseHandle(a->thread);
  a->thread = nullptr;
  if (told) return;
  // The worker may still wait on the slots: they are left to it, and its results unused.
  a->freeSlots = a->filledSlots = nullptr;
  for (uint8_t*& slot : a->slots) slot = nullptr;
  a->matcher = nullptr;
  a->matcherOk = a->spamOn = 0;
  a->feed = SpamFeed{};
}

void FreeWorker(ScanAhead* a) {
  if (a->freeSlots) CloseHandle(a->freeSlots);
  if (a->filledSlots) CloseHandle(a->filledSlots);
  a->freeSlots = a->filledSlots = nullptr;
  for (uint8_t*& slot : a->slots) {
    ZdFree(slot);
    slot = nullptr;
  }
}

// The worker and its slots; false when any part cannot be had.
bool StartWorker(ScanAhead* a) {
  ZdContext* ctx = a->state->ctx;
  for (uint8_t*& slot : a->slots)
    if (!slot && !(slot = static_cast<uint8_t*>(ZdAlloc(ctx, KRT_SCAN_AHEAD_PIECE)))) return false;
  a->fill = a->taken = a->filling = 0;
  a->holding = 0;
  a->freeSlots = CreateSemaphoreW(nullptr, KRT_SCAN_AHEAD_SLOTS, KRT_SCAN_AHEAD_SLOTS, nullptr);
  a->filledSlots = CreateSemaphoreW(nullptr, 0, KRT_SCAN_AHEAD_SLOTS, nullptr);
  if (!a->freeSlots || !a->filledSlots) return false;
  DWORD id = 0;
  a->thread = CreateThread(nullptr, 0, Worker, a, 0, &id);
  return a->thread != nullptr;
}

bool IsMessageType(int32_t contentType) {
  return contentType == KRT_CONTENT_TEXT || contentType == KRT_CONTENT_CLIENT;
}

// The scans of one piece, on the extraction's own thread.
void FeedHere(ScanAhead* a, const uint8_t* bytes, uint32_t n) {
  if (a->matcher && a->matcherOk && SigMatcher::Feed(a->matcher, bytes, n) != 0) a->matcherOk = 0;
  if (a->spamOn) SpamDb::Feed(a->spamDb, &a->feed, bytes, n);
}

void OnBegin(void* user, int32_t contentType, uint64_t declaredSize) {
  ScanAhead* a = Ahead(user);
  ScanAheadReset(a);
  // Small entries are scanned afterwards as before.
  if (declaredSize < KRT_SCAN_AHEAD_MIN) return;
  a->contentType = contentType;
  a->declaredSize = declaredSize;
  a->phase = SCAN_AHEAD_RUNNING;
}

// Once the first piece is in: the scans are made and take it here, and a worker is started
// for the rest (an entry that only declares a large size starts nothing). False when there
// is nothing to scan alongside.
bool StartScans(ScanAhead* a) {
  EngineState* st = a->state;
  a->reloads = st->reloads;
  a->index = st->index;
  a->spamDb = st->spam;
  // The pre-filter needs the category now: an entry whose type the scan detects first has none.
  const int32_t type = a->contentType;
  if (type != KRT_CONTENT_UNKNOWN && (uint32_t)type < SIG_CATEGORY_COUNT && st->index && st->index->byKey.count > 0) {
    a->matcher = SigMatcher::Create(st->index, (uint32_t)type);
    a->matcherOk = a->matcher && SigMatcher::FeedBegin(a->matcher, a->declaredSize) == 0;
  }
  if (st->spam && IsMessageType(type)) a->spamOn = SpamDb::FeedBegin(st->spam, &a->feed) == 0;
  if (!a->matcherOk && !a->spamOn) return false;
  FeedHere(a, a->slots[0], a->filling);
  a->filling = 0;
  a->started = 1;
  // Without a worker the rest is scanned here, piece by piece.
  if (!StartWorker(a)) {
    if (a->freeSlots) CloseHandle(a->freeSlots);
    if (a->filledSlots) CloseHandle(a->filledSlots);
    a->freeSlots = a->filledSlots = nullptr;
    a->filling = 0;
    a->alone = 1;
  }
  return true;
}

void OnData(void* user, const void* bytes, int32_t n) {
  ScanAhead* a = Ahead(user);
  if (a->phase != SCAN_AHEAD_RUNNING || n <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t left = (uint32_t)n;
  while (left > 0) {
    const bool worker = a->started && !a->alone;
    if (!a->slots[0] && !(a->slots[0] = static_cast<uint8_t*>(ZdAlloc(a->state->ctx, KRT_SCAN_AHEAD_PIECE)))) {
      ScanAheadReset(a);
      return;
    }
    if (worker && Hold(a) != 0) {
      ScanAheadReset(a);
      return;
    }
    uint8_t* slot = worker ? a->slots[a->fill % KRT_SCAN_AHEAD_SLOTS] : a->slots[0];
    uint32_t take = KRT_SCAN_AHEAD_PIECE - a->filling;
    if (take > left) take = left;
    memcpy(slot + a->filling, p, take);
    a->filling += take;
    p += take;
    left -= take;
    if (a->filling < KRT_SCAN_AHEAD_PIECE) continue;
    if (worker) {
      Publish(a);
    } else if (a->started) {
      FeedHere(a, slot, a->filling);
      a->filling = 0;
    } else if (!StartScans(a)) {
      ScanAheadReset(a);
      return;
    }
  }
}

void OnEnd(void* user, uint64_t size, int32_t ok) {
  ScanAhead* a = Ahead(user);
  if (a->phase != SCAN_AHEAD_RUNNING) return;
  // Less than a piece came: no entry that size declares a megabyte, so nothing is of use.
  if (!ok || !a->started) {
    ScanAheadReset(a);
    return;
  }
  if (a->alone) FeedHere(a, a->slots[0], a->filling);
  StopWorker(a);
  FreeWorker(a);
  a->size = size;
  // The windows were planned for the declared size: another size leaves them unusable.
  if (a->matcherOk && (size != a->declaredSize || SigMatcher::FeedEnd(a->matcher) != 0)) a->matcherOk = 0;
  if (a->spamOn) {
    a->spamOk = SpamDb::FeedVerdict(a->spamDb, &a->feed, &a->verdict) == 0;
    SpamDb::FeedEnd(&a->feed);
    a->spamOn = 0;
  }
  a->phase = SCAN_AHEAD_DONE;
}

// The results still hold for the entry the scan is at.
bool Holds(const ScanAhead* a, EngineStream* stream) {
  return a->phase == SCAN_AHEAD_DONE && a->stream && a->stream == stream && a->reloads == a->state->reloads;
}

}  // namespace

void ScanAheadInit(ScanAhead* a, EngineState* state) {
  memset(a, 0, sizeof *a);
  a->state = state;
  a->observer = DecoderObserver{a, OnBegin, OnData, OnEnd};
}

void ScanAheadReset(ScanAhead* a) {
  StopWorker(a);
  FreeWorker(a);
  SigMatcher::Destroy(a->matcher);
  a->matcher = nullptr;
  a->matcherOk = 0;
  if (a->spamOn) SpamDb::FeedEnd(&a->feed);
  a->spamOn = a->spamOk = 0;
  a->stream = nullptr;
  a->started = a->alone = 0;
  a->filling = 0;
  a->phase = SCAN_AHEAD_IDLE;
}

void ScanAheadBind(ScanAhead* a, EngineStream* stream) {
  if (a->phase == SCAN_AHEAD_DONE) a->stream = stream;
}

SigMatcher* ScanAheadTakeMatcher(ScanAhead* a, EngineStream* stream, uint32_t category, uint64_t size) {
  if (!Holds(a, stream) || !a->matcherOk || a->index != a->state->index || category != (uint32_t)a->contentType ||
      size != a->size)
    return nullptr;
  SigMatcher* m = a->matcher;
  a->matcher = nullptr;
  a->matcherOk = 0;
  return m;
}

int32_t ScanAheadTakeVerdict(ScanAhead* a, EngineStream* stream, int32_t contentType, SpamVerdict* out) {
  if (!Holds(a, stream) || !a->spamOk || a->spamDb != a->state->spam || contentType != a->contentType) return 0;
  *out = a->verdict;
  a->spamOk = 0;
  return 1;
}
