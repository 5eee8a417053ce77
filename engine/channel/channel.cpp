// The channel's claim protocol and byte transfer, both sides, over the platform call-backs.
#include "channel/channel.h"

#include "support/byte_order.h"

#include <sched.h>
#include <string.h>
#include <time.h>

namespace {

// What every operation needs, whether it runs on an end or on a connection.
struct ShmView {
  const ShmLink* link;
  void* const* semaphores;
  uint8_t* chunk;
  uint32_t lockWaitMs;  // the longest wait for the lock: the side's own wait
};

ShmView ViewOf(const ShmServer* end, uint32_t lockWaitMs) {
  return ShmView{&end->link, end->semaphores, end->chunk, lockWaitMs};
}
ShmView ViewOf(const ShmConnection* c) { return ShmView{&c->link, c->semaphores, c->chunk, c->waitMs}; }

int32_t* Words(const ShmView& v) { return reinterpret_cast<int32_t*>(v.chunk); }

// A holder that dies frees the lock; a live one that keeps it past the side's wait fails
// the operation instead of holding this side for ever.
int Lock(const ShmView& v) {
  return v.link->ops.acquireLock(v.link->user, v.semaphores[SHM_SEM_XTALK], v.lockWaitMs) == SHM_WAIT_SIGNALLED
             ? 0
             : -1;
}

void Unlock(const ShmView& v) { v.link->ops.releaseLock(v.link->user, v.semaphores[SHM_SEM_XTALK]); }

uint8_t* OwnerRecord(const ShmView& v) { return v.chunk + v.link->chunkSize; }

// Called with the lock held by the claiming client.
void RecordOwner(const ShmView& v) {
  uint32_t pid = 0;
  uint64_t start = 0;
  if (v.link->ops.selfIdentity) v.link->ops.selfIdentity(v.link->user, &pid, &start);
  StoreLe32(OwnerRecord(v) + SHM_OWNER_PID_OFFSET, pid);
  StoreLe64(OwnerRecord(v) + SHM_OWNER_START_OFFSET, start);
}

// Whether the process that holds the claim still runs; an owner of unknown identity
// counts as alive (the time-outs still bound it).
bool OwnerAlive(const ShmView& v) {
  const uint32_t pid = __atomic_load_n(reinterpret_cast<const uint32_t*>(OwnerRecord(v) + SHM_OWNER_PID_OFFSET),
                                       __ATOMIC_ACQUIRE);
  if (pid == 0 || !v.link->ops.processAlive) return true;
  const uint64_t start = LoadLe64(OwnerRecord(v) + SHM_OWNER_START_OFFSET);
  return v.link->ops.processAlive(v.link->user, pid, start) != 0;
}

int WaitOn(const ShmView& v, int slot, uint32_t ms) {
  return v.link->ops.waitSemaphore(v.link->user, v.semaphores[slot], ms);
}

uint32_t Capacity(const ShmLink* link) { return (link->chunkSize - SHM_HEADER_SIZE) / 2u; }

// Any process that can open the mapping can write the header, so it is checked under the
// lock before every access: the layout words must hold their fixed values and both fills
// must lie inside a buffer.
bool HeaderSound(const ShmView& v) {
  const int32_t* w = Words(v);
  const int64_t cap = Capacity(v.link);
  if (w[SHM_WORD_CAPACITY] != cap) return false;
  if (w[SHM_WORD_A_OFFSET] != (int64_t)SHM_HEADER_SIZE) return false;
  if (w[SHM_WORD_B_OFFSET] != (int64_t)SHM_HEADER_SIZE + cap) return false;
  if (w[SHM_WORD_A_FILL] < 0 || w[SHM_WORD_A_FILL] > cap) return false;
  if (w[SHM_WORD_B_FILL] < 0 || w[SHM_WORD_B_FILL] > cap) return false;
  return w[SHM_WORD_STATE] >= SHM_STATE_GONE && w[SHM_WORD_STATE] <= SHM_STATE_ACCEPTED;
}

uint64_t NowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Watches the given header word, without the lock, until it differs from seen or the spin
// time is over; the caller re-checks everything under the lock either way. The watcher
// yields its core between looks: the peer it waits for may need that very core (a busy
// machine, or one core), and a bare spin would hold the peer off for the whole spin.
// Per thread and header word: spins that ran out in a row, and waits since the last probe.
struct SpinRecord {
  uint8_t misses;
  uint8_t skipped;
};
thread_local SpinRecord t_spins[SHM_HEADER_SIZE / 4u];

void SpinWhileUnchanged(const ShmView& v, int word, int32_t seen) {
  SpinRecord& rec = t_spins[word];
  if (rec.misses >= SHM_SPIN_MISSES_MAX) {
    if (++rec.skipped < SHM_SPIN_PROBE_EVERY) return;  // the peer has been slower than a spin
    rec.skipped = 0;
  }
  const int32_t* w = Words(v);
  const uint64_t until = NowUs() + SHM_SPIN_US;
  for (uint32_t i = 0;; ++i) {
    if (__atomic_load_n(&w[word], __ATOMIC_ACQUIRE) != seen ||
        __atomic_load_n(&w[SHM_WORD_STATE], __ATOMIC_ACQUIRE) == SHM_STATE_GONE) {
      rec.misses = 0;
      return;
    }
    if (i < SHM_SPIN_PAUSES)
      CpuRelax();
    else
      sched_yield();
    if ((i & 15u) == 15u && NowUs() >= until) {
      if (rec.misses < SHM_SPIN_MISSES_MAX) rec.misses++;
      return;
    }
  }
}

// Counts one more waiter. Any process can write the header, so a count outside 0..max is
// taken as 0 first: no overflow, and this waiter is always woken.
void AddWaiter(const ShmView& v, int word) {
  int32_t* w = Words(v);
  const int32_t n = w[word];
  w[word] = (n < 0 || n >= SHM_SEMAPHORE_MAX ? 0 : n) + 1;
}

// Releases a waiter semaphore by the recorded count and clears the count.
void WakeCount(const ShmView& v, int word, int slot) {
  int32_t* w = Words(v);
  int32_t n = w[word];
  w[word] = 0;
  if (n <= 0) return;
  if (n > SHM_SEMAPHORE_MAX) n = SHM_SEMAPHORE_MAX;
  v.link->ops.releaseSemaphore(v.link->user, v.semaphores[slot], n);
}

void WakeSide(const ShmView& v, int side) { WakeCount(v, SHM_WORD_CLIENT_WAITERS + side, SHM_SEM_WAITERS0 + side); }

// A timed-out waiter takes back the count it added, so no stale wake-up is owed to it.
void DropWaiter(const ShmView& v, int word) {
  if (Lock(v) != 0) return;
  int32_t* w = Words(v);
  if (w[word] > 0) w[word] -= 1;
  Unlock(v);
}

// A wait of a connection's side on its semaphore. The server waits in slices and gives up
// at once when its client's process has ended; the client waits as its call-backs do.
int WaitSide(ShmConnection* c, const ShmView& v, int waitWord) {
  const int slot = SHM_SEM_WAITERS0 + c->side;
  if (c->side != SHM_SIDE_SERVER) {
    const int r = WaitOn(v, slot, c->waitMs);
    if (r == SHM_WAIT_TIMED_OUT) DropWaiter(v, waitWord);
    return r;
  }
  uint64_t left = c->waitMs;
  for (;;) {
    const uint32_t slice = c->waitMs != SHM_WAIT_FOREVER && left < SHM_LIVENESS_SLICE_MS ? (uint32_t)left
                                                                                        : SHM_LIVENESS_SLICE_MS;
    const int r = WaitOn(v, slot, slice);
    if (r != SHM_WAIT_TIMED_OUT) return r;
    if (c->waitMs != SHM_WAIT_FOREVER) left -= slice;
    if (left == 0 || !OwnerAlive(v)) {
      DropWaiter(v, waitWord);
      return SHM_WAIT_TIMED_OUT;
    }
  }
}

// Session ids are positive: the counter wraps in unsigned arithmetic and 0 or below
// (after 0x7FFFFFFF) becomes 1.
int32_t NextSession(int32_t counter) {
  int32_t next = (int32_t)((uint32_t)counter + 1u);
  return next <= 0 ? 1 : next;
}

void TakeChannel(const ShmView& v, int32_t session) {
  int32_t* w = Words(v);
  RecordOwner(v);
  w[SHM_WORD_STATE] = SHM_STATE_CLAIMED;
  w[SHM_WORD_B_FILL] = 0;
  w[SHM_WORD_OWNER] = session;
  w[SHM_WORD_A_FILL] = 0;
}

// Waits, with the lock held on entry and on a true return, until the channel is free.
// False (lock held) when the server is gone, the header is damaged or the wait failed
// or ran out (lock not held then: *locked is cleared).
bool WaitFreeChannel(const ShmView& v, int32_t session, bool* locked) {
  for (;;) {
    if (!HeaderSound(v)) return false;
    int32_t* w = Words(v);
    if (w[SHM_WORD_STATE] == SHM_STATE_GONE) return false;
    const int32_t owner = w[SHM_WORD_OWNER];
    // A session that ended its own earlier request without releasing may claim again.
    if (w[SHM_WORD_STATE] == SHM_STATE_LISTENING && (owner == 0 || (session > 0 && owner == -session)))
      return true;
    AddWaiter(v, SHM_WORD_ACCEPT_WAITERS);
    Unlock(v);
    const int r = WaitOn(v, SHM_SEM_AC_WAITERS, v.link->claimWaitMs);
    if (r == SHM_WAIT_TIMED_OUT) DropWaiter(v, SHM_WORD_ACCEPT_WAITERS);
    if (r != SHM_WAIT_SIGNALLED || Lock(v) != 0) {
      *locked = false;
      return false;
    }
  }
}

// Re-claim with the connection's own session id; called by ShmWrite with the lock held.
bool Reclaim(ShmConnection* c, bool* locked) {
  const ShmView v = ViewOf(c);
  if (!WaitFreeChannel(v, c->session, locked)) return false;
  TakeChannel(v, c->session);
  v.link->ops.releaseSemaphore(v.link->user, v.semaphores[SHM_SEM_SERVER], 1);
  return true;
}

// The server-side check before every access: the request's session still owns the
// channel and the server still holds it accepted.
bool ServerStillOwns(const ShmConnection* c) {
  const int32_t* w = Words(ViewOf(c));
  return c->session > 0 && w[SHM_WORD_STATE] == SHM_STATE_ACCEPTED && w[SHM_WORD_OWNER] == c->session;
}

ShmConnection* NewConnection(const ShmServer* end, int side) {
  auto* c = static_cast<ShmConnection*>(end->link.ops.allocate(end->link.user, sizeof(ShmConnection)));
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->link = end->link;
  c->side = side;
  c->mapping = end->mapping;
  memcpy(c->semaphores, end->semaphores, sizeof c->semaphores);
  c->chunk = end->chunk;
  c->session = -1;
  c->waitMs = side == SHM_SIDE_SERVER ? end->link.serverWaitMs : end->link.clientWaitMs;
  return c;
}

void CloseObjects(ShmServer* end) {
  const ShmLink& l = end->link;
  for (int i = SHM_SEMAPHORE_COUNT - 1; i >= 0; --i) {
    if (end->semaphores[i] && i == SHM_SEM_XTALK)
      l.ops.closeLock(l.user, end->semaphores[i]);
    else if (end->semaphores[i])
      l.ops.closeSemaphore(l.user, end->semaphores[i]);
    end->semaphores[i] = nullptr;
  }
  if (end->mapping) l.ops.closeMapping(l.user, end->mapping);
  end->mapping = nullptr;
  end->chunk = nullptr;
}

// Closes the objects of an end and frees its record, with the link copied out first.
void FreeEnd(ShmServer* end) {
  const ShmLink l = end->link;
  CloseObjects(end);
  l.ops.release(l.user, end);
}

ShmServer* NewEnd(const ShmChannelConfig* config) {
  const ShmLink& l = config->link;
  if (l.chunkSize < SHM_HEADER_SIZE + 2u) return nullptr;
  auto* end = static_cast<ShmServer*>(l.ops.allocate(l.user, sizeof(ShmServer)));
  if (!end) return nullptr;
  memset(end, 0, sizeof *end);
  end->link = l;
  return end;
}

// A claim whose client process has ended is dropped at once (called with the lock held).
void DropDeadClaim(ShmServer* server) {
  const ShmView v = ViewOf(server, server->link.serverWaitMs);
  int32_t* w = Words(v);
  const int32_t state = w[SHM_WORD_STATE];
  const int32_t owner = w[SHM_WORD_OWNER];
  const bool held = (state == SHM_STATE_LISTENING && owner < 0) || (state == SHM_STATE_CLAIMED && owner > 0);
  if (!held || OwnerAlive(v)) return;
  w[SHM_WORD_STATE] = SHM_STATE_LISTENING;
  w[SHM_WORD_OWNER] = 0;
  w[SHM_WORD_A_FILL] = 0;
  w[SHM_WORD_B_FILL] = 0;
  WakeCount(v, SHM_WORD_ACCEPT_WAITERS, SHM_SEM_AC_WAITERS);
  server->staleOwner = 0;
  server->staleClaim = 0;
}

// While the server idles between requests, a claim left behind by a dead client would
// block the channel for good: an ended session that is never released, or a claim whose
// announcement never came. Either one, still the same at two idle checks a full wait
// apart, is cleared. Called with the lock held.
bool RecoverAbandonedClaim(ShmServer* server) {
  const ShmView v = ViewOf(server, server->link.serverWaitMs);
  int32_t* w = Words(v);
  const int32_t state = w[SHM_WORD_STATE];
  const int32_t owner = w[SHM_WORD_OWNER];
  bool accept = false;
  if (state == SHM_STATE_LISTENING && owner < 0) {
    if (server->staleOwner == owner) {
      w[SHM_WORD_OWNER] = 0;
      WakeCount(v, SHM_WORD_ACCEPT_WAITERS, SHM_SEM_AC_WAITERS);
      server->staleOwner = 0;
    } else {
      server->staleOwner = owner;
    }
  } else {
    server->staleOwner = 0;
  }
  if (state == SHM_STATE_CLAIMED && owner > 0) {
    accept = server->staleClaim == owner;
    server->staleClaim = accept ? 0 : owner;
  } else {
    server->staleClaim = 0;
  }
  return accept;
}

}  // namespace

