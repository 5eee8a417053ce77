// The pattern automaton: validation of a compiled automaton and the thread-based search.
#include "vm/scan_vm_internal.h"

namespace {

struct FaThread {
  uint32_t state;  // offset of the state in the program
  uint32_t index;  // within a literal
  uint32_t start;  // input position where the thread began
};

struct Fa {
  const uint8_t* p;
  uint32_t n;
  uint32_t flags;
  uint32_t states;
  uint32_t startState;
};

uint32_t StateOffset(const Fa& fa, uint32_t index) { return LoadLe16(fa.p + VM_FA_HEADER + 2 * index); }

// Checks one state lies wholly inside the program and names only existing states; pushes
// the states it leads to.
int CheckState(const Fa& fa, uint32_t o, uint8_t* seen, uint16_t* stack, uint32_t* depth) {
  if ((uint64_t)o + 2 > fa.n) return VM_E_AUTOMATON;
  uint32_t kind = fa.p[o] & 0x7F, count = fa.p[o + 1];
  uint32_t nexts[256];
  uint32_t nextCount = 0;
  if (kind == VM_FA_KIND_LITERAL) {
    // An empty literal would have no byte to compare.
    if (count == 0 || (uint64_t)o + 2 + count + 2 > fa.n) return VM_E_AUTOMATON;
    nexts[nextCount++] = LoadLe16(fa.p + o + 2 + count);
  } else if (kind == VM_FA_KIND_RANGE) {
    if ((uint64_t)o + 2 + 4ull * count > fa.n) return VM_E_AUTOMATON;
    for (uint32_t k = 0; k < count; ++k) nexts[nextCount++] = LoadLe16(fa.p + o + 2 + 4 * k + 2);
  } else {
    return VM_E_AUTOMATON;
  }
  for (uint32_t k = 0; k < nextCount; ++k) {
    uint32_t i = nexts[k];
    if (i >= fa.states) return VM_E_AUTOMATON;
    if (seen[i >> 3] & (1u << (i & 7))) continue;
    seen[i >> 3] |= (uint8_t)(1u << (i & 7));
    stack[(*depth)++] = (uint16_t)i;
  }
  return 0;
}

}  // namespace

static int Reserve(ScanVm* vm, uint32_t threads, uint32_t markBytes) {
  ScanVmFaScratch* s = &vm->fa;
  if (s->threadCapacity < threads) {
    ScanVmFree(vm, s->threads);
    s->threads = ScanVmAlloc(vm, (size_t)threads * sizeof(FaThread));
    s->threadCapacity = s->threads ? threads : 0;
    if (!s->threads) return VM_E_AUTOMATON;
  }
  if (s->markBytes < markBytes) {
    ScanVmFree(vm, s->marks);
    s->marks = (uint8_t*)ScanVmAlloc(vm, markBytes);
    s->markBytes = s->marks ? markBytes : 0;
    if (!s->marks) return VM_E_AUTOMATON;
  }
  return 0;
}

