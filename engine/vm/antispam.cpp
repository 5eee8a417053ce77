// The anti-spam classifier: krt.asd loading, token lookup and the chi-square combination.
#include "vm/antispam.h"
#include <math.h>
#include <string.h>
#include "base/base_library.h"
#include "base/engine_limits.h"
#include "support/byte_order.h"

namespace {

// Sequential reads through a small buffer; full reads unless the stream ends.
struct AsdReader {
  EngineStream* stream;
  uint8_t buffer[4096];
  uint32_t count;
  uint32_t pos;
  int32_t failed;
};

// Up to n bytes; fewer only at the end (or on failure, then failed is set).
uint32_t AsdRead(AsdReader* r, uint8_t* out, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    if (r->pos == r->count) {
      int32_t got = StreamRead(r->stream, r->buffer, static_cast<int32_t>(sizeof(r->buffer)));
      if (got < 0) {
        r->failed = 1;
        return done;
      }
      if (got == 0) return done;
      r->count = static_cast<uint32_t>(got);
      r->pos = 0;
    }
    uint32_t avail = r->count - r->pos;
    uint32_t take = avail < n - done ? avail : n - done;
    memcpy(out + done, r->buffer + r->pos, take);
    r->pos += take;
    done += take;
  }
  return done;
}


uint32_t BucketCount(uint32_t n) {
  // At least one bucket, whatever the token count.
  uint32_t b = n > 0 ? n : 1;
  while (!IsPrime(b) && b < 0xFFFFFFFFu) b++;
  return b;
}

SpamDb* Fail(ZdContext* ctx, uint32_t code, EngineStream* stream, SpamDb* db) {
  if (code) ZdSetError(ctx, code);
  SpamDb::Free(db);
  StreamClose(stream);
  return nullptr;
}

inline uint32_t Hash4(const uint8_t* p) {
  uint32_t h = 5381u;
  h ^= (h << 5) + (h >> 2) + p[0];
  h ^= (h << 5) + (h >> 2) + p[1];
  h ^= (h << 5) + (h >> 2) + p[2];
  h ^= (h << 5) + (h >> 2) + p[3];
  return h;
}

// Filter bit of a token's first four bytes, taken as one word: a multiply instead of the
// four dependent steps of the bucket hash.
inline uint32_t FilterBit(const SpamDb* db, const uint8_t* p) {
  return (LoadLe32(p) * 0x9E3779B1u) >> db->filterShift;
}

inline uint32_t PrefixHit(const uint8_t* prefix, const uint8_t* p) {
  return prefix[LoadLe16(p)];
}

uint32_t FilterBits(uint32_t n) {
  uint32_t bits = KRT_SPAM_FILTER_BITS_MIN;
  while (bits < KRT_SPAM_FILTER_BITS_MAX && bits / 16 < n) bits <<= 1;
  return bits;
}

uint32_t Strength(uint16_t s) { return s >= 0x8000u ? s - 0x8000u : 0x8000u - s; }

// Longest token of the bucket that equals the text at p (left bytes available, at least
// four). The caller has found p's first two bytes in the prefix table.
const SpamEntry* LookupAfterPrefix(const SpamDb* db, const uint8_t* p, uint32_t left) {
  uint32_t bit = FilterBit(db, p);
  if (!(db->filter[bit >> 3] & (1u << (bit & 7)))) return nullptr;
  uint32_t h = Hash4(p);
  const SpamEntry* best = nullptr;
  for (const SpamEntry* e = db->bucket[h % db->buckets]; e; e = e->next) {
    if (e->hash != h || e->length > left || (best && e->length <= best->length)) continue;
    if (memcmp(e->bytes, p, e->length) == 0) best = e;
  }
  return best;
}

// Moves the keep strongest of n scores to the front, strongest first (earlier scores win
// ties), and answers how many that is. Equal to sorting by strength and cutting, without
// sorting the whole list.
uint32_t KeepStrongest(uint16_t* scores, uint32_t n, uint32_t keep) {
  uint16_t top[KRT_SPAM_KEEP];
  uint32_t kept = 0;
  if (keep > KRT_SPAM_KEEP) keep = KRT_SPAM_KEEP;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t strength = Strength(scores[i]);
    if (kept == keep && strength <= Strength(top[kept - 1])) continue;
    uint32_t at = kept < keep ? kept++ : kept - 1;
    while (at > 0 && Strength(top[at - 1]) < strength) {
      top[at] = top[at - 1];
      at--;
    }
    top[at] = scores[i];
  }
  memcpy(scores, top, kept * sizeof(uint16_t));
  return kept;
}

