// The path-scan queue: a fixed table of path requests kept sorted by path (compared without
// case, as the file system does), duplicates refused, files served before folders, and a full
// queue making room by merging two neighbouring unattended requests of the same owner and
// kind into their common parent folder. Flat and lock-guarded; nothing allocates after init.
#pragma once
#include "oqnz_common.h"
#include "queue/queue_limits.h"

struct ScanQueueSlot {
  WCHAR path[kScanQueuePathUnits];
  int isDirectory;
  int next;
  int modeFlag;
  int unattended;
  int action;
  void* requester;
};

struct ScanQueue {
  const CmnApi* api;
  CmnLock* lock;
  ScanQueueSlot slots[kScanQueueSlots];
  int freeCount;
  int fileCount;
  int current;
  int freeHead;
  int queueHead;
};

// What a caller asks for; the path is copied.
struct ScanQueueRequest {
  const WCHAR* path;
  int unattended;
  void* requester;
  int modeFlag;
  int action;
};

// 0, or 1 when the lock cannot be made.
int ScanQueueInit(ScanQueue* queue, const CmnApi* api);
void ScanQueueFree(ScanQueue* queue);
// 0 queued, 1 refused (no such file or folder, a path that does not fit, a duplicate of a
// queued or current request with the same action, or full with nothing to merge).
int ScanQueueAdd(ScanQueue* queue, const ScanQueueRequest* request);
// 0 an entry became current (its copy in *out), 1 the queue is empty or one is current.
int ScanQueueNext(ScanQueue* queue, ScanQueueSlot* out);
// The current entry goes back to the free list.
void ScanQueueRelease(ScanQueue* queue);
// Queued entries (the current one not counted).
int ScanQueueCount(ScanQueue* queue);