ShmServer* ShmServerCreate(ShmChannelConfig* config) {
  if (!config) return nullptr;
  ShmServer* end = NewEnd(config);
  if (!end) return nullptr;
  const ShmLink& l = end->link;
  static const int32_t initial[SHM_SEMAPHORE_COUNT] = {0, 1, 0, 0, 0};
  end->mapping = l.ops.createMapping(l.user, l.chunkName, l.chunkSize + SHM_OWNER_RECORD_SIZE);
  if (!end->mapping) goto fail;
  end->chunk = l.ops.mappingAddress(l.user, end->mapping);
  if (!end->chunk) goto fail;
  // The header is whole before the last object exists: a client can open the channel only
  // once every object does, so none ever sees a half-made header.
  {
    int32_t* w = reinterpret_cast<int32_t*>(end->chunk);
    const int32_t cap = (int32_t)Capacity(&l);
    w[SHM_WORD_CAPACITY] = cap;
    w[SHM_WORD_A_OFFSET] = (int32_t)SHM_HEADER_SIZE;
    w[SHM_WORD_A_FILL] = 0;
    w[SHM_WORD_B_OFFSET] = (int32_t)SHM_HEADER_SIZE + cap;
    w[SHM_WORD_B_FILL] = 0;
    w[SHM_WORD_ACCEPT_WAITERS] = 0;
    w[SHM_WORD_CLIENT_WAITERS] = 0;
    w[SHM_WORD_SERVER_WAITERS] = 0;
    w[SHM_WORD_SESSION] = 0;
    w[SHM_WORD_OWNER] = 0;
    w[SHM_WORD_STATE] = SHM_STATE_LISTENING;
    memset(end->chunk + l.chunkSize, 0, SHM_OWNER_RECORD_SIZE);
  }
  // The lock comes before the last semaphores: a client opens it only after those.
  for (int i = 0; i < SHM_SEMAPHORE_COUNT; ++i) {
    end->semaphores[i] = i == SHM_SEM_XTALK ? l.ops.createLock(l.user, l.semaphoreNames[i])
                                            : l.ops.createSemaphore(l.user, l.semaphoreNames[i], initial[i]);
    if (!end->semaphores[i]) goto fail;
  }
  config->end = end;
  return end;
fail:
  FreeEnd(end);
  return nullptr;
}