// Adds the score of the token at pos, if any, to the list of n scores; answers the new
// count. A full list is first cut to its strongest (which of them survive does not depend
// on when the cut happens).
uint32_t ScoreAt(const SpamDb* db, const uint8_t* text, uint32_t count, uint32_t pos, uint16_t* scores,
                 uint32_t n) {
  const SpamEntry* e = LookupAfterPrefix(db, text + pos, count - pos);
  if (!e) return n;
  if (n > KRT_SPAM_LIST_MAX - 1) {
    uint32_t cut = n * 3 / 4;
    n = KeepStrongest(scores, n, cut < db->keep ? cut : db->keep);
  }
  scores[n++] = e->score;
  return n;
}

// Looks up every position in [pos, stop) of the count bytes of text (stop + 3 <= count)
// and answers the new score count. Nearly every position is ruled out by the prefix table
// alone, so it is tested eight positions at a time before any position is looked at alone.
uint32_t ScanRange(const SpamDb* db, const uint8_t* text, uint32_t count, uint32_t pos, uint32_t stop,
                   uint16_t* scores, uint32_t n) {
  const uint8_t* prefix = db->prefix;
  // Eight positions read nine bytes: p + 8 < stop + 3 <= count.
  while (stop - pos >= 8) {
    const uint8_t* p = text + pos;
    uint32_t any = PrefixHit(prefix, p) | PrefixHit(prefix, p + 1) | PrefixHit(prefix, p + 2) |
                   PrefixHit(prefix, p + 3) | PrefixHit(prefix, p + 4) | PrefixHit(prefix, p + 5) |
                   PrefixHit(prefix, p + 6) | PrefixHit(prefix, p + 7);
    if (any) {
      for (uint32_t k = 0; k < 8; ++k)
        if (PrefixHit(prefix, p + k)) n = ScoreAt(db, text, count, pos + k, scores, n);
    }
    pos += 8;
  }
  for (; pos < stop; ++pos)
    if (PrefixHit(prefix, text + pos)) n = ScoreAt(db, text, count, pos, scores, n);
  return n;
}

}  // namespace

uint32_t SpamHash(const uint8_t* bytes) { return Hash4(bytes); }

int SpamCompareStrength(const void* a, const void* b) {
  uint32_t sa = Strength(*static_cast<const uint16_t*>(a));
  uint32_t sb = Strength(*static_cast<const uint16_t*>(b));
  return sa > sb ? -1 : (sa < sb ? 1 : 0);
}

double SpamChi2Q(double x, uint32_t dof) {
  double m = x / 2.0;
  double term = exp(-m);
  double sum = term;
  for (uint32_t i = 1; i < dof / 2; ++i) {
    term *= m / i;
    sum += term;
  }
  return sum > 1.0 ? 1.0 : sum;
}

double SpamCombine(const float* p, uint32_t n) {
  double h = 1.0;
  double s = 1.0;
  for (uint32_t i = 0; i < n; ++i) {
    h *= p[i];
    s *= 1.0 - static_cast<double>(p[i]);
  }
  double c1 = SpamChi2Q(-2.0 * log(h), 2 * n);
  double c2 = SpamChi2Q(-2.0 * log(s), 2 * n);
  return (1.0 + c1 - c2) / 2.0;
}

int32_t SpamProbability(ZdContext* ctx, uint16_t* scores, uint32_t n, uint32_t keep, double* out) {
  if (n == 0 || keep == 0) {
    *out = 0.5;
    return 0;
  }
  (void)ctx;
  if (keep > KRT_SPAM_KEEP) keep = KRT_SPAM_KEEP;
  n = KeepStrongest(scores, n, keep);
  float p[KRT_SPAM_KEEP];
  for (uint32_t i = 0; i < keep; ++i) {
    uint32_t s = i < n ? scores[i] : KRT_SPAM_FILL_SCORE;
    p[i] = static_cast<float>(s) / 65535.0f;
  }
  *out = SpamCombine(p, keep);
  return 0;
}

void SpamDecide(double probability, double margin, SpamVerdict* out) {
  out->scale = KRT_SPAM_SCALE;
  if (!isfinite(probability)) {
    // A kept score of 0 or 65535 leaves no number: undecided, in the middle.
    out->verdict = SPAM_VERDICT_UNSURE;
    out->score = KRT_SPAM_SCALE / 2;
    return;
  }
  if (probability < 0.0) probability = 0.0;
  if (probability > 1.0) probability = 1.0;
  if (probability > 0.5 + margin)
    out->verdict = SPAM_VERDICT_SPAM;
  else if (probability < 0.5 - margin)
    out->verdict = SPAM_VERDICT_HAM;
  else
    out->verdict = SPAM_VERDICT_UNSURE;
  out->score = static_cast<int32_t>(probability * KRT_SPAM_SCALE);
}

