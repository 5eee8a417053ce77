// The history log: opening, adding, reading and clearing. Capacity changes and their
// recovery are in history_rewrite.cpp.
#include "history/history_log.h"

#include <string.h>

#include <new>

#include "history/history_file.h"
#include "history/history_place.h"
#include "qnzplat/files.h"

namespace {

// Keeps a ring of entries in two files: the index says which slots are used and where each record
// lies in the record file. Open must come first, since it builds the paths and loads or resets the
// header; before it, entries are neither added nor read. Outside a reset, AddEntry works on a copy
// of the header and takes it over once it is written, while GetEntry reads slot and record from
// disk each time. Both fill the one record_, so the next add or read overwrites what an earlier
// GetEntry answered.
const WCHAR kWorkFolder[] = u"%work%";
const WCHAR kLogFolder[] = u"%work%\\log";
const WCHAR kIndexName[] = u"%work%\\log\\history.dat";
const WCHAR kRecordName[] = u"%work%\\log\\history.log";
const WCHAR kIndex2Name[] = u"%work%\\log\\history_2.dat";
const WCHAR kRecord2Name[] = u"%work%\\log\\history_2.log";

size_t BoundedLength(const WCHAR* text, size_t limit) {
  size_t n = 0;
  if (text)
    while (n < limit && text[n]) ++n;
  return n;
}

}  // namespace

HistoryLog::HistoryLog(const CmnApi* api) : api_(api) {}

HistoryLog::~HistoryLog() { delete record_; }

void HistoryLog::Open() {
  if (!record_) record_ = new (std::nothrow) HistoryRecord();
  if (!api_) return;
  WCHAR folder[CMN_PATH_MAX];
  api_->CmnExpandPath(kWorkFolder, folder, CMN_PATH_MAX);
  CreateDirectoryW(folder, nullptr);
  api_->CmnExpandPath(kLogFolder, folder, CMN_PATH_MAX);
  CreateDirectoryW(folder, nullptr);
  api_->CmnExpandPath(kIndexName, index_.path, CMN_PATH_MAX);
  api_->CmnExpandPath(kRecordName, recordPath_, CMN_PATH_MAX);
  api_->CmnExpandPath(kIndex2Name, index2Path_, CMN_PATH_MAX);
  api_->CmnExpandPath(kRecord2Name, record2Path_, CMN_PATH_MAX);
  opened_ = true;
  compactFailed_ = false;
  // Runs before the index is loaded, because an interrupted rewrite may still have to give its
  // files the usual names.
  RecoverRewrite();
  int capacity = -1;
  HistoryHeader h;
  // A consistent header with capacity 0 loads as it is and keeps logging off; the default of 40
  // applies only when the load fails without a usable capacity.
  if (LoadHeader(&h, &capacity))
    index_.header = h;
  else
    Reset((uint16_t)(capacity > 0 ? capacity : kHistoryDefaultCapacity));
}

bool HistoryLog::LoadHeader(HistoryHeader* header, int* readableCapacity) {
  *readableCapacity = -1;
  HANDLE f = HistoryFileOpen(index_.path, false, OPEN_EXISTING);
  if (!f) return false;
  uint8_t bytes[kHistoryHeaderBytes];
  int64_t indexSize = HistoryFileSize(f);
  bool read = HistoryFileReadAt(f, 0, bytes, sizeof bytes) == 0;
  HistoryFileClose(f);
  if (!read) return false;
  HistoryDecodeHeader(bytes, header);
  // Reported before the consistency check, so Open can keep the capacity even when the rest of the
  // header is rejected.
  if (header->capacity >= 1 && header->capacity <= kHistoryMaxCapacity) *readableCapacity = header->capacity;
  int64_t recordSize = HistoryFileSizeOf(recordPath_);
  // A missing record file counts as empty, which still suits a header whose data end is 0.
  if (recordSize < 0) recordSize = 0;
  return indexSize >= 0 && HistoryCheckHeader(header, (uint64_t)indexSize, (uint64_t)recordSize) == 0;
}

int HistoryLog::WriteHeader(const HistoryHeader* header) {
  uint8_t bytes[kHistoryHeaderBytes];
  HistoryEncodeHeader(header, bytes);
  HANDLE f = HistoryFileOpen(index_.path, true, OPEN_ALWAYS);
  int rc = HistoryFileWriteAt(f, 0, bytes, sizeof bytes);
  HistoryFileClose(f);
  return rc;
}

