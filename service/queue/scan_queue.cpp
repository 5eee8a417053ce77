// The path-scan queue: sorted insertion with the duplicate test, files-first service, and
// the merge of neighbours when the table is full.
#include "queue/scan_queue.h"

#include <string.h>

namespace {

// Holds the queue's lock for a scope, so each early return of the public functions releases it.
// They test the lock for null before making one.
class QueueHeld {
 public:
  explicit QueueHeld(ScanQueue* q) : q_(q) { q_->api->CmnLockEnter(q_->lock); }
  ~QueueHeld() { q_->api->CmnLockLeave(q_->lock); }
  QueueHeld(const QueueHeld&) = delete;
  QueueHeld& operator=(const QueueHeld&) = delete;

 private:
  ScanQueue* q_;
};

int Compare(const ScanQueue* q, const WCHAR* a, const WCHAR* b) { return q->api->CmnWcsICmp(a, b); }

// Units before the terminator, or -1 when the path does not fit a slot.
int FittingLength(const WCHAR* path) {
  // A path of 259 units still fits with its terminator; one of 260 finds no terminator in range
  // and gives -1.
  for (int n = 0; n < kScanQueuePathUnits; ++n)
    if (!path[n]) return n;
  return -1;
}

// Free slots form a stack through the same next field that links the queue list, so a slot must be
// off the queue list before it is pushed.
void PushFree(ScanQueue* q, int index) {
  q->slots[index].next = q->freeHead;
  q->freeHead = index;
  q->freeCount++;
}

// Unlinks index from the queue list (previous given, -1 for the head).
void Unlink(ScanQueue* q, int previous, int index) {
  if (previous < 0)
    q->queueHead = q->slots[index].next;
  else
    q->slots[previous].next = q->slots[index].next;
  q->slots[index].next = -1;
}

// Links index in after every entry whose path compares less than or equal to its own.
void InsertSorted(ScanQueue* q, int index) {
  // Stopping at the first greater path puts equal paths in order of arrival: B inserted into A, B,
  // C lands between the old B and C.
  int previous = -1;
  for (int at = q->queueHead; at >= 0; at = q->slots[at].next) {
    if (Compare(q, q->slots[at].path, q->slots[index].path) > 0) break;
    previous = at;
  }
  if (previous < 0) {
    q->slots[index].next = q->queueHead;
    q->queueHead = index;
  } else {
    q->slots[index].next = q->slots[previous].next;
    q->slots[previous].next = index;
  }
}

// Leading components two paths share, compared without case.
int SharedComponents(const ScanQueue* q, const WCHAR* a, const WCHAR* b) {
  WCHAR restA[CMN_PATH_MAX], restB[CMN_PATH_MAX], firstA[CMN_PATH_MAX], firstB[CMN_PATH_MAX];
  WCHAR nextA[CMN_PATH_MAX], nextB[CMN_PATH_MAX];
  memcpy(restA, a, sizeof restA);
  memcpy(restB, b, sizeof restB);
  int score = 0;
  // Each round strips one component from both paths, so d\e\1 and d\e\2 score 2. The bound ends
  // the loop even if a split stops making progress.
  for (int guard = 0; guard < kScanQueuePathUnits; ++guard) {
    if (!restA[0] || !restB[0]) break;
    if (q->api->CmnPathSplitFirst(restA, firstA, nextA) != 0 || q->api->CmnPathSplitFirst(restB, firstB, nextB) != 0)
      break;
    if (!firstA[0] || !firstB[0] || Compare(q, firstA, firstB) != 0) break;
    ++score;
    memcpy(restA, nextA, sizeof restA);
    memcpy(restB, nextB, sizeof restB);
  }
  return score;
}

// Two neighbours may become one folder request only when nobody loses by it: both without a
// listener, for the same owner, with the same action and mode.
bool MayMerge(const ScanQueue* q, const ScanQueueSlot& a, const ScanQueueSlot& b) {
  return a.unattended && b.unattended && a.requester == b.requester && a.action == b.action &&
         a.modeFlag == b.modeFlag && Compare(q, a.path, b.path) != 0;
}

// Frees one slot by turning the two mergeable neighbours with the most shared components into one
// request for their common folder. Only adjacent entries are compared, as sorting brings related
// paths together. The caller holds the lock and must test freeCount again, since no pair may
// qualify.
void Coalesce(ScanQueue* q) {
  int bestScore = 0, bestPrevious = -1, bestA = -1;
  int previous = -1;
  for (int a = q->queueHead; a >= 0 && q->slots[a].next >= 0; previous = a, a = q->slots[a].next) {
    const int b = q->slots[a].next;
    if (!MayMerge(q, q->slots[a], q->slots[b])) continue;
    const int score = SharedComponents(q, q->slots[a].path, q->slots[b].path);
    // Strictly greater, so the first of equally good pairs wins and a pair sharing nothing is
    // never chosen.
    if (score > bestScore) {
      bestScore = score;
      bestA = a;
      bestPrevious = previous;
    }
  }
  if (bestScore < 1) return;
  ScanQueueSlot& A = q->slots[bestA];
  WCHAR parent[kScanQueuePathUnits];
  memcpy(parent, A.path, sizeof parent);
  // Worked on a copy, so a failed truncation leaves both entries and the counts untouched.
  if (q->api->CmnPathTruncate(parent, bestScore) != 0) return;
  const int b = A.next;
  // fileCount covers the files on the queue list, so it drops once for b here and once more below
  // if A was a file that now becomes a folder.
  if (!q->slots[b].isDirectory) q->fileCount--;
  Unlink(q, bestA, b);
  PushFree(q, b);
  memcpy(A.path, parent, sizeof parent);
  if (!A.isDirectory) {
    A.isDirectory = 1;
    q->fileCount--;
  }
  // The shortened path may sort earlier than before: d\2 and d\3 merged to d belong ahead of a
  // listed d\1. A is taken out and inserted again, which also keeps the search below from matching
  // A itself.
  Unlink(q, bestPrevious, bestA);
  // An equal request that would be served anyway makes A redundant.
  for (int at = q->queueHead; at >= 0; at = q->slots[at].next) {
    const ScanQueueSlot& o = q->slots[at];
    if (o.unattended && o.requester == A.requester && o.action == A.action && o.modeFlag == A.modeFlag &&
        Compare(q, o.path, A.path) == 0) {
      PushFree(q, bestA);
      return;
    }
  }
  InsertSorted(q, bestA);
}

}  // namespace

