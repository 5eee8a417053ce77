// The per-process handle table: values with a generation so closed values fail cleanly
// and are not handed out again soon.
#include "kernel/handles.h"

#include <mutex>
#include <vector>

#include "platform_limits.h"
#include "qnzplat/kernel.h"

namespace {

struct Entry {
  PlatHandleObject* obj = nullptr;
  DWORD gen = 0;
};

struct Table {
  std::mutex lock;
  std::vector<Entry> entries;
  size_t next = 0;  // round-robin start: freed slots are reused last
};

Table& TheTable() {
  static Table* t = new Table();  // never destroyed: handles may close during exit
  return *t;
}

// value = gen << 20 | index << 2 | 1 (bit 0 set: never a window handle, never null)
HANDLE Encode(size_t index, DWORD gen) {
  return (HANDLE)(uintptr_t)(((uintptr_t)(gen & kHandleGenMask) << 20) | ((uintptr_t)index << 2) | 1u);
}

bool Decode(HANDLE h, size_t* index, DWORD* gen) {
  uintptr_t v = (uintptr_t)h;
  if ((v & 3u) != 1u || v > 0xFFFFFFFFu) return false;
  *index = (v >> 2) & (kMaxHandles - 1);
  *gen = (DWORD)(v >> 20) & kHandleGenMask;
  return true;
}

Entry* Find(Table& t, HANDLE h, DWORD kind) {
  size_t index;
  DWORD gen;
  if (!Decode(h, &index, &gen) || index >= t.entries.size()) return nullptr;
  Entry& e = t.entries[index];
  if (!e.obj || e.gen != gen) return nullptr;
  if (kind != kHandleNone && e.obj->kind != kind) return nullptr;
  return &e;
}

void Drop(PlatHandleObject* obj) {
  if (__atomic_sub_fetch(&obj->refs, 1, __ATOMIC_ACQ_REL) == 0 && obj->close) obj->close(obj);
}

}  // namespace

HANDLE PlatHandleAlloc(PlatHandleObject* obj) {
  obj->refs = 1;  // on failure the caller's PlatHandleRelease closes it
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.entries.empty()) t.entries.resize(kInitialHandles);
  size_t n = t.entries.size();
  for (size_t step = 0; step < n; ++step) {
    size_t i = (t.next + step) % n;
    if (i == 0) continue;  // index 0 is never used
    if (!t.entries[i].obj) {
      Entry& e = t.entries[i];
      e.gen = (e.gen + 1) & kHandleGenMask;
      if (e.gen == 0) e.gen = 1;
      obj->refs = 1;
      e.obj = obj;
      t.next = i + 1;
      return Encode(i, e.gen);
    }
  }
  if (n >= kMaxHandles) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  size_t grown = n * 2 > kMaxHandles ? kMaxHandles : n * 2;
  t.entries.resize(grown);
  Entry& e = t.entries[n];
  e.gen = 1;
  obj->refs = 1;
  e.obj = obj;
  t.next = n + 1;
  return Encode(n, e.gen);
}

PlatHandleObject* PlatHandleAcquire(HANDLE h, DWORD kind) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  Entry* e = Find(t, h, kind);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  __atomic_add_fetch(&e->obj->refs, 1, __ATOMIC_ACQ_REL);
  return e->obj;
}

void PlatHandleRelease(PlatHandleObject* obj) {
  if (obj) Drop(obj);
}

BOOL PlatHandleClose(HANDLE h, DWORD kind) {
  Table& t = TheTable();
  PlatHandleObject* obj;
  {
    std::lock_guard<std::mutex> g(t.lock);
    Entry* e = Find(t, h, kind);
    if (!e) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = e->obj;
    e->obj = nullptr;
  }
  Drop(obj);
  return TRUE;
}