int ScanVmFaSearch(ScanVm* vm, const uint8_t* program, uint32_t n, const ScanVmFaInput* in,
                   uint32_t* matchStart, uint32_t* matchEnd) {
  if (n <= VM_FA_HEADER || program[0] != VM_FA_MAGIC0 || program[1] != VM_FA_MAGIC1)
    return VM_E_AUTOMATON;
  Fa fa;
  fa.p = program;
  fa.n = n;
  fa.flags = LoadLe16(program + 2);
  fa.states = LoadLe16(program + 4);
  if (((uint64_t)fa.states + 3) * 2 >= n) return VM_E_AUTOMATON;
  fa.startState = VM_FA_HEADER + 2 * fa.states;

  // Scratch: one stamp per program byte (the position marks), the seen bits and the
  // validation stack of the state table.
  uint32_t seenBytes = ((fa.states + 7) / 8 + 3) & ~3u;  // keeps the stack aligned
  uint32_t markBytes = 4 * n + seenBytes + 2 * (fa.states + 1);
  if (Reserve(vm, n + 1, markBytes) < 0) return VM_E_AUTOMATON;
  uint32_t* marks = (uint32_t*)vm->fa.marks;
  uint8_t* seen = vm->fa.marks + 4 * n;
  uint16_t* stack = (uint16_t*)(seen + seenBytes);
  memset(vm->fa.marks, 0, markBytes);

  // Every state the start state can reach must be sound before any input is taken.
  uint32_t depth = 0;
  if (CheckState(fa, fa.startState, seen, stack, &depth) < 0) return VM_E_AUTOMATON;
  while (depth > 0) {
    uint32_t i = stack[--depth];
    if (CheckState(fa, StateOffset(fa, i), seen, stack, &depth) < 0) return VM_E_AUTOMATON;
  }

  FaThread* threads = (FaThread*)vm->fa.threads;
  uint32_t live = 0;
  uint32_t bestStart = 0, bestEnd = 0, bestLength = 0;  // empty candidates do not count
  bool fold = (fa.flags & VM_FA_FOLD) != 0;
  bool anchored = (fa.flags & VM_FA_ANCHORED) != 0;
  bool rangeAccepts = (fa.flags & VM_FA_NO_RANGE_ACCEPT) == 0;
  uint64_t p = 0;
  bool stopped = false;
  // The first byte of a literal start state, when every other byte can be skipped while no
  // thread is alive (not for folded or anchored searches).
  int skipTo = (!fold && !anchored && (program[fa.startState] & 0x7F) == VM_FA_KIND_LITERAL)
                   ? program[fa.startState + 2]
                   : -1;
  uint32_t startPosition =
      fa.startState + ((program[fa.startState] & 0x7F) == VM_FA_KIND_LITERAL ? 2 : 0);

  for (;;) {
    const uint8_t* piece;
    uint32_t length;
    int rc = in->next(in->user, &piece, &length);
    if (rc < 0) return rc;
    if (rc == 0 || length == 0) break;
    for (uint32_t k = 0; k < length && !stopped; ++k, ++p) {
      if (live == 0 && skipTo >= 0) {
        // No thread is alive and a new one dies unless the byte starts the literal: go
        // straight to the next such byte.
        const uint8_t* hit = (const uint8_t*)memchr(piece + k, skipTo, length - k);
        uint32_t skipped = hit ? (uint32_t)(hit - (piece + k)) : length - k;
        if (ScanVmCharge(vm, skipped) < 0) return VM_E_BUDGET;
        k += skipped;
        p += skipped;
        if (k == length) break;
      }
      uint8_t c = fold ? ScanVmFoldByte(piece[k]) : piece[k];
      uint32_t stamp = (uint32_t)p + 1;
      bool startWaiting = p > 0 && marks[startPosition] == stamp - 1;
      uint32_t kept = 0;
      bool spawn = !startWaiting && !(anchored && p > 0);
      uint32_t total = live + (spawn ? 1 : 0);
      if (ScanVmCharge(vm, 1 + total) < 0) return VM_E_BUDGET;
      if (spawn) threads[live] = FaThread{fa.startState, 0, (uint32_t)p};
      for (uint32_t t = 0; t < total; ++t) {
        FaThread th = threads[t];
        uint32_t o = th.state;
        uint8_t head = program[o];
        uint32_t count = program[o + 1];
        uint32_t position;
        if ((head & 0x7F) == VM_FA_KIND_LITERAL) {
          if (program[o + 2 + th.index] != c) continue;
          if (++th.index == count) {
            th.state = StateOffset(fa, LoadLe16(program + o + 2 + count));
            th.index = 0;
          }
        } else {
          if ((head & VM_FA_ACCEPTING) && rangeAccepts) {
            uint32_t len = (uint32_t)p - th.start;
            if (len > bestLength) {
              bestLength = len;
              bestStart = th.start;
              bestEnd = (uint32_t)p - 1;
            }
          }
          const uint8_t* e = program + o + 2;
          uint32_t j = 0;
          while (j < count && !(e[4 * j] <= c && c <= e[4 * j + 1])) ++j;
          if (j == count) continue;
          th.state = StateOffset(fa, LoadLe16(e + 4 * j + 2));
          th.index = 0;
        }
        position = th.state + ((program[th.state] & 0x7F) == VM_FA_KIND_LITERAL ? 2 + th.index : 0);
        if (marks[position] == stamp) continue;  // another thread already waits there
        marks[position] = stamp;
        threads[kept++] = th;
      }
      live = kept;
      if (anchored && live == 0) stopped = true;
    }
    if (stopped) break;
  }
  if (!stopped && p > 0) {
    // A thread waiting at an accepting state reaches the end of the input.
    bool have = false;
    uint32_t s = 0;
    for (uint32_t t = 0; t < live; ++t) {
      if ((program[threads[t].state] & VM_FA_ACCEPTING) && threads[t].index == 0 &&
          (!have || threads[t].start < s)) {
        have = true;
        s = threads[t].start;
      }
    }
    if (have) {
      *matchStart = s;
      *matchEnd = (uint32_t)(p - 1);
      return 1;
    }
  }
  if (bestLength > 0) {
    *matchStart = bestStart;
    *matchEnd = bestEnd;
    return 1;
  }
  return 0;
}