void ShmServerDestroy(ShmServer* server) {
  if (!server) return;
  const ShmView v = ViewOf(server, server->link.serverWaitMs);
  if (Lock(v) == 0) {
    int32_t* w = Words(v);
    w[SHM_WORD_STATE] = SHM_STATE_GONE;
    WakeCount(v, SHM_WORD_ACCEPT_WAITERS, SHM_SEM_AC_WAITERS);
    WakeCount(v, SHM_WORD_CLIENT_WAITERS, SHM_SEM_WAITERS0);
    WakeCount(v, SHM_WORD_SERVER_WAITERS, SHM_SEM_WAITERS1);
    Unlock(v);
  }
  FreeEnd(server);
}

ShmConnection* ShmAccept(ShmServer* server) {
  if (!server) return nullptr;
  // The record comes first, so a failed allocation leaves the channel as it was.
  ShmConnection* c = NewConnection(server, SHM_SIDE_SERVER);
  if (!c) return nullptr;
  const ShmView v = ViewOf(server, server->link.serverWaitMs);
  // The idle wait runs in slices: a claim whose client has died is dropped within a slice;
  // one of unknown identity after two full waits.
  const uint32_t wait = server->link.serverWaitMs;
  const uint32_t slice = wait < SHM_LIVENESS_SLICE_MS ? wait : SHM_LIVENESS_SLICE_MS;
  uint64_t idle = 0;
  for (;;) {
    SpinWhileUnchanged(v, SHM_WORD_STATE, SHM_STATE_LISTENING);
    const int r = WaitOn(v, SHM_SEM_SERVER, slice);
    if (r == SHM_WAIT_FAILED || Lock(v) != 0) break;
    int32_t* w = Words(v);
    if (!HeaderSound(v) || w[SHM_WORD_STATE] == SHM_STATE_GONE) {
      Unlock(v);
      break;
    }
    bool take = false;
    if (r == SHM_WAIT_SIGNALLED) {
      take = w[SHM_WORD_STATE] == SHM_STATE_CLAIMED;  // a stray count finds no claim
    } else {
      DropDeadClaim(server);
      idle += slice;
      if (idle >= wait) {
        idle = 0;
        take = RecoverAbandonedClaim(server);
      }
    }
    if (take) {
      w[SHM_WORD_STATE] = SHM_STATE_ACCEPTED;
      c->session = w[SHM_WORD_OWNER];
      server->staleOwner = 0;
      server->staleClaim = 0;
      Unlock(v);
      return c;
    }
    Unlock(v);
  }
  server->link.ops.release(server->link.user, c);
  return nullptr;
}