void HistoryLog::Reset(uint16_t capacity) {
  HistoryHeader h{};
  h.capacity = capacity;
  index_.header = h;
  // The empty header goes first, so an interruption leaves an empty log, not slots whose
  // records are gone.
  uint8_t bytes[kHistoryHeaderBytes];
  HistoryEncodeHeader(&h, bytes);
  // OPEN_ALWAYS keeps the old index bytes until the header is overwritten; CREATE_ALWAYS would
  // empty the file first, and an interruption there would lose the capacity.
  HANDLE f = HistoryFileOpen(index_.path, true, OPEN_ALWAYS);
  if (HistoryFileWriteAt(f, 0, bytes, sizeof bytes) == 0) HistoryFileTruncate(f, kHistoryHeaderBytes);
  HistoryFileClose(f);
  HistoryFileClose(HistoryFileOpen(recordPath_, true, CREATE_ALWAYS));
}

int HistoryLog::ReadSlots(HistorySlot* slots, uint32_t count) {
  if (count == 0) return 0;
  // Bounds the read to the fixed buffer below, 8 x 1000 = 8000 bytes.
  if (count > kHistoryMaxCapacity) return -1;
  uint8_t bytes[kHistorySlotBytes * kHistoryMaxCapacity];
  HANDLE f = HistoryFileOpen(index_.path, false, OPEN_EXISTING);
  int rc = HistoryFileReadAt(f, kHistoryHeaderBytes, bytes, (size_t)kHistorySlotBytes * count);
  HistoryFileClose(f);
  if (rc != 0) return -1;
  for (uint32_t i = 0; i < count; ++i) HistoryDecodeSlot(bytes + kHistorySlotBytes * i, &slots[i]);
  return 0;
}

int HistoryLog::ReadRecordBytes(HANDLE recordFile, const HistorySlot* slot, uint8_t* buffer) {
  if (HistoryCheckSlot(&index_.header, slot) != 0) return -1;
  if (HistoryFileReadAt(recordFile, slot->offset, buffer, slot->length) != 0) return -1;
  HistoryRecordHead head;
  // Only the verdict is wanted here, so the text offsets are not asked for; the caller gets the
  // raw bytes in buffer.
  return HistoryDecodeRecord(buffer, slot->length, &head, nullptr, nullptr);
}

uint16_t HistoryLog::GetCount() const { return opened_ ? (uint16_t)HistoryUsedSlots(&index_.header) : 0; }