int ScanQueueInit(ScanQueue* queue, const CmnApi* api) {
  if (!queue || !api) return 1;
  memset(queue, 0, sizeof *queue);
  queue->api = api;
  queue->lock = api->CmnLockCreate();
  if (!queue->lock) return 1;
  // Chains the free slots 0, 1, up to 63, which ends with -1. Zero is a valid index, so the
  // cleared memory cannot stand for an empty list.
  for (int i = 0; i < kScanQueueSlots; ++i) queue->slots[i].next = i + 1 < kScanQueueSlots ? i + 1 : -1;
  queue->freeCount = kScanQueueSlots;
  queue->fileCount = 0;
  queue->current = -1;
  queue->freeHead = 0;
  queue->queueHead = -1;
  return 0;
}

void ScanQueueFree(ScanQueue* queue) {
  if (!queue || !queue->api || !queue->lock) return;
  queue->api->CmnLockDestroy(queue->lock);
  queue->lock = nullptr;
}

// Answers 0 when queued and 1 when refused. A slot is taken only after the last test, so a refusal
// never leaks one.
int ScanQueueAdd(ScanQueue* queue, const ScanQueueRequest* request) {
  if (!queue || !queue->lock || !request || !request->path) return 1;
  const int length = FittingLength(request->path);
  if (length <= 0) return 1;
  QueueHeld held(queue);
  if (queue->freeCount == 0) Coalesce(queue);
  if (queue->freeCount == 0) return 1;
  // The entry in service is off the list, so it needs its own duplicate test. Path and action
  // alone decide; requester, mode and listener flag are ignored.
  if (queue->current >= 0) {
    const ScanQueueSlot& c = queue->slots[queue->current];
    if (c.action == request->action && Compare(queue, c.path, request->path) == 0) return 1;
  }
  for (int at = queue->queueHead; at >= 0; at = queue->slots[at].next) {
    const ScanQueueSlot& e = queue->slots[at];
    if (e.action == request->action && Compare(queue, e.path, request->path) == 0) return 1;
  }
  CmnFileInfo info;
  // The attributes tell file from folder, which decides the order of service, so a path without
  // them is refused.
  if (queue->api->CmnFileGetInfo(request->path, &info) != 0) return 1;
  const int index = queue->freeHead;
  ScanQueueSlot& s = queue->slots[index];
  queue->freeHead = s.next;
  queue->freeCount--;
  memcpy(s.path, request->path, (size_t)length * sizeof(WCHAR));
  s.path[length] = 0;
  s.isDirectory = queue->api->CmnIsDirectoryAttr(info.attributes) ? 1 : 0;
  s.modeFlag = request->modeFlag;
  s.unattended = request->unattended;
  s.action = request->action;
  s.requester = request->requester;
  InsertSorted(queue, index);
  if (!s.isDirectory) queue->fileCount++;
  return 0;
}

// Hands out one entry at a time: until ScanQueueRelease is called, further calls answer 1.
int ScanQueueNext(ScanQueue* queue, ScanQueueSlot* out) {
  if (!queue || !queue->lock) return 1;
  QueueHeld held(queue);
  if (queue->queueHead < 0 || queue->current >= 0) return 1;
  int previous = -1, pick = queue->queueHead;
  // With folder A, file B and folder C listed, B is served first, then A, then C. At a count of
  // zero the head is taken as it is.
  if (queue->fileCount > 0) {
    while (pick >= 0 && queue->slots[pick].isDirectory) {
      previous = pick;
      pick = queue->slots[pick].next;
    }
    if (pick < 0) return 1;  // counts and flags disagree: serve nothing rather than guess
    queue->fileCount--;
  }
  Unlink(queue, previous, pick);
  queue->current = pick;
  // The caller gets a copy and can work on it without the lock. The slot itself stays out of the
  // free list until release, so no add can reuse it.
  if (out) *out = queue->slots[pick];
  return 0;
}

void ScanQueueRelease(ScanQueue* queue) {
  if (!queue || !queue->lock) return;
  QueueHeld held(queue);
  // A release with nothing in service does nothing, so a slot is not pushed twice.
  if (queue->current < 0) return;
  PushFree(queue, queue->current);
  queue->current = -1;
}

int ScanQueueCount(ScanQueue* queue) {
  if (!queue || !queue->lock) return 0;
  QueueHeld held(queue);
  // Waiting entries only: with 60 of the 64 slots free and one in service the answer is 3.
  return kScanQueueSlots - queue->freeCount - (queue->current >= 0 ? 1 : 0);
}
