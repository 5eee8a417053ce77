// The newest-first walk: slots from the newest back to the oldest, damaged records passed
// over.
#include "history/history_iterator.h"

HistoryRecord* HistoryIterator::Begin(HistoryLog* log) {
  log_ = log;
  return First();
}

HistoryRecord* HistoryIterator::First() {
  done_ = true;
  slot_ = -1;
  record_ = nullptr;
  const HistoryHeader* h = log_ ? log_->header() : nullptr;
  if (!h) return nullptr;
  int newest = HistoryNewestSlot(h);
  if (newest < 0) return nullptr;
  done_ = false;
  return ReadFrom(newest);
}

HistoryRecord* HistoryIterator::Next() {
  if (done_ || !log_ || !log_->header()) {
    done_ = true;
    return nullptr;
  }
  int older = HistoryOlderSlot(log_->header(), slot_);
  if (older < 0) {
    done_ = true;
    return nullptr;
  }
  return ReadFrom(older);
}

HistoryRecord* HistoryIterator::ReadFrom(int slot) {
  const HistoryHeader* h = log_->header();
  // At most one visit per slot, so the walk ends whatever the files hold.
  for (uint32_t visits = 0; slot >= 0 && visits < h->capacity; ++visits) {
    slot_ = slot;
    HistoryRecord* r = log_->GetEntry(slot);
    if (r) {
      if (r->code == kHistoryEventNone) break;
      record_ = r;
      return r;
    }
    slot = HistoryOlderSlot(h, slot);
  }
  done_ = true;
  record_ = nullptr;
  return nullptr;
}
