// The search and checksum instructions: MATCH, FINDFA, FINDFAMEM, CRC and CRCNAME.
#include "vm/scan_vm_internal.h"

#include "support/crc32.h"

// Tests object or memory contents and records the answer in the flags. Checksums and MATCH read
// through the machine's object window, which holds one stretch of the object at a time, while the
// automaton search pulls its input in pieces from a callback over that window or over mapped
// memory. A miss is not a run error: Report clears the matched flag and the program goes on.
#define NEED(n)                                          \
  do {                                                   \
    if ((uint64_t)avail < (uint64_t)(n)) return VM_E_PC; \
  } while (0)

// VM_FLAG_DETECTED stays set after a later miss, while VM_FLAG_MATCHED follows the latest search
// or checksum.
static void Report(ScanVm* vm, bool matched) {
  if (matched) vm->r[VM_REG_FLAGS] |= VM_FLAG_DETECTED | VM_FLAG_MATCHED;
  else vm->r[VM_REG_FLAGS] &= ~VM_FLAG_MATCHED;
}

// Sums one object range: 1, 0 when it cannot be positioned or read completely, or
// VM_E_BUDGET.
static int SumRange(ScanVm* vm, uint64_t at, uint32_t length, bool fold, uint32_t* crc) {
  ScanVmWindow* w = &vm->window;
  // Charged before the range is tested, so a range that cannot be read still costs its length.
  if (ScanVmCharge(vm, length) < 0) return VM_E_BUDGET;
  if (at + length > w->size) return 0;
  // A seek or read error becomes 0, a miss for the program, so the budget is the one failure here
  // that ends the run.
  if (ScanVmStreamSeek(w, at) < 0) return 0;
  uint8_t piece[VM_CRC_PIECE];
  while (length > 0) {
    uint32_t take = length < VM_CRC_PIECE ? length : VM_CRC_PIECE;
    if (ScanVmStreamRead(w, piece, take) != (int64_t)take) return 0;
    if (fold)
      for (uint32_t i = 0; i < take; ++i) piece[i] = ScanVmFoldByte(piece[i]);
    *crc = Crc32Register(*crc, piece, take);
    length -= take;
  }
  return 1;
}

// Encoding: op, fold byte, k, length16, crc32, then k pairs of offset16 and length16; the named
// form adds a byte m and m name bytes. With k = 2 and m = 5 that makes 17 + 1 + 5 = 23 bytes. The
// check is made in steps because k and m must be present before they can extend it.
static int Checksum(ScanVm* vm, const uint8_t* ins, uint32_t avail, bool named) {
  NEED(9);
  uint32_t k = ins[2];
  uint64_t length = 9 + 4ull * k;
  NEED(length);
  uint32_t m = 0;
  if (named) {
    NEED(length + 1);
    m = ins[length];
    NEED(length + 1 + m);
  }
  // A zero byte turns folding on, the reverse of the MATCH flag.
  bool fold = ins[1] == 0;
  uint32_t expected = LoadLe32(ins + 5);
  uint64_t origin = vm->r[VM_REG_POS];
  uint32_t crc = 0;
  int ok = SumRange(vm, origin, LoadLe16(ins + 3), fold, &crc);
  // The ranges feed one running CRC in order. Their offsets count from the position register, not
  // from the end of the range before, and the first unreadable one ends the loop.
  for (uint32_t i = 0; i < k && ok == 1; ++i) {
    const uint8_t* e = ins + 9 + 4 * i;
    ok = SumRange(vm, origin + LoadLe16(e), LoadLe16(e + 2), fold, &crc);
  }
  if (ok < 0) return ok;
  bool matched = ok == 1 && crc == expected;
  Report(vm, matched);
  if (matched && named) {
    // A long name is cut to leave room for the terminator, yet the returned length still skips all
    // m bytes. On a miss the earlier name stays.
    uint32_t copy = m < VM_NAME_MAX ? m : VM_NAME_MAX;
    memcpy(vm->name, ins + length + 1, copy);
    vm->name[copy] = 0;
  }
  return (int)(length + (named ? 1 + m : 0));
}

int ScanVmOpCrc(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Checksum(vm, ins, avail, false); }
int ScanVmOpCrcName(ScanVm* vm, const uint8_t* ins, uint32_t avail) { return Checksum(vm, ins, avail, true); }