void HistoryLog::AddEntry(int category, int severity, int code, const WCHAR* text1, const WCHAR* text2,
                          const CmnTimeRecord* time) {
  HistoryHeader h = index_.header;
  if (!opened_ || !record_ || h.capacity == 0) return;

  // Both texts together are cut to what a u16 record length holds; each keeps at least half
  // of that room when both are long.
  size_t l1 = BoundedLength(text1, kHistoryMaxTextUnits);
  size_t l2 = BoundedLength(text2, kHistoryMaxTextUnits);
  // The room is 32745 units and half of it 16372. Texts of 20000 and 20000 become 16372 and 16373;
  // 30000 and 5000 become 27745 and 5000, so a short text is never cut to make room for a long
  // one.
  if (l1 + l2 > kHistoryMaxTextUnits) {
    size_t half = kHistoryMaxTextUnits / 2;
    if (l1 > half && l2 > half)
      l1 = half;
    else if (l1 > half)
      l1 = kHistoryMaxTextUnits - l2;
    l2 = kHistoryMaxTextUnits - l1 < l2 ? kHistoryMaxTextUnits - l1 : l2;
  }
  record_->category = category;
  record_->severity = severity;
  record_->code = code;
  record_->SetText1(text1, l1);
  record_->SetText2(text2, l2);
  if (time)
    record_->time = *time;
  else if (api_)
    api_->CmnGetSystemTime(&record_->time);

  HistoryRecordHead head;
  head.time = record_->time;
  // Lengths come from the record's own copies, not from l1 and l2: a copy that found no memory is
  // empty, and the head must match the text that gets encoded.
  head.length1 = (uint16_t)record_->length1();
  head.length2 = (uint16_t)record_->length2();
  head.category = category;
  head.severity = severity;
  head.code = code;
  uint32_t size = HistoryRecordSize(head.length1, head.length2);
  uint8_t* bytes = new (std::nothrow) uint8_t[size];
  if (!bytes) return;
  HistoryEncodeRecord(&head, record_->text1(), record_->text2(), bytes, size);

  // With no entry to preserve, the record file is created anew, which drops leftover bytes.
  bool empty = !h.wrapped && h.nextSlot == 0;
  HANDLE records = HistoryFileOpen(recordPath_, true, empty ? CREATE_ALWAYS : OPEN_ALWAYS);
  int64_t fileSize = HistoryFileSize(records);
  if (records && !empty && fileSize >= 0 && (uint64_t)fileSize < h.dataEnd) {
    // The record file lost what the index points at: start the log again.
    HistoryFileClose(records);
    Reset(h.capacity);
    h = index_.header;
    empty = true;
    records = HistoryFileOpen(recordPath_, true, CREATE_ALWAYS);
    fileSize = HistoryFileSize(records);
  }
  // Counted after the possible reset, which leaves no used slot.
  uint32_t used = HistoryUsedSlots(&h);
  if (!records || fileSize < 0 || ReadSlots(slots_, used) != 0) {
    HistoryFileClose(records);
    delete[] bytes;
    return;
  }

  // Every record a slot references stays untouched, the oldest one too until its slot is
  // rewritten, so an interrupted add never damages a listed entry.
  HistorySlot extents[kHistoryMaxCapacity];
  uint32_t n = 0;
  bool valid[kHistoryMaxCapacity];
  for (uint32_t i = 0; i < used; ++i) {
    // A slot that fails the check claims no space, so a damaged offset or length cannot distort
    // the placement.
    valid[i] = HistoryCheckSlot(&h, &slots_[i]) == 0;
    if (valid[i]) extents[n++] = slots_[i];
  }
  uint32_t offset = 0;
  // With live records at 0 to 100 and 300 to 400, a record of 150 bytes goes to 100 and one of 250
  // bytes to 400. The call sorts extents, while slots_ and valid stay in slot order for the live
  // set below.
  bool placed = HistoryPlaceRecord(extents, n, size, &offset) == 0;
  bool written = placed && HistoryFileWriteAt(records, offset, bytes, size) == 0;
  delete[] bytes;
  if (!written) {
    HistoryFileClose(records);
    return;
  }

  // A record behind data end is covered by the header before its slot points at it, so a
  // slot written without its header still reads (in a wrapped log, as the oldest entry).
  if ((uint64_t)offset + size > h.dataEnd) {
    HistoryHeader grown = h;
    // The sum fits 32 bits, because placement refuses an offset whose record would end beyond
    // that.
    grown.dataEnd = offset + size;
    if (WriteHeader(&grown) != 0) {
      HistoryFileClose(records);
      return;
    }
    h.dataEnd = grown.dataEnd;
    index_.header = h;
  }

  HistorySlot slot{offset, (uint16_t)size};
  uint8_t slotBytes[kHistorySlotBytes];
  HistoryEncodeSlot(&slot, slotBytes);
  HANDLE index = HistoryFileOpen(index_.path, true, OPEN_ALWAYS);
  // Slot 3 lies at 16 + 8 x 3 = 40. In a wrapped log this write is the moment the oldest entry is
  // replaced.
  int rc = HistoryFileWriteAt(index, kHistoryHeaderBytes + (uint64_t)kHistorySlotBytes * h.nextSlot, slotBytes,
                              sizeof slotBytes);
  HistoryFileClose(index);
  if (rc != 0) {
    HistoryFileClose(records);
    return;
  }

  // The live set after the add: the replaced oldest entry's record is free from here on.
  slots_[h.nextSlot] = slot;
  HistoryHeader next = h;
  next.nextSlot = (uint16_t)(h.nextSlot + 1);
  // With capacity 40, filling slot 39 sets the next slot to 0 and wrapped to 1. The flag is
  // carried along by the copy, so later adds keep it.
  if (next.nextSlot >= h.capacity) {
    next.nextSlot = 0;
    next.wrapped = 1;
  }
  uint32_t liveCount = HistoryUsedSlots(&next);
  uint64_t liveBytes = 0;
  n = 0;
  for (uint32_t i = 0; i < liveCount; ++i)
    if (i == h.nextSlot || (i < used && valid[i])) {
      extents[n++] = slots_[i];
      liveBytes += slots_[i].length;
    }
  // Data end can also shrink here, when the replaced record was the furthest one.
  next.dataEnd = HistoryExtentsEnd(extents, n);
  next.reuseStart = 0;
  next.reuseLength = 0;
  if (WriteHeader(&next) != 0) {
    HistoryFileClose(records);
    return;
  }
  index_.header = next;
  // Space behind the last live record goes back to the storage.
  uint64_t end = (uint64_t)offset + size > (uint64_t)fileSize ? (uint64_t)offset + size : (uint64_t)fileSize;
  // Cut only after the header is written: a file longer than data end still loads, but a data end
  // beyond the file would make the next Open start empty.
  if (end > next.dataEnd) HistoryFileTruncate(records, next.dataEnd);
  HistoryFileClose(records);

  // With 10000 live bytes, compaction starts once data end passes 2 x 10000 + 65536 = 85536. The
  // entry is already stored by then.
  if (!compactFailed_ && next.dataEnd > 2 * liveBytes + kHistoryCompactSlackBytes) {
    if (!Rewrite(next.capacity, liveCount)) compactFailed_ = true;
  }
}