SpamDb* SpamDb::Create(ZdContext* ctx, uint32_t n, uint64_t poolSize) {
  if (poolSize > SIZE_MAX) {
    ZdSetError(ctx, ZD_E_NO_MEMORY);
    return nullptr;
  }
  SpamDb* db = static_cast<SpamDb*>(ZdAllocZero(ctx, sizeof(SpamDb)));
  if (!db) return nullptr;
  db->ctx = ctx;
  db->keep = KRT_SPAM_KEEP;
  db->margin = 0.35;
  db->fill = 0.4f;
  db->capacity = n;
  db->buckets = BucketCount(n);
  db->poolSize = poolSize;
  db->pool = static_cast<uint8_t*>(ZdAlloc(ctx, poolSize > 0 ? static_cast<size_t>(poolSize) : 1));
  db->entries = static_cast<SpamEntry*>(
      ZdAlloc(ctx, n > 0 ? static_cast<size_t>(n) * sizeof(SpamEntry) : sizeof(SpamEntry)));
  db->bucket = static_cast<SpamEntry**>(ZdAllocZero(ctx, static_cast<size_t>(db->buckets) * sizeof(SpamEntry*)));
  uint32_t filterBits = FilterBits(n);
  db->filterMask = filterBits - 1;
  db->filterShift = 32;
  for (uint32_t b = filterBits; b > 1; b >>= 1) db->filterShift--;
  db->filter = static_cast<uint8_t*>(ZdAllocZero(ctx, filterBits / 8));
  db->prefix = static_cast<uint8_t*>(ZdAllocZero(ctx, 65536));
  if (!db->pool || !db->entries || !db->bucket || !db->filter || !db->prefix) {
    Free(db);
    return nullptr;
  }
  return db;
}

void SpamDb::Free(SpamDb* db) {
  if (!db) return;
  ZdFree(db->prefix);
  ZdFree(db->filter);
  ZdFree(db->bucket);
  ZdFree(db->entries);
  ZdFree(db->pool);
  ZdFree(db);
}

int32_t SpamDb::Add(SpamDb* db, uint16_t score, const uint8_t* bytes, uint32_t length) {
  if (db->count >= db->capacity || length < KRT_SPAM_TOKEN_MIN || length > db->poolSize - db->poolUsed) {
    ZdSetError(db->ctx, ZD_E_ASD_RECORDS);
    return -1;
  }
  SpamEntry* e = &db->entries[db->count++];
  uint8_t* at = db->pool + db->poolUsed;
  memcpy(at, bytes, length);
  db->poolUsed += length;
  e->bytes = at;
  e->length = length;
  e->score = score;
  e->hash = Hash4(at);
  uint32_t bit = FilterBit(db, at);
  db->filter[bit >> 3] = static_cast<uint8_t>(db->filter[bit >> 3] | (1u << (bit & 7)));
  db->prefix[LoadLe16(at)] = 1;
  SpamEntry** head = &db->bucket[e->hash % db->buckets];
  e->next = *head;
  *head = e;
  return 0;
}

SpamDb* SpamDb::Load(ZdContext* ctx, EngineStream* stream) {
  if (!stream || StreamOpen(stream, ZD_MODE_READ) != 0) return nullptr;
  uint8_t header[KRT_ASD_HEADER_SIZE];
  int32_t got = StreamReadFull(stream, header, sizeof(header));
  if (got < 0) return Fail(ctx, 0, stream, nullptr);
  uint32_t version = LoadLe32(header + 4);
  if (got != static_cast<int32_t>(sizeof(header)) || memcmp(header, KRT_ASD_MAGIC, 4) != 0 ||
      version != KRT_ASD_VERSION)
    return Fail(ctx, ZD_E_ASD_MAGIC, stream, nullptr);
  uint32_t n = LoadLe32(header + 8);
  int64_t size = StreamSeek(stream, 0, ZD_SEEK_END);
  if (size < 0 || StreamSeek(stream, KRT_ASD_HEADER_SIZE, ZD_SEEK_SET) != KRT_ASD_HEADER_SIZE)
    return Fail(ctx, 0, stream, nullptr);
  // Every announced record needs at least its three fixed bytes in the file.
  uint64_t fixed = static_cast<uint64_t>(n) * KRT_ASD_RECORD_FIXED;
  if (static_cast<uint64_t>(size) < KRT_ASD_HEADER_SIZE + fixed) return Fail(ctx, ZD_E_ASD_RECORDS, stream, nullptr);
  SpamDb* db = Create(ctx, n, static_cast<uint64_t>(size) - fixed);
  if (!db) return Fail(ctx, 0, stream, nullptr);

  AsdReader* r = static_cast<AsdReader*>(ZdAlloc(ctx, sizeof(AsdReader)));
  if (!r) return Fail(ctx, 0, stream, db);
  r->stream = stream;
  r->count = 0;
  r->pos = 0;
  r->failed = 0;
  uint8_t token[KRT_SPAM_TOKEN_MAX];
  uint32_t code = 0;
  for (;;) {
    uint8_t fixedBytes[KRT_ASD_RECORD_FIXED];
    uint32_t have = AsdRead(r, fixedBytes, 2);
    if (r->failed) break;
    if (have == 0) {
      ZdFree(r);
      StreamClose(stream);
      return db;
    }
    // A record cut inside its score, length or token bytes.
    if (have < 2 || AsdRead(r, fixedBytes + 2, 1) != 1) {
      code = r->failed ? 0u : static_cast<uint32_t>(ZD_E_ASD_RECORDS);
      break;
    }
    uint32_t length = fixedBytes[2];
    if (db->count >= db->capacity || length < KRT_SPAM_TOKEN_MIN || length > db->poolSize - db->poolUsed) {
      code = ZD_E_ASD_RECORDS;
      break;
    }
    if (AsdRead(r, token, length) != length) {
      code = r->failed ? 0u : static_cast<uint32_t>(ZD_E_ASD_RECORDS);
      break;
    }
    uint16_t score = LoadLe16(fixedBytes);
    if (Add(db, score, token, length) != 0) {
      code = ZD_E_ASD_RECORDS;
      break;
    }
  }
  ZdFree(r);
  return Fail(ctx, code, stream, db);
}