ShmClient* ShmClientOpen(ShmChannelConfig* config) {
  if (!config) return nullptr;
  ShmClient* end = NewEnd(config);
  if (!end) return nullptr;
  const ShmLink& l = end->link;
  end->mapping = l.ops.openMapping(l.user, l.chunkName);
  if (!end->mapping) goto fail;
  end->chunk = l.ops.mappingAddress(l.user, end->mapping);
  if (!end->chunk) goto fail;
  // The lock is opened last: on this system opening a lock makes it when it is missing, and
  // a lock made while the server is still making its objects makes the server's own create
  // fail. The server makes the lock before the later semaphores, so once they all open the
  // lock exists.
  for (int i = 0; i < SHM_SEMAPHORE_COUNT; ++i) {
    if (i == SHM_SEM_XTALK) continue;
    end->semaphores[i] = l.ops.openSemaphore(l.user, l.semaphoreNames[i]);
    if (!end->semaphores[i]) goto fail;
  }
  end->semaphores[SHM_SEM_XTALK] = l.ops.openLock(l.user, l.semaphoreNames[SHM_SEM_XTALK]);
  if (!end->semaphores[SHM_SEM_XTALK]) goto fail;
  config->end = end;
  return end;
fail:
  FreeEnd(end);
  return nullptr;
}