HistoryRecord* HistoryLog::GetEntry(int slot) {
  if (!opened_ || !record_ || slot < 0 || (uint32_t)slot >= HistoryUsedSlots(&index_.header)) return nullptr;
  HistorySlot s;
  uint8_t slotBytes[kHistorySlotBytes];
  HANDLE index = HistoryFileOpen(index_.path, false, OPEN_EXISTING);
  int rc = HistoryFileReadAt(index, kHistoryHeaderBytes + (uint64_t)kHistorySlotBytes * slot, slotBytes,
                             sizeof slotBytes);
  HistoryFileClose(index);
  if (rc != 0) return nullptr;
  HistoryDecodeSlot(slotBytes, &s);
  // Besides rejecting damaged slots, this ensures a length of at least 44 before the buffer is
  // allocated.
  if (HistoryCheckSlot(&index_.header, &s) != 0) return nullptr;
  uint8_t* bytes = new (std::nothrow) uint8_t[s.length];
  if (!bytes) return nullptr;
  HANDLE records = HistoryFileOpen(recordPath_, false, OPEN_EXISTING);
  rc = HistoryFileReadAt(records, s.offset, bytes, s.length);
  HistoryFileClose(records);
  HistoryRecordHead head;
  size_t at1 = 0, at2 = 0;
  HistoryRecord* answer = nullptr;
  if (rc == 0 && HistoryDecodeRecord(bytes, s.length, &head, &at1, &at2) == 0) {
    record_->time = head.time;
    record_->category = head.category;
    record_->severity = head.severity;
    record_->code = head.code;
    // The texts are stored little-endian; the bytes are copied out unit by unit.
    WCHAR* t1 = new (std::nothrow) WCHAR[head.length1 + 1];
    WCHAR* t2 = new (std::nothrow) WCHAR[head.length2 + 1];
    if (t1 && t2) {
      // The decode has checked that text and terminator lie inside the buffer, so the loop runs up
      // to and including the terminator. Bytes 34 12 (hex) give the unit 0x1234.
      for (uint32_t i = 0; i <= head.length1; ++i) t1[i] = (WCHAR)(bytes[at1 + 2 * i] | (bytes[at1 + 2 * i + 1] << 8));
      for (uint32_t i = 0; i <= head.length2; ++i) t2[i] = (WCHAR)(bytes[at2 + 2 * i] | (bytes[at2 + 2 * i + 1] << 8));
      if (record_->SetText1(t1) == 0 && record_->SetText2(t2) == 0) answer = record_;
    }
    delete[] t1;
    delete[] t2;
  }
  delete[] bytes;
  return answer;
}

void HistoryLog::Clear() {
  // Done even before Open, so a caller still holding the current record sees an empty entry.
  if (record_) record_->code = kHistoryEventNone;
  if (!opened_) return;
  Reset(index_.header.capacity);
}
