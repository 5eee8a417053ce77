// Where the next record goes in history.log: the first gap between live records that holds
// it, else behind the last live record. Readers never look at placement; only the slots say
// where a record lies.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "history/history_codec.h"

// extents: the slots of every record that must stay intact (sorted in place by offset).
// 0 with the offset for a record of size bytes, never overlapping any extent; -1 when the
// offset would leave the u32 range.
int HistoryPlaceRecord(HistorySlot* extents, size_t count, uint32_t size, uint32_t* offset);

// The end of the furthest extent (0 for none).
uint32_t HistoryExtentsEnd(const HistorySlot* extents, size_t count);