void ShmClientClose(ShmClient* client) {
  if (!client) return;
  FreeEnd(client);
}

ShmConnection* ShmClientFirstConnect(ShmClient* client) {
  if (!client) return nullptr;
  ShmConnection* c = NewConnection(client, SHM_SIDE_CLIENT);
  if (!c) return nullptr;
  const ShmView v = ViewOf(client, client->link.claimWaitMs);
  if (Lock(v) != 0) goto fail;
  {
    bool locked = true;
    if (!WaitFreeChannel(v, 0, &locked)) {
      if (locked) Unlock(v);
      goto fail;
    }
    int32_t* w = Words(v);
    const int32_t session = NextSession(w[SHM_WORD_SESSION]);
    w[SHM_WORD_SESSION] = session;
    TakeChannel(v, session);
    Unlock(v);
    v.link->ops.releaseSemaphore(v.link->user, v.semaphores[SHM_SEM_SERVER], 1);
    c->session = session;
    return c;
  }
fail:
  client->link.ops.release(client->link.user, c);
  return nullptr;
}

namespace {

// ShmRead; with frameCap, the bytes waiting start a frame and no more than that frame is
// taken (its length word is the peer's: it only caps the read).
int32_t ReadBytes(ShmConnection* c, void* buffer, uint32_t n, bool frameCap) {
  if (!c || !buffer || n == 0 || n > INT32_MAX) return 0;
  const ShmView v = ViewOf(c);
  const int side = c->side;
  const int fillWord = side == SHM_SIDE_SERVER ? SHM_WORD_B_FILL : SHM_WORD_A_FILL;
  const int offsetWord = side == SHM_SIDE_SERVER ? SHM_WORD_B_OFFSET : SHM_WORD_A_OFFSET;
  bool spun = false;
  for (;;) {
    if (Lock(v) != 0) return 0;
    int32_t* w = Words(v);
    if (!HeaderSound(v)) {
      Unlock(v);
      return 0;
    }
    const bool gone = w[SHM_WORD_STATE] == SHM_STATE_GONE;
    if (side == SHM_SIDE_CLIENT) {
      const int32_t owner = w[SHM_WORD_OWNER];
      // Once the server has ended its side (or is gone after its last reply), a client
      // may only drain what is left; an empty buffer then fails, so the client releases
      // and the others proceed.
      const bool mine = owner == c->session || owner == -c->session;
      const bool drain = w[fillWord] > 0 && (owner == -c->session || (gone && mine));
      if (!drain && (gone || owner != c->session)) {
        Unlock(v);
        return 0;
      }
    } else if (gone || !ServerStillOwns(c)) {
      Unlock(v);
      return 0;
    }
    const int32_t fill = w[fillWord];
    if (fill == 0 && !spun) {
      spun = true;
      Unlock(v);
      SpinWhileUnchanged(v, fillWord, 0);
      continue;
    }
    if (fill == 0) {
      const int waitWord = SHM_WORD_CLIENT_WAITERS + side;
      AddWaiter(v, waitWord);
      Unlock(v);
      if (WaitSide(c, v, waitWord) == SHM_WAIT_SIGNALLED) continue;
      c->peerLost = 1;
      return 0;
    }
    uint32_t k = n < (uint32_t)fill ? n : (uint32_t)fill;
    uint8_t* base = v.chunk + w[offsetWord];
    if (frameCap && fill >= 4) {
      const uint64_t frame = 4u + (uint64_t)LoadLe32(base);
      if (frame < k) k = (uint32_t)frame;
    }
    memcpy(buffer, base, k);
    memmove(base, base + k, (uint32_t)fill - k);
    w[fillWord] = fill - (int32_t)k;
    WakeSide(v, 1 - side);
    Unlock(v);
    return (int32_t)k;
  }
}

}  // namespace