// ---- MATCH ----

// The object byte at position q: 1 with the byte, 0 past the end, or a window error.
static int ByteAt(ScanVmWindow* w, uint64_t q, uint8_t* b) {
  if (ScanVmCharge(w->vm, 1) < 0) return VM_E_BUDGET;
  if (q >= w->size) return 0;
  if (!(q >= w->base && q < w->base + w->fill)) {
    int rc = ScanVmStreamSeek(w, q);
    if (rc < 0) return rc;
    if (w->fill == 0) return 0;
  }
  uint8_t v = w->buffer[q - w->base];
  *b = w->fold ? ScanVmFoldByte(v) : v;
  return 1;
}

// 1 matched (with the bytes consumed), 0 not, or a window error.
static int MatchWildcard(ScanVmWindow* w, uint64_t start, const uint8_t* pat, uint32_t n,
                         uint32_t span, uint8_t gap, uint8_t any, uint64_t* consumed) {
  uint64_t c = 0;
  uint32_t i = 0;
  while (i < n) {
    if (span != 0 && c >= span) return 0;
    uint8_t b = pat[i];
    if (b == gap) {  // a gap byte wins when it equals the any byte
      while (i < n && pat[i] == gap) ++i;
      // A gap at the end of the pattern matches at once and consumes nothing more.
      if (i == n) break;
      uint32_t j = i;
      while (j < n && pat[j] != gap) ++j;
      uint32_t segment = j - i;
      uint8_t first = pat[i];
      // memchr sees the raw buffer, so it can stand in only for a concrete first byte without
      // folding.
      bool skip = first != any && !w->fold;
      // Takes the earliest place where the segment fits, which leaves the most bytes for the rest,
      // so earlier segments need no retry. For A, gap, B, C on AxBxBC, begin 1 skips to 2, where x
      // is not C; begin 3 skips to 4, where BC fits, and c becomes 6.
      for (uint64_t begin = start + c;; ++begin) {
        if (skip && begin >= w->base && begin < w->base + w->fill) {
          // Positions whose byte cannot start the segment are passed over in the window.
          uint64_t end = w->base + w->fill;
          if (span != 0 && start + span < end) end = start + span;
          if (begin < end) {
            const uint8_t* from = w->buffer + (begin - w->base);
            const uint8_t* hit = (const uint8_t*)memchr(from, first, (size_t)(end - begin));
            uint64_t skipped = hit ? (uint64_t)(hit - from) : end - begin;
            // Bytes passed over are charged too, so the shortcut does not escape the budget.
            if (ScanVmCharge(w->vm, skipped) < 0) return VM_E_BUDGET;
            begin += skipped;
          }
        }
        uint32_t k = 0;
        for (; k < segment; ++k) {
          uint64_t q = begin + k;
          if (span != 0 && q - start >= span) return 0;
          uint8_t v;
          int rc = ByteAt(w, q, &v);
          if (rc <= 0) return rc;
          if (pat[i + k] != any && pat[i + k] != v) break;
        }
        if (k == segment) {
          c = begin + segment - start;
          break;
        }
      }
      i = j;
      continue;
    }
    uint8_t v;
    int rc = ByteAt(w, start + c, &v);
    if (rc <= 0) return rc;
    if (b != any && b != v) return 0;
    ++c;
    ++i;
  }
  *consumed = c;
  return 1;
}

int ScanVmOpMatch(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(7);
  uint32_t n = ins[6];
  NEED(7 + n);
  uint8_t flags = ins[1];
  ScanVmWindow* w = &vm->window;
  uint64_t start = vm->r[VM_REG_POS];
  int rc = ScanVmStreamSeek(w, start);
  if (rc < 0) return rc;
  int savedFold = w->fold;
  // Folding applies to object bytes only, so letters in the pattern have to be lower case to match
  // under it.
  w->fold = (flags & 1) ? 1 : 0;
  uint64_t consumed = 0;
  rc = MatchWildcard(w, start, ins + 7, n, LoadLe16(ins + 2), ins[4], ins[5], &consumed);
  // Restored before the error check, so a failed match also leaves the window's setting as it was.
  w->fold = savedFold;
  if (rc < 0) return rc;
  Report(vm, rc == 1);
  if (rc == 1 && (flags & 2)) vm->r[VM_REG_POS] = (uint32_t)(start + consumed);
  return (int)(7 + n);
}

