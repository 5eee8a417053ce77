// The history log: a ring of at most N entries (40 when first made) kept in an index
// "%work%\log\history.dat" (header and one slot per entry) and a record file
// "%work%\log\history.log". Every write leaves each slot pointing at an intact record: a
// record goes only into space no slot references, then its slot, then the header. Main
// thread only; no file stays open between calls.
#pragma once
#include <stdint.h>

#include "history/history_codec.h"
#include "history/history_limits.h"
#include "history/history_record.h"
#include "oqnz_common.h"

// The index header as fields, and the index file's path.
struct HistoryIndex {
  HistoryHeader header;
  WCHAR path[CMN_PATH_MAX];
};

class HistoryLog {
 public:
  // api stays bound for the log's life.
  explicit HistoryLog(const CmnApi* api);
  ~HistoryLog();
  HistoryLog(const HistoryLog&) = delete;
  HistoryLog& operator=(const HistoryLog&) = delete;

  // Finishes or drops an interrupted capacity change, then loads the index. A missing index
  // starts an empty log of capacity 40; a damaged one (short, inconsistent, or pointing past
  // the record file) starts empty with its capacity when that was readable, else 40.
  void Open();
  // Appends one entry (null texts are empty; null time is now, UTC). Texts are cut so the
  // record fits its u16 length. Nothing happens with capacity 0; a failed write loses the
  // entry and changes nothing else.
  void AddEntry(int category, int severity, int code, const WCHAR* text1, const WCHAR* text2,
                const CmnTimeRecord* time);
  // N when wrapped, else the next slot.
  uint16_t GetCount() const;
  uint16_t GetMaxEntries() const { return opened_ ? index_.header.capacity : 0; }
  // Sets the capacity (0 to 1000). 0 turns logging off and empties the log; a smaller or
  // larger capacity keeps the newest entries that fit (Shrink / Grow). 1 done, 0 failed
  // (the log is then unchanged).
  int SetMaxEntries(int n);
  // Reads the slot's record into the current record; null when the slot holds none or its
  // record cannot be read or is damaged (the log is left as it is).
  HistoryRecord* GetEntry(int slot);
  // Empties the log; the capacity stays.
  void Clear();
  // Change the capacity to n (1 to 1000), keeping the newest n entries. When the entries
  // already fit their slots only the capacity changes; otherwise the log is written anew as
  // "history_2" and takes the usual names by rename, so an interruption leaves either the
  // old or the new log. 1 done, 0 failed (old log kept).
  int Grow(int n) { return Resize(n); }
  int Shrink(int n) { return Resize(n); }

  // For the walk and inspection.
  const HistoryHeader* header() const { return opened_ ? &index_.header : nullptr; }
  const WCHAR* recordPath() const { return recordPath_; }
  const WCHAR* indexPath() const { return index_.path; }

 private:
  bool LoadHeader(HistoryHeader* header, int* readableCapacity);
  int WriteHeader(const HistoryHeader* header);
  void Reset(uint16_t capacity);
  int ReadSlots(HistorySlot* slots, uint32_t count);
  // Reads and checks the record of a slot into buffer (slot.length bytes); 0 or -1.
  int ReadRecordBytes(HANDLE recordFile, const HistorySlot* slot, uint8_t* buffer);
  int Resize(int n);
  int Rewrite(uint16_t capacity, uint32_t keep);
  void RecoverRewrite();

  const CmnApi* api_;
  bool opened_ = false;
  bool compactFailed_ = false;  // a failed compaction is not tried again this session
  HistoryIndex index_{};
  HistoryRecord* record_ = nullptr;
  WCHAR recordPath_[CMN_PATH_MAX] = {0};
  WCHAR index2Path_[CMN_PATH_MAX] = {0};
  WCHAR record2Path_[CMN_PATH_MAX] = {0};
  HistorySlot slots_[kHistoryMaxCapacity] = {};
};