int32_t ShmRead(ShmConnection* c, void* buffer, uint32_t n) { return ReadBytes(c, buffer, n, false); }
int32_t ShmReadFrameStart(ShmConnection* c, void* buffer, uint32_t n) { return ReadBytes(c, buffer, n, true); }

int32_t ShmWrite(ShmConnection* c, const void* bytes, uint32_t n) {
  if (!c || !bytes || n == 0 || n > INT32_MAX) return -1;
  const ShmView v = ViewOf(c);
  const int side = c->side;
  const int fillWord = side == SHM_SIDE_SERVER ? SHM_WORD_A_FILL : SHM_WORD_B_FILL;
  const int offsetWord = side == SHM_SIDE_SERVER ? SHM_WORD_A_OFFSET : SHM_WORD_B_OFFSET;
  const int32_t cap = (int32_t)Capacity(v.link);
  for (;;) {
    if (Lock(v) != 0) return -1;
    int32_t* w = Words(v);
    if (!HeaderSound(v) || w[SHM_WORD_STATE] == SHM_STATE_GONE) {
      Unlock(v);
      return -1;
    }
    if (side == SHM_SIDE_CLIENT) {
      if (w[SHM_WORD_OWNER] != c->session) {
        bool locked = true;
        if (!Reclaim(c, &locked)) {
          if (locked) Unlock(v);
          return -1;
        }
      }
    } else if (!ServerStillOwns(c)) {
      Unlock(v);
      return -1;
    }
    const int32_t fill = w[fillWord];
    if (fill >= cap) {
      const int waitWord = SHM_WORD_CLIENT_WAITERS + side;
      AddWaiter(v, waitWord);
      Unlock(v);
      if (WaitSide(c, v, waitWord) == SHM_WAIT_SIGNALLED) continue;
      c->peerLost = 1;
      return -1;
    }
    const uint32_t room = (uint32_t)(cap - fill);
    const uint32_t k = n < room ? n : room;
    memcpy(v.chunk + w[offsetWord] + fill, bytes, k);
    w[fillWord] = fill + (int32_t)k;
    WakeSide(v, 1 - side);
    Unlock(v);
    return (int32_t)k;
  }
}