// ---- FINDFA and FINDFAMEM ----

struct ObjectInput {
  ScanVmWindow* w;
  uint64_t at;
  uint64_t left;
};

// Pieces taken from the window in place.
static int ScanVmFaChunkFromObject(void* user, const uint8_t** piece, uint32_t* length) {
  ObjectInput* in = (ObjectInput*)user;
  if (in->left == 0) return 0;
  // Seeks from its own position on each call and so does not depend on where the window was left.
  // The piece points into the window's buffer and may be overwritten by a later refill.
  int rc = ScanVmStreamSeek(in->w, in->at);
  if (rc < 0) return rc;
  if (in->w->pos >= in->w->fill) return 0;
  uint64_t avail = in->w->fill - in->w->pos;
  uint32_t take = (uint32_t)(avail < in->left ? avail : in->left);
  *piece = in->w->buffer + in->w->pos;
  *length = take;
  in->w->pos += take;
  in->at += take;
  in->left -= take;
  return 1;
}

// The whole range is one piece; given makes the second call report the end.
struct MemoryInput {
  const uint8_t* p;
  uint32_t n;
  bool given;
};

static int NextFromMemory(void* user, const uint8_t** piece, uint32_t* length) {
  MemoryInput* in = (MemoryInput*)user;
  if (in->given || in->n == 0) return 0;
  in->given = true;
  *piece = in->p;
  *length = in->n;
  return 1;
}

int ScanVmOpFindFa(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(7);
  uint32_t n = LoadLe16(ins + 5);
  NEED(7ull + n);
  uint32_t max = LoadLe16(ins + 1), flags = LoadLe16(ins + 3);
  ScanVmWindow* w = &vm->window;
  uint64_t origin = vm->r[VM_REG_POS];
  // A position past the end gives an empty input (the difference would wrap).
  uint64_t rest = origin < w->size ? w->size - origin : 0;
  ObjectInput input{w, origin, (max != 0 && max < rest) ? max : rest};
  ScanVmFaInput source{ScanVmFaChunkFromObject, &input};
  uint32_t s = 0, e = 0;
  int rc = ScanVmFaSearch(vm, ins + 7, n, &source, &s, &e);
  if (rc < 0) return rc;
  Report(vm, rc == 1);
  if (rc == 1) {
    // s and e count from origin, and e is inclusive. With origin 100, s = 4 and e = 9, flag 2
    // moves the position to 110 and flag 1 to 104; flag 2 wins when both are set.
    if (flags & 2) vm->r[VM_REG_POS] = (uint32_t)(origin + e + 1);
    else if (flags & 1) vm->r[VM_REG_POS] = (uint32_t)(origin + s);
  }
  return (int)(7 + n);
}

int ScanVmOpFindFaMemory(ScanVm* vm, const uint8_t* ins, uint32_t avail) {
  NEED(7);
  uint32_t n = LoadLe16(ins + 5);
  NEED(7ull + n);
  if (ins[1] >= VM_REGISTER_COUNT || ins[2] >= VM_REGISTER_COUNT) return VM_E_OPERAND;
  uint32_t flags = LoadLe16(ins + 3);
  uint32_t length = vm->r[ins[2]];
  uint8_t* p;
  uint32_t limit = 0;
  // A length of 0 maps a zero-ended string and searches its characters.
  int rc = ScanVmAddressToHost(vm, vm->r[ins[1]], length, &p, &limit);
  if (rc < 0) return rc;
  MemoryInput input{p, length != 0 ? length : limit, false};
  ScanVmFaInput source{NextFromMemory, &input};
  uint32_t s = 0, e = 0;
  rc = ScanVmFaSearch(vm, ins + 7, n, &source, &s, &e);
  if (rc < 0) return rc;
  Report(vm, rc == 1);
  // Offsets count from the start of the mapped range. On a miss, or without the flag, r0 and r1
  // keep their values.
  if (rc == 1 && (flags & 1)) {
    vm->r[0] = s;
    vm->r[1] = e;
  }
  return (int)(7 + n);
}
