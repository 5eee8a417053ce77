// The anti-spam classifier: the token store loaded from krt.asd and the classification.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/engine_stream.h"
#include "base/zd_context.h"

// krt.asd header: magic "DCDB", version 1, token count; then records up to the end.
#define KRT_ASD_MAGIC "DCDB"
#define KRT_ASD_VERSION 1u
#define KRT_ASD_HEADER_SIZE 12u
// A record: u16 score, u8 length, then the token bytes.
#define KRT_ASD_RECORD_FIXED 3u

struct SpamEntry {
  SpamEntry* next;       // next entry of its bucket
  const uint8_t* bytes;  // in the pool
  uint32_t length;
  uint32_t hash;         // SpamHash of the first four bytes
  uint16_t score;
};

struct SpamDb {
  ZdContext* ctx;
  uint8_t* pool;
  uint64_t poolSize;
  uint64_t poolUsed;
  SpamEntry* entries;
  uint32_t capacity;  // N
  uint32_t count;
  uint32_t keep;      // scores combined
  double margin;
  float fill;         // probability of the padding scores
  uint32_t buckets;   // at least 1
  SpamEntry** bucket;
  uint8_t* filter;    // one bit set for the first four bytes of every token
  uint32_t filterMask;  // filter bits - 1
  uint32_t filterShift;  // 32 - log2(filter bits)
  uint8_t* prefix;    // 65536 bytes: 1 for the first two bytes of every token, else 0

  // An empty store for n tokens with a pool of poolSize bytes; null when memory runs out.
  static SpamDb* Create(ZdContext* ctx, uint32_t n, uint64_t poolSize);
  // Opens, reads and closes the stream; the store, or null with the error in ctx.
  static SpamDb* Load(ZdContext* ctx, EngineStream* stream);
  static void Free(SpamDb* db);  // ignores null
  // Adds one token (at least four bytes) at the front of its bucket: 0, or -1 with
  // ZD_E_ASD_RECORDS when the entries or the pool are full.
  static int32_t Add(SpamDb* db, uint16_t score, const uint8_t* bytes, uint32_t length);
  // 0 with the verdict, or -1 when the stream cannot be opened or read or memory runs out.
  static int32_t Classify(SpamDb* db, EngineStream* stream, struct SpamVerdict* out);
  // The same classification over bytes handed in as they come, in pieces of any size (the
  // verdict does not depend on where they are cut). FeedBegin: 0, or -1 (no memory); then
  // Feed, FeedVerdict once (0 with the verdict), and FeedEnd, which also ends a failed begin.
  static int32_t FeedBegin(SpamDb* db, struct SpamFeed* feed);
  static void Feed(SpamDb* db, struct SpamFeed* feed, const uint8_t* bytes, uint32_t length);
  static int32_t FeedVerdict(SpamDb* db, struct SpamFeed* feed, struct SpamVerdict* out);
  static void FeedEnd(struct SpamFeed* feed);
};

// A classification in progress: the text buffer and the scores found so far.
struct SpamFeed {
  uint8_t* text;     // KRT_SPAM_READ_BUFFER bytes
  uint16_t* scores;  // KRT_SPAM_LIST_MAX
  uint32_t count;    // bytes in text
  uint32_t pos;      // next position to score
  uint32_t n;        // scores kept
};

struct SpamVerdict {
  int32_t verdict;  // SPAM_VERDICT_*
  int32_t score;    // probability x scale, truncated
  int32_t scale;
};

enum : int32_t {
  SPAM_VERDICT_UNSURE = 0,
  SPAM_VERDICT_SPAM = 1,
  SPAM_VERDICT_HAM = 2,
};

#define KRT_SPAM_SCALE 10000
// Score of the padding entries: 0.4 x 65535, truncated.
#define KRT_SPAM_FILL_SCORE 26214u

// Bucket hash of a token's first four bytes.
uint32_t SpamHash(const uint8_t* bytes);
// Orders scores strongest first (farthest from 0x8000), as a sort comparison.
int SpamCompareStrength(const void* a, const void* b);
// Chi-square survival function for an even number of degrees of freedom.
double SpamChi2Q(double x, uint32_t dof);
// Combined spam probability of n probabilities (may be no number when one is 0 or 1).
double SpamCombine(const float* p, uint32_t n);
// The probability of the keep strongest of n scores, padded to keep with the fill score;
// 0.5 for none. The strongest are moved to the front of scores. Always 0 (ctx is kept for
// callers that pass one).
int32_t SpamProbability(ZdContext* ctx, uint16_t* scores, uint32_t n, uint32_t keep, double* out);
// Verdict and score of a probability with the given margin; no number gives unsure, 5000.
void SpamDecide(double probability, double margin, SpamVerdict* out);
