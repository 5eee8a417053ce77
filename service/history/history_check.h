// Checks a history log held in memory (both files' bytes) the way the log reads it, and
// walks its entries newest first. Used by qnzlog, the fuzz target and the tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "history/history_codec.h"

struct HistoryImageReport {
  HistoryHeader header;
  int headerOk;            // 1 when the header is consistent with both files
  uint32_t used;           // slots that hold entries
  uint32_t readable;       // of those, with an intact record
  uint32_t damaged;        // with a slot or record the log passes over
  uint32_t overlaps;       // intact records that share bytes with another one
  uint64_t liveBytes;      // bytes of intact records
  uint32_t liveEnd;        // end of the furthest intact record
};

// Called for each intact entry, newest first; texts point at little-endian UTF-16 units.
typedef void (*HistoryEntrySink)(void* context, int slot, const HistoryRecordHead* head, const uint8_t* text1,
                                 const uint8_t* text2);

// Fills the report; 0 when the log has no problem (consistent header, no damaged entry, no
// overlap), else -1. sink may be null.
int HistoryCheckImage(const uint8_t* index, size_t indexSize, const uint8_t* records, size_t recordSize,
                      HistoryImageReport* report, HistoryEntrySink sink, void* context);

// Copies `units` little-endian units and a terminator into out (units + 1 room).
void HistoryCopyText(const uint8_t* at, uint32_t units, WCHAR* out);
