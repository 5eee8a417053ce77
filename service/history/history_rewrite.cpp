// Capacity changes and compaction of the history log: the kept entries are copied, oldest
// first, into "history_2.log" and "history_2.dat", which then take the usual names. The
// complete history_2.dat marks the change as done: Open finishes a change that has one and
// drops the leftovers of one that has not.
#include "history/history_log.h"

#include <string.h>

#include <new>

#include "history/history_file.h"
#include "qnzplat/files.h"

namespace {

// history_2.dat goes first, so a leftover history_2.log alone always means "not done".
void DropLeftovers(const WCHAR* index2, const WCHAR* record2) {
  DeleteFileW(index2);
  DeleteFileW(record2);
}

}  // namespace

int HistoryLog::SetMaxEntries(int n) {
  if (!opened_ || n < 0 || n > kHistoryMaxCapacity) return 0;
  if (n == index_.header.capacity) return 1;
  if (n == 0) {
    // Off: nothing stays behind that a later capacity would show again.
    Reset(0);
    return 1;
  }
  return Resize(n);
}

int HistoryLog::Resize(int n) {
  if (!opened_ || n < 1 || n > kHistoryMaxCapacity) return 0;
  HistoryHeader h = index_.header;
  if (h.capacity == 0) {
    Reset((uint16_t)n);
    return 1;
  }
  // Entries that already sit in slots below n, unwrapped, stay where they are.
  if (!h.wrapped && h.nextSlot < n) {
    h.capacity = (uint16_t)n;
    if (WriteHeader(&h) != 0) return 0;
    index_.header = h;
    return 1;
  }
  uint32_t count = HistoryUsedSlots(&h);
  return Rewrite((uint16_t)n, count < (uint32_t)n ? count : (uint32_t)n);
}

int HistoryLog::Rewrite(uint16_t capacity, uint32_t keep) {
  HistoryHeader h = index_.header;
  uint32_t used = HistoryUsedSlots(&h);
  if (capacity < 1 || capacity > kHistoryMaxCapacity || keep > capacity || keep > used) return 0;
  DropLeftovers(index2Path_, record2Path_);
  if (HistoryFileExists(index2Path_) || HistoryFileExists(record2Path_)) return 0;
  if (ReadSlots(slots_, used) != 0) return 0;

  uint8_t* buffer = new (std::nothrow) uint8_t[kHistoryRecordMaxBytes];
  uint16_t* chosen = new (std::nothrow) uint16_t[kHistoryMaxCapacity];
  uint8_t* index = new (std::nothrow) uint8_t[kHistoryMaxIndexBytes];
  HANDLE records = HistoryFileOpen(recordPath_, false, OPEN_EXISTING);
  HANDLE records2 = nullptr;
  bool ok = buffer && chosen && index && (records || h.dataEnd == 0);

  // The newest `keep` readable entries; a damaged record is left out, not copied.
  uint32_t k = 0;
  for (int s = HistoryNewestSlot(&h); ok && s >= 0 && k < keep; s = HistoryOlderSlot(&h, s))
    if (ReadRecordBytes(records, &slots_[s], buffer) == 0) chosen[k++] = (uint16_t)s;

  if (ok) {
    records2 = HistoryFileOpen(record2Path_, true, CREATE_ALWAYS);
    ok = records2 != nullptr;
  }
  if (index) memset(index, 0, kHistoryMaxIndexBytes);
  uint64_t end = 0;
  for (uint32_t j = 0; ok && j < k; ++j) {
    const HistorySlot* from = &slots_[chosen[k - 1 - j]];
    ok = ReadRecordBytes(records, from, buffer) == 0 && end + from->length <= UINT32_MAX &&
         HistoryFileWriteAt(records2, end, buffer, from->length) == 0;
    HistorySlot to{(uint32_t)end, from->length};
    if (ok) HistoryEncodeSlot(&to, index + kHistoryHeaderBytes + kHistorySlotBytes * j);
    end += from->length;
  }
  HistoryFileClose(records);
  ok = ok && HistoryFileFlush(records2) == 0;
  HistoryFileClose(records2);

  HistoryHeader next{};
  next.dataEnd = (uint32_t)end;
  next.capacity = capacity;
  next.wrapped = k == capacity ? 1 : 0;
  next.nextSlot = (uint16_t)(k == capacity ? 0 : k);
  if (ok) {
    // The final capacity is in this one header, so the log is never left between sizes.
    HistoryEncodeHeader(&next, index);
    HANDLE f = HistoryFileOpen(index2Path_, true, CREATE_ALWAYS);
    ok = HistoryFileWriteAt(f, 0, index, kHistoryHeaderBytes + (size_t)kHistorySlotBytes * capacity) == 0 &&
         HistoryFileFlush(f) == 0;
    HistoryFileClose(f);
  }
  delete[] buffer;
  delete[] chosen;
  delete[] index;
  if (!ok) {
    DropLeftovers(index2Path_, record2Path_);
    return 0;
  }
  // Records first: until history_2.dat takes its name, Open can still finish the change.
  if (HistoryFileReplace(recordPath_, record2Path_) != 0) {
    DropLeftovers(index2Path_, record2Path_);
    return 0;
  }
  if (HistoryFileReplace(index_.path, index2Path_) != 0) {
    RecoverRewrite();
    int readable = -1;
    HistoryHeader loaded;
    if (LoadHeader(&loaded, &readable)) {
      index_.header = loaded;
    } else {
      Reset(capacity);
    }
    return 1;
  }
  index_.header = next;
  return 1;
}

void HistoryLog::RecoverRewrite() {
  if (!HistoryFileExists(index2Path_)) {
    DeleteFileW(record2Path_);
    return;
  }
  bool haveRecords2 = HistoryFileExists(record2Path_);
  int64_t indexSize = HistoryFileSizeOf(index2Path_);
  int64_t recordSize = HistoryFileSizeOf(haveRecords2 ? record2Path_ : recordPath_);
  uint8_t bytes[kHistoryHeaderBytes];
  HistoryHeader h{};
  HANDLE f = HistoryFileOpen(index2Path_, false, OPEN_EXISTING);
  bool complete = HistoryFileReadAt(f, 0, bytes, sizeof bytes) == 0;
  HistoryFileClose(f);
  if (complete) HistoryDecodeHeader(bytes, &h);
  // Written whole after its records were complete: a short or inconsistent one was cut off.
  complete = complete && indexSize >= 0 && recordSize >= 0 && h.capacity >= 1 &&
             indexSize >= (int64_t)(kHistoryHeaderBytes + (uint64_t)kHistorySlotBytes * h.capacity) &&
             HistoryCheckHeader(&h, (uint64_t)indexSize, (uint64_t)recordSize) == 0;
  if (!complete) {
    DropLeftovers(index2Path_, record2Path_);
    return;
  }
  if (haveRecords2 && HistoryFileReplace(recordPath_, record2Path_) != 0) return;
  HistoryFileReplace(index_.path, index2Path_);
}