uint32_t ShmReadAll(ShmConnection* c, void* buffer, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    const int32_t k = ShmRead(c, static_cast<uint8_t*>(buffer) + done, n - done);
    if (k <= 0) break;
    done += (uint32_t)k;
  }
  return done;
}

uint32_t ShmWriteAll(ShmConnection* c, const void* bytes, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    const int32_t k = ShmWrite(c, static_cast<const uint8_t*>(bytes) + done, n - done);
    if (k <= 0) break;
    done += (uint32_t)k;
  }
  return done;
}

void ShmDisconnect(ShmConnection* c) {
  if (!c) return;
  const ShmView v = ViewOf(c);
  if (Lock(v) != 0) return;
  int32_t* w = Words(v);
  if (HeaderSound(v) && w[SHM_WORD_STATE] != SHM_STATE_GONE) {
    const int32_t owner = w[SHM_WORD_OWNER];
    if (c->side == SHM_SIDE_SERVER) {
      w[SHM_WORD_STATE] = SHM_STATE_LISTENING;
      // The client keeps a negated claim to drain the reply; a client that stopped
      // answering will never release, so its claim is dropped at once.
      if (c->session > 0 && owner == c->session) w[SHM_WORD_OWNER] = c->peerLost ? 0 : -owner;
    } else if (c->session > 0 && (owner == c->session || owner == -c->session)) {
      w[SHM_WORD_OWNER] = 0;
    }
    WakeCount(v, SHM_WORD_ACCEPT_WAITERS, SHM_SEM_AC_WAITERS);
    WakeSide(v, SHM_SIDE_CLIENT);
    WakeSide(v, SHM_SIDE_SERVER);
  }
  Unlock(v);
}

void ShmRelease(ShmConnection* c) { ShmDisconnect(c); }

void ShmClose(ShmConnection* c) {
  if (!c) return;
  ShmDisconnect(c);
  c->link.ops.release(c->link.user, c);
}

ShmConnection* ShmServerAcceptClient(ShmChannelConfig* config) {
  if (!config || !config->end) return nullptr;
  ShmConnection* c = ShmAccept(config->end);
  if (!c) return nullptr;
  uint8_t hello[8];  // "KRT-CONN"; the bytes are not compared
  if (ShmReadAll(c, hello, sizeof hello) != sizeof hello) {
    ShmClose(c);
    return nullptr;
  }
  return c;
}