namespace {

// Scores every position that has the look-ahead in view (or, at the end, every position
// with four bytes) and keeps the unscanned rest at the front of the buffer.
void Drain(const SpamDb* db, SpamFeed* f, int32_t ended) {
  if (f->count - f->pos >= (ended ? KRT_SPAM_TOKEN_MIN : KRT_SPAM_LOOKAHEAD)) {
    const uint32_t stop = ended ? f->count - (KRT_SPAM_TOKEN_MIN - 1) : f->count - (KRT_SPAM_LOOKAHEAD - 1);
    f->n = ScanRange(db, f->text, f->count, f->pos, stop, f->scores, f->n);
    f->pos = stop;
  }
  if (ended) return;
  const uint32_t left = f->count - f->pos;
  memmove(f->text, f->text + f->pos, left);
  f->count = left;
  f->pos = 0;
}

}  // namespace

int32_t SpamDb::FeedBegin(SpamDb* db, SpamFeed* f) {
  *f = SpamFeed{};
  f->text = static_cast<uint8_t*>(ZdAlloc(db->ctx, KRT_SPAM_READ_BUFFER));
  f->scores = static_cast<uint16_t*>(ZdAlloc(db->ctx, KRT_SPAM_LIST_MAX * sizeof(uint16_t)));
  if (f->text && f->scores) return 0;
  FeedEnd(f);
  return -1;
}

void SpamDb::Feed(SpamDb* db, SpamFeed* f, const uint8_t* bytes, uint32_t length) {
  while (length > 0) {
    if (f->count == KRT_SPAM_READ_BUFFER) Drain(db, f, 0);
    uint32_t take = KRT_SPAM_READ_BUFFER - f->count;
    if (take > length) take = length;
    memcpy(f->text + f->count, bytes, take);
    f->count += take;
    bytes += take;
    length -= take;
  }
}

int32_t SpamDb::FeedVerdict(SpamDb* db, SpamFeed* f, SpamVerdict* out) {
  Drain(db, f, 1);
  double probability = 0.5;
  if (SpamProbability(db->ctx, f->scores, f->n, db->keep, &probability) != 0) return -1;
  SpamDecide(probability, db->margin, out);
  return 0;
}

void SpamDb::FeedEnd(SpamFeed* f) {
  ZdFree(f->scores);
  ZdFree(f->text);
  *f = SpamFeed{};
}

int32_t SpamDb::Classify(SpamDb* db, EngineStream* stream, SpamVerdict* out) {
  if (!stream || StreamOpen(stream, ZD_MODE_READ) != 0) return -1;
  SpamFeed f;
  int32_t result = -1;
  if (FeedBegin(db, &f) == 0) {
    // Read straight into the feed's buffer: the same positions as bytes fed from outside.
    for (;;) {
      if (f.count == KRT_SPAM_READ_BUFFER) Drain(db, &f, 0);
      const int32_t want = static_cast<int32_t>(KRT_SPAM_READ_BUFFER - f.count);
      const int32_t got = StreamReadFull(stream, f.text + f.count, want);
      if (got < 0) break;
      f.count += static_cast<uint32_t>(got);
      if (got < want) {
        result = FeedVerdict(db, &f, out);
        break;
      }
    }
    FeedEnd(&f);
  }
  StreamClose(stream);
  return result;
}
