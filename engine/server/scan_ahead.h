// Scanning a container's entry alongside its extraction: the decoders' observer hands each
// extracted piece to a worker thread that runs the pre-filter and the anti-spam classifier
// over it, so the entry's own scan finds both done instead of reading the entry again.
#pragma once
#include <stdint.h>

#include "decoders/decoder.h"
#include "qnzplat/kernel.h"
#include "server/server_limits.h"
#include "vm/antispam.h"

struct EngineState;
struct SigIndex;
struct SigMatcher;

struct ScanAhead {
  EngineState* state;
  DecoderObserver observer;  // user is this record
  int32_t phase;             // SCAN_AHEAD_* below
  // What the results were computed for: checked again when the entry's scan takes them.
  EngineStream* stream;  // the entry stream, once bound (not counted)
  int32_t contentType;
  uint64_t declaredSize;
  uint64_t size;         // bytes extracted
  uint32_t reloads;      // the engine state's reload count at Begin
  SigIndex* index;
  SpamDb* spamDb;
  SigMatcher* matcher;   // null: no pre-filter run
  int32_t matcherOk;
  SpamFeed feed;
  int32_t spamOn;
  int32_t spamOk;
  SpamVerdict verdict;
  // The pieces between the extraction (which fills) and the worker (which empties).
  uint8_t* slots[KRT_SCAN_AHEAD_SLOTS];
  uint32_t counts[KRT_SCAN_AHEAD_SLOTS];  // 0 in a filled slot: the end
  uint32_t fill;    // slots filled so far (the extraction's side)
  uint32_t taken;   // slots emptied (the worker's side)
  uint32_t filling; // bytes in slot fill % SLOTS; the slot is held while it fills
  int32_t holding;  // the extraction holds the slot it fills
  int32_t started;  // the first piece came and the scans were made
  int32_t alone;    // no worker could be had: every piece is scanned on the extraction's thread
  HANDLE freeSlots;
  HANDLE filledSlots;
  HANDLE thread;
};

enum : int32_t {
  SCAN_AHEAD_IDLE = 0,
  SCAN_AHEAD_RUNNING = 1,  // between Begin and End
  SCAN_AHEAD_DONE = 2,     // results wait for the entry's scan
};

void ScanAheadInit(ScanAhead* ahead, EngineState* state);
// Ends any worker and frees the results; the record is idle again.
void ScanAheadReset(ScanAhead* ahead);
// The results are for this entry stream (called when the container handed it out).
void ScanAheadBind(ScanAhead* ahead, EngineStream* stream);
// The pre-filter run over the whole of stream for category, when one was made and is still
// good (same index, nothing reloaded, size bytes): the caller owns it. Else null.
SigMatcher* ScanAheadTakeMatcher(ScanAhead* ahead, EngineStream* stream, uint32_t category, uint64_t size);
// 1 with the anti-spam verdict over the whole of stream when one was made and is still
// good, else 0.
int32_t ScanAheadTakeVerdict(ScanAhead* ahead, EngineStream* stream, int32_t contentType, SpamVerdict* out);
