// Newest-first walk over the history log.
#pragma once
#include "history/history_log.h"

// A slot whose record is damaged is passed over; an entry with event code 0 ends the walk.
class HistoryIterator {
 public:
  HistoryRecord* Begin(HistoryLog* log);
  HistoryRecord* First();
  HistoryRecord* Next();
  // The slot of the record last answered.
  int slot() const { return slot_; }

 private:
  HistoryRecord* ReadFrom(int slot);
  int slot_ = -1;
  bool done_ = true;
  HistoryLog* log_ = nullptr;
  HistoryRecord* record_ = nullptr;
};
